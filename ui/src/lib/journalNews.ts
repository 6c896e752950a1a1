// What the page makes of the back end's news about moves, renames and trashes
// that a crash cut short: which library folder each wait belongs to, and
// whether a folder command's settling changed anything.
import { isInsideRoot } from '../bridge/paths'
import { grouped } from '../bridge/text'
import type { FolderInfo, JournalWait } from '../bridge/types'

/**
 * The photos waiting for each library folder: a wait for a folder inside a
 * library folder counts for that library folder. Every folder is in the
 * answer, with 0 when nothing waits for it.
 */
export function waitsPerFolder(folders: readonly FolderInfo[], waits: readonly JournalWait[]): Map<string, number> {
  const out = new Map<string, number>()
  for (const f of folders) {
    let n = 0
    for (const w of waits) if (isInsideRoot(w.folder, f.path)) n += w.photos
    out.set(f.path, n)
  }
  return out
}

/**
 * Gives every folder the count of photos waiting for it, from a complete list
 * of waits: a folder not named in it waits for nothing. True when a count
 * changed.
 */
export function applyWaits(folders: FolderInfo[], waits: readonly JournalWait[]): boolean {
  const counts = waitsPerFolder(folders, waits)
  let changed = false
  for (const f of folders) {
    const n = counts.get(f.path) ?? 0
    if ((f.waiting ?? 0) === n) continue
    changed = true
    if (n > 0) f.waiting = n
    else delete f.waiting
  }
  return changed
}

/** The line of a folder row's title while photos wait for the folder (missing) or one inside it. */
export function folderWaitLine(photos: number, missing: boolean): string {
  const where = missing ? '这个文件夹' : '它里面的一个文件夹'
  return `有 ${grouped(photos)} 张照片上次没移动（或改名、删除）完，在等${where}接上；接上后检查文件夹时就会接着做完。`
}
