// The species checklist: every species of the library, numbered in the order
// it was first photographed, with its tallies overall and per year, and the
// best photo of it as cover. Nothing of it is stored; it is derived anew.
import { displayName } from '../bridge/text'
import type { BurstInfo } from './bursts'
import type { PhotoEntry } from './entries'
import type { CullingMarks } from './stats'
import type { PageIdentification } from './marks'

export type ChecklistSort = 'first' | 'last' | 'name' | 'count' | 'days'

export interface ChecklistView {
  year: string
  mode: 'seen' | 'new'
  clade: string
  confirmedOnly: boolean
  sort: ChecklistSort
  descending: boolean
  query: string
}

export const defaultChecklistView = (): ChecklistView => ({
  year: 'all',
  mode: 'seen',
  clade: 'all',
  confirmedOnly: false,
  sort: 'first',
  descending: true,
  query: '',
})

export interface ChecklistTally {
  count: number
  days: number
  firstDay: string
  lastDay: string
  firstPath: string
  firstLat: number | null
  firstLon: number | null
}

export interface ChecklistEntry {
  latin: string
  cn: string
  clade: string
  cnCatalog: boolean
  number: number
  confirmed: boolean
  cover: string
  firstYear: string
  all: ChecklistTally
  byYear: Map<string, ChecklistTally>
}

export interface ChecklistRow {
  entry: ChecklistEntry
  tally: ChecklistTally
  isNew: boolean
}

export interface ChecklistSource {
  photos: PhotoEntry[]
  ids: Map<string, PageIdentification>
  marks: CullingMarks
  burstInfo: Map<string, BurstInfo>
}

const newTally = (p: PhotoEntry): ChecklistTally => ({
  count: 0,
  days: 0,
  firstDay: p.day,
  lastDay: p.day,
  firstPath: p.path,
  firstLat: p.lat ?? null,
  firstLon: p.lon ?? null,
})

/** How much a photo deserves to be the cover: stars, then pick, favourite, best of its burst. */
function coverScore(path: string, src: ChecklistSource): number {
  const { ratings, flags, favorites } = src.marks
  const flag = flags.get(path)
  let score = (ratings.get(path) ?? 0) * 100
  if (flag === 'pick') score += 60
  else if (flag === 'reject') score -= 1000
  if (favorites.has(path)) score += 40
  if (src.burstInfo.get(path)?.best) score += 5
  return score
}

function count(tally: ChecklistTally, p: PhotoEntry, days: Set<string>) {
  tally.count++
  tally.lastDay = p.day
  days.add(p.day)
  tally.days = days.size
}

/** The entries, numbered by their first photo in library order. */
export function buildChecklist(src: ChecklistSource, confirmedOnly: boolean): ChecklistEntry[] {
  const entries = new Map<string, ChecklistEntry>()
  const days = new Map<string, { all: Set<string>; byYear: Map<string, Set<string>> }>()
  const coverScores = new Map<string, number>()
  for (const p of src.photos) {
    const id = src.ids.get(p.path)
    const s = id?.species
    if (!id || !s) continue
    if (confirmedOnly && id.status !== 'confirmed') continue
    const year = p.day.slice(0, 4)
    let e = entries.get(s.latin)
    if (!e) {
      e = {
        latin: s.latin,
        cn: s.cn ?? '',
        clade: s.clade ?? '',
        cnCatalog: false,
        number: entries.size + 1,
        confirmed: false,
        cover: p.path,
        firstYear: year,
        all: newTally(p),
        byYear: new Map(),
      }
      entries.set(s.latin, e)
      days.set(s.latin, { all: new Set(), byYear: new Map() })
      coverScores.set(s.latin, coverScore(p.path, src))
    } else {
      if (!e.cn && s.cn) e.cn = s.cn
      if (!e.clade && s.clade) e.clade = s.clade
      const score = coverScore(p.path, src)
      if (score > (coverScores.get(s.latin) as number)) {
        e.cover = p.path
        coverScores.set(s.latin, score)
      }
    }
    if (s.cnCatalog) e.cnCatalog = true
    if (id.status === 'confirmed' && !id.from) e.confirmed = true
    const d = days.get(s.latin) as { all: Set<string>; byYear: Map<string, Set<string>> }
    let yearTally = e.byYear.get(year)
    if (!yearTally) {
      yearTally = newTally(p)
      e.byYear.set(year, yearTally)
      d.byYear.set(year, new Set())
    }
    count(e.all, p, d.all)
    count(yearTally, p, d.byYear.get(year) as Set<string>)
  }
  return [...entries.values()]
}

export interface ChecklistYear {
  year: string
  seen: number
  added: number
}

/** Every year with a record, newest first. */
export function checklistYears(entries: ChecklistEntry[]): ChecklistYear[] {
  const years = new Map<string, ChecklistYear>()
  for (const e of entries) {
    for (const year of e.byYear.keys()) {
      const y = years.get(year) ?? { year, seen: 0, added: 0 }
      y.seen++
      if (e.firstYear === year) y.added++
      years.set(year, y)
    }
  }
  return [...years.values()].sort((a, b) => (a.year < b.year ? 1 : a.year > b.year ? -1 : 0))
}

/** Species per clade, most first; equal counts keep the order of first appearance. */
export function checklistClades(entries: ChecklistEntry[]): { clade: string; count: number }[] {
  const clades = new Map<string, number>()
  for (const e of entries) clades.set(e.clade, (clades.get(e.clade) ?? 0) + 1)
  return [...clades].map(([clade, count]) => ({ clade, count })).sort((a, b) => b.count - a.count)
}

const nameCollator = new Intl.Collator('zh-CN')
const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0)

const SORTS: Record<ChecklistSort, (a: ChecklistRow, b: ChecklistRow) => number> = {
  first: (a, b) => byText(a.tally.firstDay, b.tally.firstDay) || a.entry.number - b.entry.number,
  last: (a, b) => byText(a.tally.lastDay, b.tally.lastDay),
  name: (a, b) => nameCollator.compare(displayName(a.entry), displayName(b.entry)),
  count: (a, b) => a.tally.count - b.tally.count,
  days: (a, b) => a.tally.days - b.tally.days,
}

/** The rows for the chosen year, mode, clade and search, in the chosen order. */
export function checklistRows(entries: ChecklistEntry[], view: ChecklistView): ChecklistRow[] {
  const query = view.query.trim().toLowerCase()
  const rows: ChecklistRow[] = []
  for (const entry of entries) {
    if (view.clade !== 'all' && entry.clade !== view.clade) continue
    if (query && !entry.cn.includes(query) && !entry.latin.toLowerCase().includes(query)) continue
    const tally = view.year === 'all' ? entry.all : entry.byYear.get(view.year)
    if (!tally) continue
    const isNew = view.year !== 'all' && entry.firstYear === view.year
    if (view.year !== 'all' && view.mode === 'new' && !isNew) continue
    rows.push({ entry, tally, isNew })
  }
  rows.sort(SORTS[view.sort])
  if (view.descending) rows.reverse()
  return rows
}

/** "全部年份", or the year and mode, then the clade and the confirmed-only note, joined by " · ". */
export function checklistSubtitle(view: ChecklistView): string {
  const parts = [view.year === 'all' ? '全部年份' : view.mode === 'new' ? `${view.year} 年新增` : `${view.year} 年记录到的`]
  if (view.clade !== 'all') parts.push(view.clade)
  if (view.confirmedOnly) parts.push('只算确认过的')
  return parts.join(' · ')
}

export const checklistFileName = (view: ChecklistView) => `物种名录-${checklistSubtitle(view).replaceAll(' · ', '-')}.csv`

const CSV_HEADER = [
  '序号', '中文名', '学名', '类群', '首次记录日期', '首次记录纬度', '首次记录经度',
  '最近记录日期', '记录天数', '照片张数', '人工确认过', '中国有分布', '首次记录的照片',
]

/**
 * Texts a spreadsheet would run as a formula: one starting with = + - @ or a
 * full-width ＝, also behind leading blanks (tab, carriage return, line
 * feed, space), which spreadsheets skip before they look for a formula.
 */
const FORMULA_START = /^[\t\r\n ]*[=+\-@\uFF1D]/

/**
 * One CSV field. Texts that come from outside (names, clades, paths) and
 * start like a formula get an apostrophe in front, so that a spreadsheet
 * shows them instead of running them.
 */
export function csvField(value: string | number | null, outside = false): string {
  if (value === null) return ''
  let text = String(value)
  if (outside && FORMULA_START.test(text)) text = `'${text}`
  return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text
}

/** The rows as a CSV text for spreadsheets: a byte-order mark, CR LF line ends. */
export function checklistCsv(rows: ChecklistRow[]): string {
  const yes = (b: boolean) => (b ? '是' : '否')
  const lines = [CSV_HEADER.join(',')]
  for (const { entry: e, tally: t } of rows) {
    lines.push(
      [
        csvField(e.number),
        csvField(e.cn, true),
        csvField(e.latin, true),
        csvField(e.clade, true),
        csvField(t.firstDay),
        csvField(t.firstLat),
        csvField(t.firstLon),
        csvField(t.lastDay),
        csvField(t.days),
        csvField(t.count),
        yes(e.confirmed),
        yes(e.cnCatalog),
        csvField(t.firstPath, true),
      ].join(','),
    )
  }
  return `\uFEFF${lines.join('\r\n')}\r\n`
}

/** 31.2304°N 121.4737°E */
export function positionText(lat: number, lon: number): string {
  return `${Math.abs(lat).toFixed(4)}°${lat >= 0 ? 'N' : 'S'} ${Math.abs(lon).toFixed(4)}°${lon >= 0 ? 'E' : 'W'}`
}
