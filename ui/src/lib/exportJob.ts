// What the export dialog decides before the back end starts: its stored
// settings, which photos go, the names they get, and the request it sends.
import { baseName } from '../bridge/paths'
import { grouped } from '../bridge/text'
import type { ExportResult, Flag, XmpItem } from '../bridge/types'
import type { PhotoEntry } from './entries'
import type { PageIdentification } from './marks'
import { withoutOsNumbers } from './messages'
import { cleanNamePart, isBlankPiece } from './nameRules'
import { planExportTargets, renderNameTemplate, type NameContext, type PlannedTarget } from './nameTemplate'
import { parseStoredObject, readStored, writeStored } from './prefs'

export const EXPORT_KEY = 'tarn-feld:export'

export type ExportScope = 'selected' | 'visible' | 'all'
export type ExportFlagFilter = 'any' | 'notReject' | 'pick'

export interface ExportSettings {
  scope: ExportScope
  minRating: number
  flag: ExportFlagFilter
  speciesOnly: boolean
  folder: string
  folderTemplate: string
  nameTemplate: string
  size: number
  quality: number
  watermark: boolean
  watermarkText: string
  position: string
  watermarkSize: number
  opacity: number
  keepExif: boolean
  keepGps: boolean
  author: string
  writeMarks: boolean
}

export const DEFAULT_EXPORT: ExportSettings = {
  scope: 'visible',
  minRating: 0,
  flag: 'notReject',
  speciesOnly: false,
  folder: '',
  folderTemplate: '{物种}',
  nameTemplate: '{物种}_{日期}_{序号}',
  size: 2048,
  quality: 90,
  watermark: false,
  watermarkText: '{物种} · {日期}',
  position: 'bottom-right',
  watermarkSize: 3,
  opacity: 85,
  keepExif: true,
  keepGps: false,
  author: '',
  writeMarks: true,
}

export const FOLDER_PRESETS: [string, string][] = [
  ['不分子文件夹', ''],
  ['按物种', '{物种}'],
  ['按类群 / 物种', '{类群}/{物种}'],
  ['按拍摄日期', '{日期}'],
  ['按年 / 月', '{年}/{年}-{月}'],
  ['按星级', '{星级}星'],
]

export const NAME_PRESETS: [string, string][] = [
  ['原文件名', '{原文件名}'],
  ['物种_日期_序号', '{物种}_{日期}_{序号}'],
  ['日期_时间_原文件名', '{日期}_{时间}_{原文件名}'],
  ['学名_日期_序号', '{学名}_{日期}_{序号}'],
]

export const EXPORT_SIZES = [0, 4096, 3000, 2048, 1600, 1080]

export const WATERMARK_POSITIONS: [string, string][] = [
  ['bottom-right', '右下角'],
  ['bottom-left', '左下角'],
  ['bottom-center', '底部居中'],
  ['top-right', '右上角'],
  ['top-left', '左上角'],
  ['center', '正中'],
]

/**
 * The stored settings merged over the defaults. A stored value of another
 * type than its default is left out, so a damaged entry cannot break the form.
 */
export function parseExportSettings(text: string | null): ExportSettings {
  const settings: ExportSettings = { ...DEFAULT_EXPORT }
  const stored = parseStoredObject(text)
  if (!stored) return settings
  const target = settings as unknown as Record<string, unknown>
  for (const key of Object.keys(DEFAULT_EXPORT)) {
    const value = stored[key]
    if (typeof value === typeof target[key] && (typeof value !== 'number' || Number.isFinite(value))) target[key] = value
  }
  return settings
}

/** The settings as the dialog opens: more than one photo selected exports the selection. */
export function loadExportSettings(selectedCount: number): ExportSettings {
  const settings = parseExportSettings(readStored(EXPORT_KEY))
  if (selectedCount > 1) settings.scope = 'selected'
  else if (settings.scope === 'selected') settings.scope = 'visible'
  return settings
}

export const saveExportSettings = (s: ExportSettings) => writeStored(EXPORT_KEY, JSON.stringify(s))

export interface CandidateSource {
  photos: PhotoEntry[]
  visible: PhotoEntry[]
  selected: Set<string>
  ratings: Map<string, number>
  flags: Map<string, Flag>
  ids: Map<string, PageIdentification>
  isOffline: (path: string) => boolean
}

/** The photos an export would write, and how many were left out for being offline. */
export function exportCandidates(s: ExportSettings, src: CandidateSource): { photos: PhotoEntry[]; skipped: number } {
  const base =
    s.scope === 'selected' ? src.photos.filter((p) => src.selected.has(p.path)) : s.scope === 'visible' ? src.visible : src.photos
  const photos: PhotoEntry[] = []
  let skipped = 0
  for (const p of base) {
    if ((src.ratings.get(p.path) ?? 0) < s.minRating) continue
    const flag = src.flags.get(p.path)
    if (s.flag === 'pick' && flag !== 'pick') continue
    if (s.flag === 'notReject' && flag === 'reject') continue
    if (s.speciesOnly && !src.ids.get(p.path)?.species) continue
    if (src.isOffline(p.path)) skipped++
    else photos.push(p)
  }
  return { photos, skipped }
}

/** The file-name template used for planning: the original name when it is empty. */
export const effectiveNameTemplate = (s: ExportSettings) => (s.nameTemplate === '' ? '{原文件名}' : s.nameTemplate)

export const planExport = (s: ExportSettings, contexts: NameContext[]) =>
  planExportTargets(contexts, s.folderTemplate, effectiveNameTemplate(s))

/**
 * The files the back end writes for these targets, relative to the export
 * folder, as the preview shows them (files already on disk aside, which get
 * their number only then): cleaned parts, ".jpg", and (2), (3)... for a name the batch took
 * already, compared without regard to letter case.
 */
export function writtenFiles(targets: string[]): string[] {
  const planned = new Set<string>()
  return targets.map((target) => {
    const parts = target.split(/[/\\]/).filter((piece) => !isBlankPiece(piece)).map(cleanNamePart)
    const base = parts.pop() ?? '未命名'
    const dir = parts.map((p) => `${p}/`).join('')
    for (let n = 1; ; n++) {
      const file = `${dir}${base}${n === 1 ? '' : ` (${n})`}.jpg`
      if (!planned.has(file.toLowerCase())) {
        planned.add(file.toLowerCase())
        return file
      }
    }
  })
}

/** The message that stops an export before it starts, or null. */
export function exportProblem(s: ExportSettings, candidates: number): string | null {
  if (candidates === 0) return '没有符合条件的照片'
  if (!s.folder) return '还没选导出到哪个文件夹'
  if (s.nameTemplate.trim() === '') return '文件名模板是空的'
  return null
}

export interface ExportItem {
  path: string
  target: string
  watermark: string | null
  marks: Omit<XmpItem, 'path'> | null
}

export interface ExportOptions {
  folder: string
  longEdge: number | null
  quality: number
  watermark: { position: string; size: number; opacity: number } | null
  keepExif: boolean
  keepGps: boolean
  author: string | null
}

/** The request sent to export_photos, one item per planned target in candidate order. */
export function exportRequest(
  s: ExportSettings,
  planned: PlannedTarget[],
  contexts: NameContext[],
  marksOf: (path: string) => XmpItem,
): { items: ExportItem[]; options: ExportOptions } {
  const items = planned.map((t, i): ExportItem => {
    let marks: ExportItem['marks'] = null
    if (s.writeMarks) {
      const { path: _path, ...rest } = marksOf(t.path)
      marks = rest
    }
    return {
      path: t.path,
      target: t.target,
      watermark: s.watermark ? renderNameTemplate(s.watermarkText, contexts[i]) || null : null,
      marks,
    }
  })
  const author = s.author.trim()
  const options: ExportOptions = {
    folder: s.folder,
    longEdge: s.size > 0 ? s.size : null,
    quality: s.quality,
    watermark: s.watermark ? { position: s.position, size: s.watermarkSize / 100, opacity: s.opacity / 100 } : null,
    keepExif: s.keepExif,
    keepGps: s.keepExif && s.keepGps,
    author: author === '' ? null : author,
  }
  return { items, options }
}

/** "{done} / {total}（{percent}%） ", the percentage 0 while the total is unknown. */
export function progressText(done: number, total: number): string {
  const percent = total > 0 ? Math.round((done / total) * 100) : 0
  return `${grouped(done)} / ${grouped(total)}（${percent}%） `
}

export interface ExportOutcome {
  text: string
  warn: boolean
  firstFailure: string | null
  failures: string
}

/** The result line under the progress, and the failures it points to. */
export function exportOutcome(r: ExportResult): ExportOutcome {
  let text = r.cancelled ? '已取消，' : ''
  text += `导出了 ${grouped(r.written.length)} 张 `
  if (r.failed.length > 0) text += `，${grouped(r.failed.length)} 张没导出`
  if (r.renamed > 0) text += `，${grouped(r.renamed)} 张因重名加了编号`
  const first = r.failed[0]
  return {
    text,
    warn: r.failed.length > 0,
    // Cause first: a long file name would otherwise push it out of sight.
    firstFailure: first ? `${withoutOsNumbers(first.error)}：${baseName(first.path)}` : null,
    failures: r.failed.map((f) => `${f.path}：${f.error}`).join('\n'),
  }
}
