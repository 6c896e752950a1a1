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

// Separators are "_", "-", "·" and the space.
const DOT_RUN = /\s*·(?:\s*·)+\s*/g
const REPEATED_SEPARATOR = /([_\-· ])\1+/g
const END_SEPARATORS = /^[_\-· ]+|[_\-· ]+$/g

/** Tidies one folder level: collapsed separators, none at the ends. */
function tidySegment(segment: string): string {
  return segment.replace(DOT_RUN, ' · ').replace(REPEATED_SEPARATOR, '$1').replace(END_SEPARATORS, '').trim()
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

// Names of one capture time are compared as the user's language orders them.
const collator = new Intl.Collator()

/**
 * Compares two sort keys ("{capture}.{ms}|{file name}") as the export numbers
 * photos. Capture parts share one fixed form of digits, so plain comparison
 * orders them as the locale does; only file names of one capture time need
 * the collator, which is far slower on 100,000 keys. Nothing is copied: this
 * runs for every member of a group on each keystroke.
 */
function compareSortKeys(a: string, b: string): number {
  const ca = a.indexOf('|')
  const cb = b.indexOf('|')
  const n = Math.min(ca, cb)
  for (let k = 0; k < n; k++) {
    const d = a.charCodeAt(k) - b.charCodeAt(k)
    if (d !== 0) return d < 0 ? -1 : 1
  }
  if (ca !== cb) return ca < cb ? -1 : 1
  return collator.compare(a.slice(ca + 1), b.slice(cb + 1))
}

/**
 * A template without a sequence number as a function of a context, for
 * rendering it over many photos: the rendered text depends only on the
 * values of the tokens the template names, so it is rendered once for each
 * combination of those values (a species, a day) and looked up for the rest.
 */
export function templateRenderer(template: string): (c: NameContext) => string {
  const used = [...new Set(template.match(/\{[^{}]+\}/g) ?? [])]
    .filter((t) => t !== SEQUENCE_TOKEN)
    .map((t) => tokenByText.get(t))
    .filter((t): t is NameToken => t !== undefined)
  if (used.length === 0) {
    let fixed: string | undefined
    return (c) => (fixed ??= renderNameTemplate(template, c))
  }
  // One map level per token, keyed by its value: no joined key can mistake two combinations for one.
  const root = new Map<string, unknown>()
  const last = used.length - 1
  return (c) => {
    let level = root
    for (let i = 0; i < last; i++) {
      const value = used[i].value(c)
      let next = level.get(value) as Map<string, unknown> | undefined
      if (!next) level.set(value, (next = new Map()))
      level = next
    }
    const value = used[last].value(c)
    let text = level.get(value) as string | undefined
    if (text === undefined) level.set(value, (text = renderNameTemplate(template, c)))
    return text
  }
}

export interface FolderGroups {
  /** The rendered folder of every context. */
  folderOf: string[]
  /** The contexts of each folder, in order of first appearance. */
  groups: Map<string, number[]>
}

/** Groups the contexts by their rendered folder: the part of planning that the name template does not change. */
export function folderGroups(contexts: NameContext[], folderTemplate: string): FolderGroups {
  const render = folderTemplate.trim() !== '' ? templateRenderer(folderTemplate) : () => ''
  const folderOf = new Array<string>(contexts.length)
  const groups = new Map<string, number[]>()
  for (let i = 0; i < contexts.length; i++) {
    const folder = render(contexts[i])
    folderOf[i] = folder
    const members = groups.get(folder)
    if (members) members.push(i)
    else groups.set(folder, [i])
  }
  return { folderOf, groups }
}

function targetOf(c: NameContext, folder: string, nameTemplate: string, sequence: number, groupSize: number): PlannedTarget {
  const width = Math.max(3, String(groupSize).length)
  const name = renderNameTemplate(nameTemplate, c, sequence, width) || fileStem(c.photo.fileName)
  return { path: c.photo.path, target: folder ? `${folder}/${name}` : name }
}

/**
 * Plans the output names of photos: grouped by their rendered folder, numbered
 * in capture order within each group, with at least three digits (four once a
 * group reaches 1,000). The result keeps the order of the contexts given.
 */
export function planExportTargets(contexts: NameContext[], folderTemplate: string, nameTemplate: string): PlannedTarget[] {
  const { folderOf, groups } = folderGroups(contexts, folderTemplate)
  const targets: PlannedTarget[] = new Array(contexts.length)
  for (const members of groups.values()) {
    members.sort((a, b) => compareSortKeys(contexts[a].photo.sortKey, contexts[b].photo.sortKey))
    members.forEach((at, i) => {
      targets[at] = targetOf(contexts[at], folderOf[at], nameTemplate, i + 1, members.length)
    })
  }
  return targets
}

/**
 * The first `count` targets of `planExportTargets`, without numbering every
 * photo: a preview that follows each keystroke in a template. The folder
 * groups are the caller's, kept while only the name template changes.
 */
export function previewExportTargets(contexts: NameContext[], { folderOf, groups }: FolderGroups, nameTemplate: string, count: number): PlannedTarget[] {
  return contexts.slice(0, count).map((c, i) => {
    const members = groups.get(folderOf[i]) as number[]
    const key = c.photo.sortKey
    // Its place in the group's stable sort: members before it in order, and equal ones before it in the list.
    let before = 0
    for (const j of members) {
      const order = compareSortKeys(contexts[j].photo.sortKey, key)
      if (order < 0 || (order === 0 && j < i)) before++
    }
    return targetOf(c, folderOf[i], nameTemplate, before + 1, members.length)
  })
}

/** Appends a token, with the separator unless the template already ends in one. */
export function appendToken(template: string, token: string, separator: string): string {
  if (template === '' || /[_\-·/\s]$/.test(template)) return template + token
  return template + separator + token
}

/** What a template is rendered from for one photo: its species (own or inherited) and its rating. */
export function nameContext(
  photo: NameContext['photo'],
  species: NameContext['species'] | undefined,
  rating: number | undefined,
  author: string,
): NameContext {
  return { photo, species: species ?? null, rating: rating ?? 0, author }
}
