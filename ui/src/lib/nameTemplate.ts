// The name-template language of the export and rename dialogs: bracketed
// Chinese tokens such as {物种}_{日期}_{序号} filled in from a photo. The page
// decides every output name; the back end only cleans it and numbers names
// that are taken.
import { splitExtension } from '../bridge/paths'
import type { Species } from '../bridge/types'
import type { PhotoEntry } from './entries'

export interface NameContext {
  photo: Pick<PhotoEntry, 'path' | 'fileName' | 'model' | 'day' | 'time' | 'sortKey'>
  species: Pick<Species, 'latin' | 'cn' | 'clade'> | null
  rating: number
  author: string
}

export interface NameToken {
  token: string
  label: string
  value: (c: NameContext) => string
}

const UNIDENTIFIED = '未识别'
const orUnidentified = (text: string | null | undefined) => (text ? text : UNIDENTIFIED)

export const SEQUENCE_TOKEN = '{序号}'

/** The tokens in the order of their buttons. */
export const nameTokens: NameToken[] = [
  { token: '{原文件名}', label: '原文件名（不含扩展名）', value: (c) => fileStem(c.photo.fileName) },
  { token: '{物种}', label: '中文名，没有中文名时用学名', value: (c) => orUnidentified(c.species?.cn || c.species?.latin) },
  { token: '{学名}', label: '学名', value: (c) => orUnidentified(c.species?.latin) },
  { token: '{类群}', label: '类群，如"鸟类"', value: (c) => orUnidentified(c.species?.clade) },
  { token: '{日期}', label: '拍摄日期 2026-05-01', value: (c) => c.photo.day },
  { token: '{年}', label: '年', value: (c) => c.photo.day.slice(0, 4) },
  { token: '{月}', label: '月（两位）', value: (c) => c.photo.day.slice(5, 7) },
  { token: '{日}', label: '日（两位）', value: (c) => c.photo.day.slice(8, 10) },
  { token: '{时间}', label: '拍摄时间 063015', value: (c) => c.photo.time.replaceAll(':', '') },
  { token: '{星级}', label: '星级 0–5', value: (c) => String(c.rating) },
  { token: '{相机}', label: '相机型号', value: (c) => c.photo.model ?? '' },
  { token: '{作者}', label: '署名（下面"作者"一栏）', value: (c) => c.author },
  { token: SEQUENCE_TOKEN, label: '同一文件夹里的第几张（按拍摄时间）', value: () => SEQUENCE_TOKEN },
]

const tokenByText = new Map(nameTokens.map((t) => [t.token, t]))

/** The name without its extension; a name such as .hidden is its own stem. */
export const fileStem = (name: string) => splitExtension(name)[0]

const SEPARATORS = '_\\-· '

/** Tidies one folder level: collapsed separators, none at the ends. */
function tidySegment(segment: string): string {
  return segment
    .replace(/\s*·(?:\s*·)+\s*/g, ' · ')
    .replace(new RegExp(`([${SEPARATORS}])\\1+`, 'g'), '$1')
    .replace(new RegExp(`^[${SEPARATORS}]+|[${SEPARATORS}]+$`, 'g'), '')
    .trim()
}

/** Each "/" level tidied on its own; a level left empty disappears. */
export function tidyName(text: string): string {
  return text
    .split('/')
    .map(tidySegment)
    .filter((s) => s !== '')
    .join('/')
}

/**
 * Fills in a template. {序号} takes the sequence number padded to `width`
 * digits, or stays as it is without one; a word in braces that is no token
 * stays too. A value never makes a folder level: its slashes become "_".
 */
export function renderNameTemplate(template: string, context: NameContext, sequence?: number, width = 3): string {
  const filled = template.replace(/\{[^{}]+\}/g, (candidate) => {
    if (candidate === SEQUENCE_TOKEN) return sequence === undefined ? candidate : String(sequence).padStart(width, '0')
    const token = tokenByText.get(candidate)
    return token ? token.value(context).replace(/[/\\]/g, '_') : candidate
  })
  return tidyName(filled)
}

export interface PlannedTarget {
  path: string
  target: string
}

// One collator for every comparison: building one per call costs more than sorting.
const collator = new Intl.Collator()

/**
 * Plans the output names of photos: grouped by their rendered folder, numbered
 * in capture order within each group, with at least three digits (four once a
 * group reaches 1,000). The result keeps the order of the contexts given.
 */
export function planExportTargets(
  contexts: NameContext[],
  folderTemplate: string,
  nameTemplate: string,
): PlannedTarget[] {
  const useFolders = folderTemplate.trim() !== ''
  const groups = new Map<string, number[]>()
  contexts.forEach((c, i) => {
    const folder = useFolders ? renderNameTemplate(folderTemplate, c) : ''
    const members = groups.get(folder)
    if (members) members.push(i)
    else groups.set(folder, [i])
  })
  const targets: PlannedTarget[] = new Array(contexts.length)
  for (const [folder, members] of groups) {
    members.sort((a, b) => collator.compare(contexts[a].photo.sortKey, contexts[b].photo.sortKey))
    const width = Math.max(3, String(members.length).length)
    members.forEach((at, i) => {
      const c = contexts[at]
      const name = renderNameTemplate(nameTemplate, c, i + 1, width) || fileStem(c.photo.fileName)
      targets[at] = { path: c.photo.path, target: folder ? `${folder}/${name}` : name }
    })
  }
  return targets
}

/** Appends a token, with the separator unless the template already ends in one. */
export function appendToken(template: string, token: string, separator: string): string {
  if (template === '' || /[_\-·/\s]$/.test(template)) return template + token
  return template + separator + token
}
