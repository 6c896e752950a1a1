// Folders of the library: start-up, adding, removing, relocating and checking.
// Each operation first saves the marks still waiting, so that the back end
// never rescans or moves rows whose newer marks are still in the page.
import * as commands from '../bridge/commands'
import { baseName, isInsideRoot, trimTrailingSeparators } from '../bridge/paths'
import { pickFolder } from '../bridge/platform'
import { failureText, grouped } from '../bridge/text'
import type { FolderRegistration, JournalNews, JournalWait, LibraryResult } from '../bridge/types'
import { toSortedEntries } from '../lib/entries'
import { applyWaits } from '../lib/journalNews'
import { splitFilter } from '../lib/filters'
import { readStored, writeStored } from '../lib/prefs'
import { createFileOpGate, type FileOpGate } from './fileOpGate'
import type { MarksState } from './marksState'
import type { PrefsState } from './prefsState'
import type { ViewState } from './viewState'

export const LAST_FOLDER_KEY = 'tarn-feld:last-folder'
/** A folder check on window focus runs at most once a minute unless a folder is missing. */
export const CHECK_INTERVAL_MS = 60_000

/**
 * The notice for photo files whose names the library cannot keep (not UTF-8),
 * naming up to three of them as the system shows them.
 */
export function leftOutNotice(folder: string, leftOut: string[]): string {
  const shown = leftOut.slice(0, 3).map((p) => `"${baseName(p)}"`).join('、')
  const more = leftOut.length > 3 ? ' 等' : ''
  return `"${baseName(folder)}"里有 ${grouped(leftOut.length)} 张照片的文件名含有无法识别的字符，没有收进图库：${shown}${more}。改个名字后就会收进来`
}

/**
 * The notice for photos whose move, rename or trash a crash cut short and
 * that wait for a folder that is not there, with what the user can do: the
 * back end's own words for the wait. The folder check settles them once the
 * folder is back; taken out of the library, the folder leaves its photo
 * files as they are, and what is left to do waits for it to be added again.
 */
export function waitingNotice(w: JournalWait): string {
  if (w.otherVolume)
    return `有 ${grouped(w.photos)} 张照片上次没移动（或改名、删除）完，在等文件夹"${w.folder}"：那个位置上现在不是原来的存储卡或硬盘（可能是同一台相机的另一张卡，或者硬盘没接上、只剩空的挂载文件夹），岚渡集没有动它；接上原来那张卡或那块硬盘（换个读卡器也行），岚渡集检查文件夹时就会接着做完；如果它接到了别的位置，在文件夹列表里点「更改位置」`
  return `有 ${grouped(w.photos)} 张照片上次没移动（或改名、删除）完，在等文件夹"${w.folder}"：接上它所在的硬盘，岚渡集检查文件夹时就会接着做完；如果文件夹换了位置，在文件夹列表里点「更改位置」；不再需要它，就点「移出图库」：照片文件不会动，没做完的要等它加回图库时再接着做完`
}

/** How long the news of moves cut short stays: long texts, read once. */
export const JOURNAL_NOTICE_MS = 15000

export function createFolderOps(view: ViewState, marks: MarksState, prefs: PrefsState, gate: FileOpGate = createFileOpGate()) {
  let lastCheck = 0
  /** Folders whose removal or relocation was asked for and has not ended yet. */
  const leaving = new Set<string>()
  /**
   * A folder that a check may still look at: in the library and not on its
   * way out. A check walks the folder list as it was when it started, and a
   * folder removed or relocated meanwhile is no longer the back end's to scan.
   */
  const stillInLibrary = (path: string) => !leaving.has(path) && view.folders.value.some((f) => f.path === path)
  /** Per folder, the left-out files last told about, so a check repeats no notice. */
  const toldLeftOut = new Map<string, string>()
  /**
   * The news of moves cut short already told: the user hears each text once,
   * whichever command brings it again.
   */
  const toldNews = new Set<string>()
  /** A settling moved rows, maybe in other folders than the one asked about: the library is listed again. */
  let relistWanted = false

  /**
   * Tells each text once: what waits and the outcomes as info, what could not
   * be settled as an error. The new texts of one kind go in one notice, a
   * paragraph each, so that a settling of many entries does not bury the
   * window in notices. True when any text was new.
   */
  function tellNews(news: { told?: string[]; unsettled?: string[]; waiting?: JournalWait[] }, waits = false): boolean {
    const kinds: [string[], 'info' | 'error'][] = [
      [waits ? (news.waiting ?? []).map(waitingNotice) : [], 'info'],
      [news.told ?? [], 'info'],
      [news.unsettled ?? [], 'error'],
    ]
    let any = false
    for (const [texts, type] of kinds) {
      const fresh = texts.filter((t) => !toldNews.has(t))
      fresh.forEach((t) => toldNews.add(t))
      if (fresh.length === 0) continue
      view.notify([...new Set(fresh)].join('\n'), type, JOURNAL_NOTICE_MS)
      any = true
    }
    return any
  }

  /**
   * Takes a folder command's news: the waits it lists are all there are, its
   * texts are told. A settling that told anything new or changed what waits
   * may have moved photos in any folder, so the library is listed again once
   * the command is done.
   */
  function takeJournal(news: JournalNews | undefined) {
    if (!news) return
    const changed = applyWaits(view.folders.value, news.waiting)
    if (tellNews(news) || changed) relistWanted = true
  }

  /** A listing of the whole library: its folders with their waits, photos, marks and news. */
  function applyListing(r: LibraryResult) {
    view.folders.value = r.folders
    view.setPhotos(toSortedEntries(r.photos))
    marks.mergeStates(r.states)
    tellNews(r, true)
  }

  function tellLeftOut(folder: string, leftOut: string[] | undefined) {
    const list = leftOut ?? []
    const key = list.join('\n')
    if ((toldLeftOut.get(folder) ?? '') === key) return
    toldLeftOut.set(folder, key)
    if (list.length > 0) view.notify(leftOutNotice(folder, list), 'info', 10000)
  }

  /** Applies a registration: merged folders leave, the root is connected, its photos replaced. */
  function applyRegistration(r: FolderRegistration) {
    const merged = new Set(r.merged)
    const kept = view.folders.value.filter((f) => !merged.has(f.path))
    const root = kept.find((f) => f.path === r.root)
    if (root) root.missing = false
    else kept.push({ path: r.root, missing: false })
    view.folders.value = kept
    view.replaceFolderPhotos(r.root, r.photos)
    marks.mergeStates(r.states)
    view.rail.value = 'library'
  }

  /** Adds a folder; `quiet` leaves out the notice of success, `tellFailure` false that of failure. */
  async function addFolderPath(path: string, quiet = false, tellFailure = true) {
    if (view.scanning.value) return
    view.scanning.value = true
    view.error.value = null
    try {
      await marks.flush()
      const trimmed = trimTrailingSeparators(path)
      const r = await commands.addFolder(trimmed)
      applyRegistration(r)
      takeJournal(r.journal)
      view.setFilter(`folder:${r.covered ? trimmed : r.root}`)
      tellLeftOut(r.root, r.leftOut)
      await relistIfWanted()
      if (quiet) return
      const count = view.photos.value.filter((p) => isInsideRoot(p.folder, r.root)).length
      if (r.covered) {
        view.notify(`"${baseName(trimmed)}"已经在图库的"${baseName(r.root)}"里了，已为你打开`, 'info', 5000)
      } else if (r.merged.length > 0) {
        view.notify(
          `已添加"${baseName(r.root)}"，共 ${grouped(count)} 张；原来单独添加的 ${r.merged.length} 个子文件夹已并入它`,
          'success',
          6000,
        )
      } else {
        view.notify(`已添加"${baseName(r.root)}"，共 ${grouped(count)} 张照片`, 'success')
      }
    } catch (e) {
      if (tellFailure) view.reportError(failureText(e))
    } finally {
      view.scanning.value = false
    }
  }

  async function addFolder() {
    const path = await pickFolder()
    if (path) await addFolderPath(path)
  }

  async function removeFolder(path: string) {
    leaving.add(path)
    let r: Awaited<ReturnType<typeof commands.removeFolder>>
    try {
      await marks.flush()
      r = await commands.removeFolder(path)
    } catch (e) {
      view.reportError(failureText(e))
      return
    } finally {
      leaving.delete(path)
    }
    view.folders.value = view.folders.value.filter((f) => f.path !== path)
    view.setPhotos(view.photos.value.filter((p) => !isInsideRoot(p.folder, path)))
    const [kind, arg] = splitFilter(view.filterKey.value)
    if (kind === 'folder' && isInsideRoot(arg, path)) view.setFilter('all')
    view.notify(`已把"${baseName(path)}"移出图库，照片文件没有动`, 'info', 5000)
    takeJournal(r?.journal)
    await relistIfWanted()
  }

  async function reloadLibrary() {
    applyListing(await commands.library())
  }

  /**
   * Lists the library again after a settling, unless a trash or move runs:
   * its listing could come back from before that operation and over it. Then
   * the next folder check lists it.
   */
  async function relistIfWanted() {
    if (relistWanted) await gate.check(relist)
  }

  async function relist() {
    relistWanted = false
    try {
      await marks.flush()
      await reloadLibrary()
    } catch (e) {
      relistWanted = true
      view.reportError(failureText(e))
    }
  }

  // One relocation at a time, from its folder dialog to its result. Another
  // asked for meanwhile (a second click on any folder's button while the
  // dialog is open) is ignored, not kept: a dialog that came up after the
  // first one closed would ask about a click the user no longer has in mind.
  let relocating = false

  async function relocateFolder(path: string): Promise<void> {
    if (relocating) return
    relocating = true
    try {
      await relocateNow(path)
    } catch (e) {
      view.reportError(failureText(e))
    } finally {
      relocating = false
    }
  }

  async function relocateNow(path: string) {
    if (view.scanning.value || !view.folders.value.some((f) => f.path === path)) return
    const chosen = await pickFolder(`"${baseName(path)}"现在在哪？选择它的新位置`)
    // A folder removed while its dialog was open has nothing left to point elsewhere.
    if (!chosen || !stillInLibrary(path)) return
    view.scanning.value = true
    view.error.value = null
    leaving.add(path)
    try {
      await marks.flush()
      const trimmed = trimTrailingSeparators(chosen)
      const r = await commands.relocateFolder(path, trimmed)
      view.folders.value = view.folders.value.filter((f) => f.path !== path)
      view.setPhotos(view.photos.value.filter((p) => !isInsideRoot(p.folder, path)))
      applyRegistration(r)
      takeJournal(r.journal)
      view.setFilter(`folder:${r.covered ? trimmed : r.root}`)
      tellLeftOut(r.root, r.leftOut)
      await relistIfWanted()
      const parts = [`"${baseName(r.root)}"已改到新位置`]
      if (r.moved > 0) parts.push(`${grouped(r.moved)} 张照片的标记已跟过去`)
      if (r.lost > 0) parts.push(`有 ${grouped(r.lost)} 张带标记的照片在新位置没找到，它们的标记还留着`)
      view.notify(parts.join('，'), r.lost > 0 ? 'info' : 'success', 8000)
    } catch (e) {
      view.reportError(failureText(e))
      await reloadLibrary().catch(() => {})
    } finally {
      leaving.delete(path)
      view.scanning.value = false
    }
  }

  /**
   * Rescans one folder; the answer is the change in its photo count (null
   * when nothing changed), or null as a whole when the folder left the
   * library while the back end looked at it.
   */
  async function rescanOne(path: string): Promise<{ missingChanged: boolean; missing: boolean; delta: number | null } | null> {
    const before = view.photos.value.filter((p) => isInsideRoot(p.folder, path)).length
    const r = await commands.rescanFolder(path)
    // The waits and the news are the library's, whatever became of this folder.
    takeJournal(r.journal)
    if (!stillInLibrary(path)) return null
    const folder = view.folders.value.find((f) => f.path === path)
    const missingChanged = !!folder && folder.missing !== r.missing
    if (folder) folder.missing = r.missing
    if (!r.missing) tellLeftOut(path, r.leftOut)
    if (!r.changed || !r.photos) return { missingChanged, missing: r.missing, delta: null }
    view.replaceFolderPhotos(path, r.photos)
    marks.mergeStates(r.states)
    return { missingChanged, missing: r.missing, delta: r.photos.length - before }
  }

  async function checkFolders(verbose = false) {
    if (view.checking.value) return
    await gate.check(() => checkEveryFolder(verbose))
  }

  async function checkEveryFolder(verbose: boolean) {
    view.checking.value = true
    let changes = 0
    let stopped = false
    try {
      for (const folder of [...view.folders.value]) {
        // A trash or move asked for meanwhile goes first; the check runs again later.
        if (gate.busy) {
          stopped = true
          break
        }
        const name = baseName(folder.path)
        if (!stillInLibrary(folder.path)) continue
        try {
          await marks.flush()
          const r = await rescanOne(folder.path)
          if (!r) continue
          if (r.missingChanged) {
            changes++
            if (r.missing) view.notify(`找不到"${name}"了（硬盘拔掉了？）。照片的记录都还在，接上后会自动恢复`, 'info', 7000)
            else view.notify(`"${name}"重新连接上了`, 'success')
          }
          if (r.delta !== null) {
            changes++
            const text =
              r.delta > 0
                ? `"${name}"里多了 ${grouped(r.delta)} 张照片`
                : r.delta < 0
                  ? `"${name}"里少了 ${grouped(-r.delta)} 张照片`
                  : `"${name}"里有照片改动过，已更新`
            view.notify(text, 'info', 5000)
          }
        } catch (e) {
          // A folder removed while the back end looked at it fails there for
          // that reason alone: the user asked for it to go.
          if (stillInLibrary(folder.path)) view.reportError(`检查"${name}"时出错：${failureText(e)}`)
        }
      }
      // A settling during the check may have moved rows of folders it had
      // looked at before, or of a folder that is away and has no listing.
      if (relistWanted && !stopped) {
        changes++
        await relist()
      }
    } finally {
      view.checking.value = false
      if (!stopped) lastCheck = Date.now()
    }
    if (stopped) return
    void marks.writeXmpForAll()
    if (verbose && changes === 0) view.notify('图库里的文件夹都没有变化')
  }

  /** The window gained focus: check again when a folder is missing or a minute passed. */
  function checkOnFocus(now = Date.now()) {
    if (!view.ready.value || view.scanning.value || !view.hasLibrary.value) return
    const missing = view.folders.value.some((f) => f.missing)
    if (missing || now - lastCheck > CHECK_INTERVAL_MS) void checkFolders()
  }

  async function restore() {
    prefs.loadPrefs()
    try {
      // Measured for the benchmarks: the result through the bridge, then the
      // library in the store.
      const sent = performance.now()
      const r = await commands.library()
      performance.measure('library-result', { start: sent })
      applyListing(r)
      performance.measure('library-in-store', { start: sent })
    } catch (e) {
      view.reportError(failureText(e))
    }
    const last = readStored(LAST_FOLDER_KEY)
    writeStored(LAST_FOLDER_KEY, null)
    if (last && !view.hasLibrary.value) {
      await addFolderPath(last, true, false)
      view.setFilter('all')
    }
    const launch = await commands.initialFolder().catch(() => null)
    if (launch) await addFolderPath(launch, true)
    view.ready.value = true
    void checkFolders()
  }

  return { restore, addFolder, addFolderPath, removeFolder, relocateFolder, checkFolders, checkOnFocus }
}
