import { describe, expect, it } from 'vitest'
import type { Flag, Photo, Species } from '../bridge/types'
import type { BurstInfo } from './bursts'
import {
  buildChecklist,
  checklistClades,
  checklistCsv,
  checklistFileName,
  checklistRows,
  checklistYears,
  csvField,
  defaultChecklistView,
  positionText,
  type ChecklistSource,
  type ChecklistView,
} from './checklist'
import { toEntry } from './entries'
import type { PageIdentification } from './marks'

const HERON: Species = { latin: 'Ardea cinerea', cn: '苍鹭', clade: '鸟类', cnCatalog: true }
const MAGPIE: Species = { latin: 'Pica pica', cn: '喜鹊', clade: '鸟类' }
const MOTH: Species = { latin: 'Actias ningpoana', cn: '', clade: '昆虫' }

interface Shot {
  name: string
  at: string
  species: Species
  status?: PageIdentification['status']
  from?: string
  rating?: number
  flag?: Flag
  favorite?: boolean
  best?: boolean
  lat?: number
}

function source(shots: Shot[]): ChecklistSource {
  const photos = shots.map((s) =>
    toEntry({ path: `/lib/${s.name}`, fileName: s.name, folder: '/lib', takenAt: s.at, lat: s.lat ?? null, lon: s.lat === undefined ? null : 121.5 } as Photo),
  )
  const ids = new Map<string, PageIdentification>()
  const ratings = new Map<string, number>()
  const flags = new Map<string, Flag>()
  const favorites = new Set<string>()
  const burstInfo = new Map<string, BurstInfo>()
  for (const s of shots) {
    const path = `/lib/${s.name}`
    ids.set(path, { status: s.status ?? 'ai', species: s.species, result: null, ...(s.from ? { from: s.from } : {}) })
    if (s.rating) ratings.set(path, s.rating)
    if (s.flag) flags.set(path, s.flag)
    if (s.favorite) favorites.add(path)
    if (s.best) burstInfo.set(path, { best: true } as BurstInfo)
  }
  return { photos, ids, marks: { ratings, flags, favorites }, burstInfo }
}

const library = source([
  { name: 'h1.jpg', at: '2024-06-01 08:00:00', species: HERON, lat: 31.2 },
  { name: 'm1.jpg', at: '2024-06-01 09:00:00', species: MAGPIE },
  { name: 'h2.jpg', at: '2024-06-01 10:00:00', species: HERON, rating: 2, status: 'confirmed', from: '/lib/h1.jpg' },
  { name: 'h3.jpg', at: '2025-03-02 08:00:00', species: HERON, rating: 5, flag: 'reject' },
  { name: 't1.jpg', at: '2025-03-03 08:00:00', species: MOTH, status: 'confirmed' },
  { name: 'h4.jpg', at: '2025-03-04 08:00:00', species: HERON, rating: 2 },
])
const view = (over: Partial<ChecklistView> = {}): ChecklistView => ({ ...defaultChecklistView(), ...over })

describe('the checklist entries', () => {
  const entries = buildChecklist(library, false)
  const heron = entries[0]

  it('number species by their first photo and tally them overall and per year', () => {
    expect(entries.map((e) => [e.number, e.latin])).toEqual([[1, HERON.latin], [2, MAGPIE.latin], [3, MOTH.latin]])
    expect(heron.all).toEqual({ count: 4, days: 3, firstDay: '2024-06-01', lastDay: '2025-03-04', firstPath: '/lib/h1.jpg', firstLat: 31.2, firstLon: 121.5 })
    expect(heron.byYear.get('2024')).toMatchObject({ count: 2, days: 1, lastDay: '2024-06-01' })
    expect(heron.byYear.get('2025')).toMatchObject({ count: 2, days: 2, firstDay: '2025-03-02', firstPath: '/lib/h3.jpg', firstLat: null })
    expect([heron.firstYear, heron.cnCatalog, entries[1].cnCatalog]).toEqual(['2024', true, false])
  })

  it('choose as cover the highest score, never a rejected five-star photo, the earliest among equals', () => {
    // h2 and h4 both score 200; h3 scores 500 - 1000.
    expect(heron.cover).toBe('/lib/h2.jpg')
    const picked = buildChecklist(source([
      { name: 'a.jpg', at: '2024-01-01 08:00:00', species: HERON, rating: 1, favorite: true },
      { name: 'b.jpg', at: '2024-01-01 09:00:00', species: HERON, rating: 1, flag: 'pick' },
      { name: 'c.jpg', at: '2024-01-01 10:00:00', species: HERON, rating: 1, flag: 'pick', best: true },
    ]), false)
    expect(picked[0].cover).toBe('/lib/c.jpg')
  })

  it('count as confirmed only a photo confirmed on its own, and with confirmedOnly close up the numbers', () => {
    expect(entries.map((e) => e.confirmed)).toEqual([false, false, true])
    const confirmed = buildChecklist(library, true)
    // The inherited confirmation of h2 counts for the list, not for `confirmed`.
    expect(confirmed.map((e) => [e.number, e.latin, e.all.count, e.confirmed])).toEqual([
      [1, HERON.latin, 1, false],
      [2, MOTH.latin, 1, true],
    ])
  })

  it('count years newest first with species seen and added, and clades by size', () => {
    expect(checklistYears(entries)).toEqual([
      { year: '2025', seen: 2, added: 1 },
      { year: '2024', seen: 2, added: 2 },
    ])
    expect(checklistClades(entries)).toEqual([{ clade: '鸟类', count: 2 }, { clade: '昆虫', count: 1 }])
  })
})

describe('the checklist rows', () => {
  const entries = buildChecklist(library, false)
  const rows = (over: Partial<ChecklistView>) => checklistRows(entries, view(over)).map((r) => r.entry.number)

  it.each([
    ['first record, newest first', {}, [3, 2, 1]],
    ['first record, oldest first', { descending: false }, [1, 2, 3]],
    ['seen in 2025', { year: '2025' }, [3, 1]],
    ['new in 2025', { year: '2025', mode: 'new' as const }, [3]],
    ['birds', { clade: '鸟类', descending: false }, [1, 2]],
    ['searched by latin name', { query: ' PICA ' }, [2]],
    ['searched by Chinese name', { query: '苍' }, [1]],
    ['by photos', { sort: 'count' as const }, [1, 3, 2]],
    ['by days in 2025', { sort: 'days' as const, year: '2025' }, [1, 3]],
  ])('%s', (_, over, expected) => expect(rows(over)).toEqual(expected))

  it('sort names by pinyin, Chinese before latin', () => {
    const named = buildChecklist(source([
      { name: 'a.jpg', at: '2024-01-01 08:00:00', species: MOTH },
      { name: 'b.jpg', at: '2024-01-02 08:00:00', species: MAGPIE },
      { name: 'c.jpg', at: '2024-01-03 08:00:00', species: HERON },
    ]), false)
    expect(checklistRows(named, view({ sort: 'name', descending: false })).map((r) => r.entry.latin)).toEqual([HERON.latin, MAGPIE.latin, MOTH.latin])
  })

  it('mark the rows of the chosen year that were new then', () => {
    expect(checklistRows(entries, view({ year: '2025' })).map((r) => [r.entry.number, r.isNew, r.tally.count])).toEqual([
      [3, true, 1],
      [1, false, 2],
    ])
  })
})

describe('the CSV file', () => {
  it('starts with a byte-order mark, ends lines with CR LF and quotes what needs it', () => {
    const entries = buildChecklist(source([
      { name: 'a "b".jpg', at: '2024-01-01 08:00:00', species: { latin: 'X y', cn: '鹭', clade: '鸟类, 涉禽' }, lat: -33.25 },
    ]), false)
    const csv = checklistCsv(checklistRows(entries, view()))
    expect(csv).toBe(
      '\uFEFF序号,中文名,学名,类群,首次记录日期,首次记录纬度,首次记录经度,最近记录日期,记录天数,照片张数,人工确认过,中国有分布,首次记录的照片\r\n' +
        '1,鹭,X y,"鸟类, 涉禽",2024-01-01,-33.25,121.5,2024-01-01,1,1,否,否,"/lib/a ""b"".jpg"\r\n',
    )
  })

  it('puts an apostrophe before outside texts that a spreadsheet would run as a formula', () => {
    const entries = buildChecklist(source([
      { name: 'a.jpg', at: '2024-01-01 08:00:00', species: { latin: '@SUM(A1)', cn: '=HYPERLINK("x")', clade: '+1' } },
      { name: 'b.jpg', at: '2024-01-02 08:00:00', species: { latin: '-2', cn: '', clade: '' } },
    ]), false)
    const lines = checklistCsv(checklistRows(entries, view({ descending: false }))).split('\r\n')
    expect(lines[1]).toBe(`1,"'=HYPERLINK(""x"")",'@SUM(A1),'+1,2024-01-01,,,2024-01-01,1,1,否,否,/lib/a.jpg`)
    expect(lines[2]).toBe("2,,'-2,,2024-01-02,,,2024-01-02,1,1,否,否,/lib/b.jpg")
  })

  it.each([
    ['\t=1+2', "'\t=1+2"],
    ['\r=1', `"'\r=1"`],
    ['\n+1', `"'\n+1"`],
    ['  @A1', "'  @A1"],
    ['＝SUM(A1)', "'＝SUM(A1)"],
    [' \t-3', "' \t-3"],
    ['a=b', 'a=b'],
    ['鹭 + 鸥', '鹭 + 鸥'],
    ['\t鹭', '\t鹭'],
  ])('writes the outside text %j as %j', (text, field) => {
    expect(csvField(text, true)).toBe(field)
  })

  it('is suggested a name from the subtitle', () => {
    expect(checklistFileName(view())).toBe('物种名录-全部年份.csv')
    expect(checklistFileName(view({ year: '2025', mode: 'new', clade: '鸟类' }))).toBe('物种名录-2025 年新增-鸟类.csv')
    expect(checklistFileName(view({ year: '2024', confirmedOnly: true }))).toBe('物种名录-2024 年记录到的-只算确认过的.csv')
  })
})

it('writes a position with four decimals and its hemispheres', () => {
  expect(positionText(31.23041, 121.47369)).toBe('31.2304°N 121.4737°E')
  expect(positionText(-33.9, -70.1)).toBe('33.9000°S 70.1000°W')
})
