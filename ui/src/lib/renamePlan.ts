// The rename dialog's plan: the new name of every selected photo, the checks
// that run before anything moves, and the moves that carry it out, through
// temporary names when new names meet current ones.
import { joinPath, splitExtension } from '../bridge/paths'
import type { Move } from '../bridge/types'
import type { PhotoEntry } from './entries'
import { cleanNamePart, cutToBytes, fileNameProblem, MAX_NAME_BYTES, utf8Length } from './nameRules'
import { fileStem, planExportTargets, type NameContext } from './nameTemplate'
import { readStored, writeStored } from './prefs'

export const RENAME_KEY = 'tarn-feld:rename-template'
export const DEFAULT_RENAME_TEMPLATE = '{物种}_{日期}_{序号}'

export const loadRenameTemplate = () => readStored(RENAME_KEY) || DEFAULT_RENAME_TEMPLATE
export const saveRenameTemplate = (template: string) => writeStored(RENAME_KEY, template)

export const FORBIDDEN_NAME_TEXT = '名字里不能有 / \\ : * ? " < > |'
/** The back end's words for a name that is blank or begins with a dot. */
export const DOT_NAME_TEXT = '文件名不能为空，也不能以点开头'

export type RenameMode = 'single' | 'batch'

export interface RenamePair {
  photo: PhotoEntry
  to: string
}

/** The selected photos that can be renamed (in library order), and how many cannot. */
export function renameCandidates(
  photos: PhotoEntry[],
  selected: Set<string>,
  isOffline: (path: string) => boolean,
): { candidates: PhotoEntry[]; skipped: number } {
  const candidates = photos.filter((p) => selected.has(p.path) && !isOffline(p.path))
  return { candidates, skipped: selected.size - candidates.length }
}

export const renameMode = (candidates: unknown[]): RenameMode => (candidates.length === 1 ? 'single' : 'batch')

/**
 * Plans the new paths. One photo takes the typed name; several are named from
 * the template, numbered within each folder, and cleaned as the export cleans
 * its names. The extension never changes.
 */
export function planRename(
  candidates: PhotoEntry[],
  text: string,
  contextOf: (p: PhotoEntry) => NameContext,
): RenamePair[] {
  if (candidates.length === 1) {
    const photo = candidates[0]
    return [{ photo, to: joinPath(photo.folder, text.trim() + splitExtension(photo.fileName)[1]) }]
  }
  const template = text.trim() || '{原文件名}'
  const byFolder = new Map<string, PhotoEntry[]>()
  for (const p of candidates) {
    const group = byFolder.get(p.folder)
    if (group) group.push(p)
    else byFolder.set(p.folder, [p])
  }
  const plan: RenamePair[] = []
  for (const [folder, group] of byFolder) {
    const names = planExportTargets(group.map(contextOf), '', template)
    group.forEach((photo, i) => {
      const name = cleanNamePart(names[i].target) + splitExtension(photo.fileName)[1]
      plan.push({ photo, to: joinPath(folder, name) })
    })
  }
  return plan
}

const RAW_EXTENSIONS = new Set([
  '.cr2', '.cr3', '.nef', '.nrw', '.arw', '.srf', '.sr2', '.raf', '.orf', '.rw2', '.dng', '.pef', '.rwl', '.3fr', '.iiq',
])

/**
 * A name's place among the files a folder scan pairs: files of one folder
 * whose stems differ only in letter case form one group, in which a JPEG and
 * a RAW file become one photo and two RAW files share one sidecar.
 */
interface NameSlot {
  group: string
  jpeg: boolean
  raw: boolean
}

function slotOf(path: string, hasCompanion: boolean): NameSlot {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  const [stem, ext] = splitExtension(path.slice(cut + 1))
  const lower = ext.toLowerCase()
  return {
    group: `${path.slice(0, cut + 1)}${stem}`.toLowerCase(),
    jpeg: lower === '.jpg' || lower === '.jpeg',
    raw: RAW_EXTENSIONS.has(lower) || hasCompanion,
  }
}

const wouldPair = (a: NameSlot, b: NameSlot) => (a.raw && (b.raw || b.jpeg)) || (b.raw && a.jpeg)

/**
 * Whether a new name clashes with names already given out: the same path in
 * any letter case, or a stem that a scan would pair with another photo.
 */
class NameRegister {
  private paths = new Set<string>()
  private slots = new Map<string, NameSlot[]>()

  add(path: string, hasCompanion: boolean) {
    this.paths.add(path.toLowerCase())
    const slot = slotOf(path, hasCompanion)
    const list = this.slots.get(slot.group)
    if (list) list.push(slot)
    else this.slots.set(slot.group, [slot])
  }

  clashes(path: string, hasCompanion: boolean): boolean {
    if (this.paths.has(path.toLowerCase())) return true
    const slot = slotOf(path, hasCompanion)
    return (this.slots.get(slot.group) ?? []).some((other) => wouldPair(slot, other))
  }
}

const fileNameOf = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1)

/** What naming a photo's files needs to know of the photo. */
type NamedPhoto = Pick<PhotoEntry, 'fileName' | 'rawPath'>

/**
 * The names a photo's files get with its new name, as the back end gives
 * them: the photo's, its RAW companion's (a name that begins with the old
 * stem takes the new one) and its sidecar's, which counts even where none
 * has been written yet, since marks may write one before the rename.
 */
function groupNames(photo: NamedPhoto, to: string): string[] {
  const name = fileNameOf(to)
  const [oldStem] = splitExtension(photo.fileName)
  const [newStem] = splitExtension(name)
  if (photo.rawPath) {
    const raw = fileNameOf(photo.rawPath)
    const begins = raw.slice(0, oldStem.length).toLowerCase() === oldStem.toLowerCase()
    const companion = begins ? newStem + raw.slice(oldStem.length) : raw
    return [name, companion, `${splitExtension(companion)[0]}.xmp`]
  }
  const isRaw = RAW_EXTENSIONS.has(splitExtension(name)[1].toLowerCase())
  return [name, isRaw ? `${newStem}.xmp` : `${name}.xmp`]
}

/** The first name of the group that the back end would refuse, in its words, or null. */
const groupNameProblem = (photo: PhotoEntry, to: string) =>
  groupNames(photo, to).reduce<string | null>((found, name) => found ?? fileNameProblem(name), null)

/** The message that stops a rename before anything moves, or null. */
export function renameProblem(plan: RenamePair[], text: string, library: PhotoEntry[]): string | null {
  if (plan.length === 0) return '选中的照片所在文件夹都没连接'
  if (plan.length === 1) {
    const name = text.trim()
    if (name === '') return '名字不能为空'
    if (/[/\\:*?"<>|]/.test(name)) return FORBIDDEN_NAME_TEXT
    if (name.startsWith('.')) return DOT_NAME_TEXT
  }
  // Checked here, the back end refuses none of these names after the click.
  for (const { photo, to } of plan) {
    const problem = to === photo.path ? null : groupNameProblem(photo, to)
    if (problem) return problem
  }
  const renamed = new Set(plan.map((p) => p.photo.path))
  const taken = new NameRegister()
  for (const p of library) if (!renamed.has(p.path)) taken.add(p.path, !!p.rawPath)
  for (const { photo, to } of plan) {
    if (taken.clashes(to, !!photo.rawPath)) {
      const cut = Math.max(to.lastIndexOf('/'), to.lastIndexOf('\\'))
      return `有重名：${fileStem(to.slice(cut + 1))}（${photo.fileName}）`
    }
    taken.add(to, !!photo.rawPath)
  }
  return null
}

/** The pairs that change a path; a change of letter case alone is a change. */
export const renameChanges = (plan: RenamePair[]): Move[] =>
  plan.filter((p) => p.to !== p.photo.path).map((p) => ({ from: p.photo.path, to: p.to }))

const VIA_MARK = '.改名中'

/**
 * The temporary name number `n` of a photo in its own folder: its stem,
 * ".改名中", the number and its extension. A long stem is cut, at a character
 * and counted in UTF-8 bytes as file systems count, so that every file of
 * the group named from it (the companion's "stem.CR3", the sidecar's
 * "stem.xmp" or a JPEG's "name.JPG.xmp") stays within the longest name: a
 * photo whose name fits can always be renamed.
 */
function viaPath(photo: NamedPhoto, from: string, n: number): string {
  const cut = Math.max(from.lastIndexOf('/'), from.lastIndexOf('\\'))
  const [stem, ext] = splitExtension(from.slice(cut + 1))
  const kept = groupNames(photo, from)
  let head = stem
  for (;;) {
    const via = `${from.slice(0, cut + 1)}${head}${VIA_MARK}${n}${ext}`
    // A file that keeps its name (a companion named otherwise) is no concern.
    const names = groupNames(photo, via).filter((name, i) => name !== kept[i])
    const over = Math.max(0, ...names.map((name) => utf8Length(name) - MAX_NAME_BYTES))
    if (over === 0 || head === '') return via
    head = cutToBytes(head, utf8Length(head) - over)
  }
}

/**
 * The moves to send. When a new name meets a name the batch still holds
 * (swapped names, shifted numbers, a change of letter case, companions of one
 * stem), each move goes through a temporary name, `via`: the back end moves
 * every photo there first and then on, so nothing is ever renamed onto a file
 * that has yet to move, and it remembers the plan so that a rename cut short
 * is finished at the next start. A temporary name is unique in the batch and
 * meets no current or new name of the library's photos (a photo left under a
 * temporary name by an earlier rename, say): the number goes on past the
 * batch's moves until it is free.
 */
export function renameMoves(changes: Move[], plan: RenamePair[], library: PhotoEntry[] = []): Move[] {
  const held = new Set(plan.map((p) => slotOf(p.photo.path, false).group))
  if (!changes.some((m) => held.has(slotOf(m.to, false).group))) return changes
  const photoAt = new Map(plan.map((p) => [p.photo.path, p.photo]))
  const taken = new NameRegister()
  for (const p of library) taken.add(p.path, !!p.rawPath)
  for (const { photo, to } of plan) {
    taken.add(photo.path, !!photo.rawPath)
    taken.add(to, !!photo.rawPath)
  }
  return changes.map((m, i) => {
    const photo = photoAt.get(m.from) ?? { fileName: fileNameOf(m.from), rawPath: null }
    let via = viaPath(photo, m.from, i)
    for (let n = i + changes.length; taken.clashes(via, !!photo.rawPath); n += changes.length) via = viaPath(photo, m.from, n)
    taken.add(via, !!photo.rawPath)
    return { ...m, via }
  })
}
