import { afterEach, describe, expect, it } from 'vitest'
import type { XmpItem } from '../bridge/types'
import { toEntry } from './entries'
import {
  DEFAULT_EXPORT,
  EXPORT_KEY,
  exportCandidates,
  exportOutcome,
  exportProblem,
  exportRequest,
  loadExportSettings,
  parseExportSettings,
  planExport,
  progressText,
  writtenFiles,
  type CandidateSource,
  type ExportSettings,
} from './exportJob'
import type { NameContext } from './nameTemplate'

const entry = (name: string, folder = '/lib') =>
  toEntry({ path: `${folder}/${name}`, fileName: name, folder, takenAt: `2026-05-01 10:00:0${name[0]}` })
const photos = ['1.jpg', '2.jpg', '3.jpg', '4.jpg', '5.jpg'].map((n) => entry(n))
const paths = photos.map((p) => p.path)

function source(over: Partial<CandidateSource> = {}): CandidateSource {
  return {
    photos,
    visible: [photos[4], photos[3], photos[2]],
    selected: new Set([paths[0], paths[3]]),
    ratings: new Map([[paths[0], 5], [paths[1], 2], [paths[3], 3]]),
    flags: new Map([[paths[0], 'pick'], [paths[2], 'reject']]),
    ids: new Map([[paths[3], { status: 'ai', species: { latin: 'Pica pica', cn: '喜鹊' }, result: null }]]),
    isOffline: () => false,
    ...over,
  }
}

const settings = (over: Partial<ExportSettings> = {}): ExportSettings => ({ ...DEFAULT_EXPORT, ...over })
const names = (list: { path: string }[]) => list.map((p) => p.path.slice(5))

afterEach(() => localStorage.clear())

describe('the stored settings', () => {
  it('merge over the defaults, leaving out values of the wrong type and unreadable texts', () => {
    expect(parseExportSettings('{"quality":75,"folder":"/out","keepGps":"yes","size":null,"extra":1}')).toEqual(
      settings({ quality: 75, folder: '/out' }),
    )
    expect(parseExportSettings('[1,2]')).toEqual(DEFAULT_EXPORT)
    expect(parseExportSettings('{')).toEqual(DEFAULT_EXPORT)
    expect(parseExportSettings(null)).toEqual(DEFAULT_EXPORT)
  })

  it('open on the selection when more than one photo is selected, never on an empty one', () => {
    localStorage.setItem(EXPORT_KEY, JSON.stringify({ scope: 'selected' }))
    expect(loadExportSettings(1).scope).toBe('visible')
    localStorage.setItem(EXPORT_KEY, JSON.stringify({ scope: 'all' }))
    expect(loadExportSettings(2).scope).toBe('selected')
    expect(loadExportSettings(0).scope).toBe('all')
  })
})

describe('the candidates', () => {
  it.each([
    ['selected, in library order', { scope: 'selected' as const, flag: 'any' as const }, ['1.jpg', '4.jpg']],
    ['visible, as shown', { scope: 'visible' as const, flag: 'any' as const }, ['5.jpg', '4.jpg', '3.jpg']],
    ['all but the rejected', { scope: 'all' as const }, ['1.jpg', '2.jpg', '4.jpg', '5.jpg']],
    ['only picks', { scope: 'all' as const, flag: 'pick' as const }, ['1.jpg']],
    ['three stars and up', { scope: 'all' as const, minRating: 3 }, ['1.jpg', '4.jpg']],
    ['identified only', { scope: 'all' as const, speciesOnly: true }, ['4.jpg']],
  ])('%s', (_, over, expected) => {
    expect(names(exportCandidates(settings(over), source()).photos)).toEqual(expected)
  })

  it('skips and counts the photos of folders that are not connected', () => {
    const r = exportCandidates(settings({ scope: 'all', flag: 'any' }), source({ isOffline: (p) => p === paths[1] || p === paths[2] }))
    expect([names(r.photos), r.skipped]).toEqual([['1.jpg', '4.jpg', '5.jpg'], 2])
  })
})

describe('the checks before an export', () => {
  it.each([
    [0, {}, '没有符合条件的照片'],
    [2, {}, '还没选导出到哪个文件夹'],
    [2, { folder: '/out', nameTemplate: '  ' }, '文件名模板是空的'],
    [2, { folder: '/out' }, null],
  ])('%i candidates with %j: %s', (n, over, expected) => {
    expect(exportProblem(settings(over), n)).toBe(expected)
  })
})

describe('the request', () => {
  const ctx = (p: (typeof photos)[number]): NameContext => ({ photo: p, species: null, rating: 0, author: 'A' })
  const marksOf = (path: string): XmpItem => ({ path, rating: 3, flag: 'pick', favorite: false, species: null })

  function request(over: Partial<ExportSettings>) {
    const s = settings({ folder: '/out', ...over })
    const contexts = photos.slice(0, 2).map(ctx)
    return exportRequest(s, planExport(s, contexts), contexts, marksOf)
  }

  it('carries the targets, the watermark texts, the marks without their path and the options', () => {
    const r = request({ watermark: true, watermarkText: '© {作者} · {日期}', keepGps: true, author: '  林间 ', size: 0, quality: 77 })
    expect(r.items[1]).toEqual({
      path: paths[1],
      target: '未识别/未识别_2026-05-01_002',
      watermark: '© A · 2026-05-01',
      marks: { rating: 3, flag: 'pick', favorite: false, species: null },
    })
    expect(r.options).toEqual({
      folder: '/out',
      longEdge: null,
      quality: 77,
      watermark: { position: 'bottom-right', size: 0.03, opacity: 0.85 },
      keepExif: true,
      keepGps: true,
      author: '林间',
    })
  })

  it('sends no GPS without EXIF, no author when empty, and no marks or watermark when they are off', () => {
    const r = request({ keepExif: false, keepGps: true, author: '   ', writeMarks: false, watermark: false })
    expect(r.options).toMatchObject({ keepExif: false, keepGps: false, author: null, watermark: null, longEdge: 2048 })
    expect(r.items.every((i) => i.marks === null && i.watermark === null)).toBe(true)
  })

  it('sends a watermark that renders empty as none, and plans with the original name for an empty template', () => {
    const r = request({ watermark: true, watermarkText: '{相机}', nameTemplate: '', folderTemplate: '' })
    expect(r.items.map((i) => [i.target, i.watermark])).toEqual([['1', null], ['2', null]])
  })
})

describe('the preview of the written files', () => {
  it.each([
    ['', '未命名.jpg'],
    [' / \t ', '未命名.jpg'],
    ['a/../b', 'a/未命名/b.jpg'],
    ['/鸟类//苍鹭', '鸟类/苍鹭.jpg'],
    ['a:b?c|d e', 'a_b_c_d e.jpg'],
    ['x\ty', 'x_y.jpg'],
    [' .hidden. ', 'hidden.jpg'],
    ['a. .', 'a..jpg'],
    ['...', '未命名.jpg'],
    ['con', '_con.jpg'],
    ['lpt9.jpeg', '_lpt9.jpeg.jpg'],
    ['COM10', 'COM10.jpg'],
    ['IMG_1.jpg', 'IMG_1.jpg.jpg'],
    ['x'.repeat(200), `${'x'.repeat(150)}.jpg`],
    [`${'x'.repeat(149)}鹭`, `${'x'.repeat(149)}.jpg`],
  ])('%j is written as %j', (target, file) => expect(writtenFiles([target])).toEqual([file]))

  it('numbers names the batch took already, whatever their letter case', () => {
    expect(writtenFiles(['Heron', 'heron', 'a (2)', 'a', 'a', 'a'])).toEqual(['Heron.jpg', 'heron (2).jpg', 'a (2).jpg', 'a.jpg', 'a (3).jpg', 'a (4).jpg'])
  })
})

describe('the texts of a running and a finished export', () => {
  it('shows the progress with its percentage, 0 while the total is unknown', () => {
    expect(progressText(1234, 5000)).toBe('1,234 / 5,000（25%） ')
    expect(progressText(0, 0)).toBe('0 / 0（0%） ')
  })

  it('sums up a cancelled export with failures and numbered names', () => {
    const o = exportOutcome({
      written: ['/out/a.jpg'],
      failed: [{ path: '/lib/x/b.CR3', error: '写不了文件：磁盘已满 (os error 28)' }, { path: '/lib/c.jpg', error: '坏了' }],
      cancelled: true,
      renamed: 1,
    })
    expect(o).toEqual({
      text: '已取消，导出了 1 张 ，2 张没导出，1 张因重名加了编号',
      warn: true,
      // The cause first, so that a long file name cannot hide it.
      firstFailure: '写不了文件：磁盘已满：b.CR3',
      failures: '/lib/x/b.CR3：写不了文件：磁盘已满 (os error 28)\n/lib/c.jpg：坏了',
    })
    expect(exportOutcome({ written: [], failed: [], cancelled: false, renamed: 0 })).toMatchObject({ text: '导出了 0 张 ', warn: false })
  })
})
