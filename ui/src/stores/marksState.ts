// Culling: marks change in the page at once and reach the database in one
// batch shortly after; with XMP writing on, every saved change is also synced
// to the sidecars. Trash and moves live here because they re-key the marks.
import { ref, toRaw } from 'vue'
import * as commands from '../bridge/commands'
import { baseName, isInsideRoot, joinPath, trimTrailingSeparators } from '../bridge/paths'
import { confirmWarning, pickFolder } from '../bridge/platform'
import { failureText, grouped, trashName } from '../bridge/text'
import type { Flag, Move, PhotoState, XmpItem, XmpSyncResult } from '../bridge/types'
import { bySortKey, toEntry } from '../lib/entries'
import { normalizeIdentification } from '../lib/species'
import { keptSidecarsText, saveFailureText, trashConfirmation, xmpFailureText, xmpSummary } from '../lib/messages'
import { createFileOpGate, type FileOpGate } from './fileOpGate'
import type { PrefsState } from './prefsState'
import type { ViewState } from './viewState'

/** Marks wait this long after the first change of a batch before they are saved. */
export const SAVE_DELAY_MS = 80
/** Marks that could not be saved are tried again this long after the failure, until they land. */
export const SAVE_RETRY_MS = 5000

export function createMarksState(view: ViewState, prefs: PrefsState, gate: FileOpGate = createFileOpGate()) {
  const { ratings, flags, favorites, identifications, sharpness } = view
  const pendingSaves = new Set<string>()
  let saveTimer: ReturnType<typeof setTimeout> | null = null
  // Set while marks wait after a failed save: they are tried again on their
  // own, so that a disk that has room again gets them without another key
  // press, and a crash meanwhile loses as little as it can.
  let retryTimer: ReturnType<typeof setTimeout> | null = null
  // A failed save was told since the last save that landed.
  let saveFailureTold = false
  // Marks were changed since the last save was sent: the next one is not
  // only a retry.
  let freshChanges = false
  // The failure of the last save, or null when it succeeded.
  let lastSaveError: string | null = null
  // Saves run one after another: a newer batch never races an older one into
  // the database, where the older could otherwise overwrite it.
  let saveChain: Promise<void> = Promise.resolve()
  let syncChain: Promise<unknown> = Promise.resolve()
  let syncsQueued = 0
  const busy = {
    xmp: ref(false),
    trashing: ref(false),
    moving: ref(false),
  }

  /** Loads the marks of a folder result; entries are only added or overwritten. */
  function mergeStates(states: PhotoState[]) {
    if (states.length === 0) return
    const r = new Map(toRaw(ratings.value))
    const f = new Map(toRaw(flags.value))
    const fav = new Set(toRaw(favorites.value))
    const ids = new Map(toRaw(identifications.value))
    const sharp = new Map(toRaw(sharpness.value))
    for (const s of states) {
      if (s.rating > 0) r.set(s.path, s.rating)
      if (s.flag === 'pick' || s.flag === 'reject') f.set(s.path, s.flag)
      if (s.favorite) fav.add(s.path)
      if (s.identification) ids.set(s.path, normalizeIdentification(s.identification))
      if (s.sharpness !== null && s.sharpness !== undefined) sharp.set(s.path, s.sharpness)
    }
    ratings.value = r
    flags.value = f
    favorites.value = fav
    identifications.value = ids
    sharpness.value = sharp
  }

  function photoState(path: string): PhotoState {
    const own = identifications.value.get(path)
    return {
      path,
      rating: ratings.value.get(path) ?? 0,
      flag: flags.value.get(path) ?? null,
      favorite: favorites.value.has(path),
      identification: own ? { status: own.status, species: own.species ?? null, result: own.result } : null,
      sharpness: sharpness.value.get(path) ?? null,
    }
  }

  /** Adds paths to the next save; the timer is not restarted by later changes. */
  function schedule(paths: Iterable<string>) {
    for (const p of paths) pendingSaves.add(p)
    freshChanges = true
    if (saveTimer === null) {
      saveTimer = setTimeout(() => {
        saveTimer = null
        void flush()
      }, SAVE_DELAY_MS)
    }
  }

  async function saveWaiting() {
    if (pendingSaves.size === 0) return
    const paths = [...pendingSaves]
    pendingSaves.clear()
    const fresh = freshChanges
    freshChanges = false
    try {
      await commands.saveStates(paths.map(photoState))
      if (saveFailureTold) view.notify('之前没存下来的标记已经保存好了', 'success')
      saveFailureTold = false
      lastSaveError = null
      void syncChanged(paths)
    } catch (e) {
      for (const p of paths) pendingSaves.add(p)
      lastSaveError = failureText(e)
      // The first failure after a save that landed is told, and so is each
      // failure of a save that carries new marks: a user who goes on marking
      // learns that these are not saved either. The retries in between,
      // which fail again and again while the database stays locked, are not.
      if (!saveFailureTold || fresh) {
        view.reportError(saveFailureText(lastSaveError))
        saveFailureTold = true
      }
      retryLater()
    }
  }

  function retryLater() {
    if (retryTimer !== null) return
    retryTimer = setTimeout(() => {
      retryTimer = null
      void flush()
    }, SAVE_RETRY_MS)
  }

  /** Tries the marks that could not be saved again now (the window gained focus). */
  function retrySaves() {
    if (lastSaveError !== null && pendingSaves.size > 0) void flush()
  }

  /** Saves the waiting marks now, after any save already under way. */
  function flush(): Promise<void> {
    if (saveTimer !== null) {
      clearTimeout(saveTimer)
      saveTimer = null
    }
    if (retryTimer !== null) {
      clearTimeout(retryTimer)
      retryTimer = null
    }
    saveChain = saveChain.then(saveWaiting)
    return saveChain
  }

  /**
   * Saves the waiting marks now and rejects with the failure text when they
   * could not be saved, for steps that must not go on without them (installing
   * an update, restarting).
   */
  async function saveAllMarks(): Promise<void> {
    await flush()
    if (pendingSaves.size > 0 && lastSaveError !== null) throw lastSaveError
  }

  const selection = () => [...view.selected.value]

  // Marks change their maps in place, entry by entry: a view that never reads
  // a photo's rating is not recomputed when that rating changes.
  function rate(n: number, paths: string[] = selection()) {
    if (paths.length === 0) return
    view.changeCulling(paths, () => {
      for (const p of paths) {
        if (n > 0) ratings.value.set(p, n)
        else ratings.value.delete(p)
      }
    })
    schedule(paths)
  }

  function setFlag(flag: Flag | null, paths: string[] = selection()) {
    if (paths.length === 0) return
    view.changeCulling(paths, () => {
      for (const p of paths) {
        if (flag) flags.value.set(p, flag)
        else flags.value.delete(p)
      }
    })
    schedule(paths)
  }

  function toggleFavorite(paths: string[] = selection()) {
    if (paths.length === 0) return
    const all = paths.every((p) => favorites.value.has(p))
    view.changeCulling(paths, () => {
      for (const p of paths) {
        if (all) favorites.value.delete(p)
        else favorites.value.add(p)
      }
    })
    schedule(paths)
  }

  /** Stores a photo's sharpness score and schedules it for saving. */
  function storeScore(path: string, score: number) {
    view.changeScores([path], () => sharpness.value.set(path, score))
    schedule([path])
  }

  function xmpItem(path: string): XmpItem {
    const id = view.ids.value.get(path)
    const s = id?.species
    return {
      path,
      rating: ratings.value.get(path) ?? 0,
      flag: flags.value.get(path) ?? null,
      favorite: favorites.value.has(path),
      species: s
        ? {
            latin: s.latin,
            cn: s.cn,
            clade: s.clade ?? '',
            status: id?.status === 'confirmed' ? 'confirmed' : 'ai',
            inherited: !!id?.from,
            taxonId: s.taxonId ?? null,
            cnCatalog: s.cnCatalog ?? false,
          }
        : null,
    }
  }

  /** Syncs run one at a time, each after the previous one ended. */
  function queueSync(items: XmpItem[], full: boolean, force: boolean): Promise<XmpSyncResult | null> {
    syncsQueued++
    busy.xmp.value = true
    const run = syncChain.then(async () => {
      try {
        const r = await commands.syncXmp(items, full, force)
        if (r.failed > 0) view.reportError(xmpFailureText(r.failed, r.error))
        return r
      } catch (e) {
        view.reportError(`写 XMP 时出错：${failureText(e)}`)
        return null
      } finally {
        syncsQueued--
        busy.xmp.value = syncsQueued > 0
      }
    })
    syncChain = run
    return run
  }

  /** The changed photos and their burst mates, whose inherited species follow them. */
  function syncChanged(paths: string[]): Promise<XmpSyncResult | null> | undefined {
    if (!prefs.writeXmp.value || paths.length === 0) return
    const all = new Set<string>()
    for (const p of paths) {
      all.add(p)
      for (const mate of view.burstInfo.value.get(p)?.burst.paths ?? []) all.add(mate)
    }
    const inLibrary = [...all].filter((p) => view.pathMap.value.has(p))
    if (inLibrary.length === 0) return
    return queueSync(inLibrary.map(xmpItem), false, false)
  }

  async function writeXmpForAll(force = false): Promise<XmpSyncResult | null> {
    if (!prefs.writeXmp.value) return null
    const items = view.photos.value
      .filter(
        (p) =>
          (ratings.value.get(p.path) ?? 0) > 0 ||
          flags.value.has(p.path) ||
          favorites.value.has(p.path) ||
          !!view.ids.value.get(p.path)?.species,
      )
      .map((p) => xmpItem(p.path))
    return queueSync(items, true, force)
  }

  function showXmpSummary(r: XmpSyncResult) {
    view.notify(xmpSummary(r), r.failed > 0 ? 'error' : 'success', 6000)
  }

  async function setWriteXmp(on: boolean) {
    prefs.writeXmp.value = on
    prefs.savePrefs()
    if (!on) return
    await flush()
    const r = await writeXmpForAll(false)
    if (r) showXmpSummary(r)
  }

  /** The photo to show after the focused one leaves: the next one kept, else the previous. */
  function nextFocusAfter(leaving: Set<string>): string | null {
    const focus = view.focus.value
    if (!focus || !leaving.has(focus)) return null
    const list = view.visible.value
    const at = list.findIndex((p) => p.path === focus)
    for (let i = at + 1; i < list.length; i++) if (!leaving.has(list[i].path)) return list[i].path
    for (let i = at - 1; i >= 0; i--) if (!leaving.has(list[i].path)) return list[i].path
    return null
  }

  function trashPhotos(paths: string[], subject: string) {
    if (busy.trashing.value) return Promise.resolve()
    return gate.run((beforeFiles) => trashConfirmed(paths, subject, beforeFiles))
  }

  async function trashConfirmed(paths: string[], subject: string, beforeFiles: () => Promise<void>) {
    const trash = trashName()
    const inLibrary = paths.filter((p) => view.pathMap.value.has(p))
    const remaining = view.dropOffline(inLibrary, `移到${trash}`)
    if (remaining.length === 0) return
    const withRaw = remaining.filter((p) => view.pathMap.value.get(p)?.rawPath).length
    const question = trashConfirmation(subject, trash, paths.length, remaining.length, withRaw)
    if (!(await confirmWarning(question, `移到${trash}`))) return
    busy.trashing.value = true
    try {
      await beforeFiles()
      await flush()
      const next = nextFocusAfter(new Set(remaining))
      const viewerWasOpen = view.viewerOpen.value
      const r = await commands.trashPhotos(remaining)
      const gone = new Set(r.photos)
      view.setPhotos(view.photos.value.filter((p) => !gone.has(p.path)))
      const stayed = remaining.filter((p) => !gone.has(p) && view.pathMap.value.has(p))
      if (r.failed > 0 && stayed.length > 0) {
        // The photos that stayed are what the user has to look at next.
        view.selectOnly(stayed)
        view.viewerOpen.value = viewerWasOpen
      } else if (next && view.pathMap.value.has(next) && view.visible.value.some((p) => p.path === next)) {
        view.select(next)
        view.viewerOpen.value = viewerWasOpen
      }
      // A sidecar that stayed held back none of its photos: they are counted
      // as gone, and the sidecar is named after them.
      const kept = r.kept.length > 0 ? keptSidecarsText(r.kept, trash) : ''
      if (r.failed > 0) {
        const stayed = `${grouped(r.photos.length)} 张已移到${trash}，${grouped(r.failed)} 张没移成，原样留着：${r.error ?? ''}`
        view.reportError(kept ? `${stayed}；${kept}` : stayed)
      } else {
        const gone = `已把 ${grouped(r.photos.length)} 张照片移到${trash}（共 ${grouped(r.files)} 个文件）`
        if (kept) view.notify(`${gone}，${kept}`, 'error', 6000)
        else view.notify(gone, 'success', 6000)
      }
    } catch (e) {
      view.reportError(`移到${trash}时出错：${failureText(e)}`)
    } finally {
      busy.trashing.value = false
    }
  }

  function trashSelected() {
    const paths = selection()
    if (paths.length === 0) return Promise.resolve()
    const subject =
      paths.length === 1
        ? `"${view.pathMap.value.get(paths[0])?.fileName || '这张照片'}"`
        : `选中的 ${grouped(paths.length)} 张照片`
    return trashPhotos(paths, subject)
  }

  function trashRejected() {
    const paths = view.photos.value.filter((p) => flags.value.get(p.path) === 'reject').map((p) => p.path)
    const where = view.folders.value.length > 1 ? '图库里所有文件夹中' : '图库里'
    return trashPhotos(paths, `${where}标为"已排除"的 ${grouped(paths.length)} 张照片`)
  }

  /** Moves every mark and reference of a photo from its old path to its new one. */
  function rekey(from: string, to: string) {
    const move = <V>(m: Map<string, V>) => {
      if (m.has(from)) {
        m.set(to, m.get(from) as V)
        m.delete(from)
      }
    }
    const swap = (s: Set<string>) => {
      if (s.delete(from)) s.add(to)
    }
    move(ratings.value)
    move(flags.value)
    move(identifications.value)
    move(sharpness.value)
    swap(favorites.value)
    swap(view.selected.value)
    swap(pendingSaves)
    view.marksChanged()
    if (view.focus.value === from) view.focus.value = to
    view.moveAnchor(from, to)
    const c = view.compare.value
    if (c.paths.includes(from)) view.compare.value = { paths: c.paths.map((p) => (p === from ? to : p)), active: c.active }
  }

  function movePhotos(moves: Move[], verb: string, quiet = false): Promise<number> {
    if (busy.moving.value || moves.length === 0) return Promise.resolve(0)
    return gate.run((beforeFiles) => moveNow(moves, verb, quiet, beforeFiles))
  }

  async function moveNow(moves: Move[], verb: string, quiet: boolean, beforeFiles: () => Promise<void>): Promise<number> {
    const online = new Set(view.dropOffline(moves.map((m) => m.from), verb))
    const todo = moves.filter((m) => online.has(m.from) && m.from !== m.to)
    if (todo.length === 0) return 0
    busy.moving.value = true
    try {
      await beforeFiles()
      await flush()
      const r = await commands.movePhotos(todo)
      const replaced = new Map(r.moved.map((m) => [m.from, toEntry(m.photo)]))
      // Renames that went through temporary names may swap names, so the
      // marks go the same way: first every one to its temporary name.
      const via = new Map(todo.map((m) => [m.from, m.via]))
      for (const m of r.moved) rekey(m.from, via.get(m.from) ?? m.photo.path)
      for (const m of r.moved) {
        const parked = via.get(m.from)
        if (parked && parked !== m.photo.path) rekey(parked, m.photo.path)
      }
      if (replaced.size > 0) {
        view.setPhotos(view.photos.value.map((p) => replaced.get(p.path) ?? p).sort(bySortKey))
      }
      // A photo of a rename that had to stay under its temporary name is in
      // both lists: the page follows it there, and the notice counts only the
      // photos that reached their new names.
      const failedPaths = new Set(r.failed.map((f) => f.path))
      const moved = r.moved.filter((m) => !failedPaths.has(m.from)).length
      if (r.failed.length > 0) {
        const first = r.failed[0]
        const head = moved > 0 ? `${verb}了 ${moved} 张，` : ''
        view.notify(`${head}${r.failed.length} 张没动：${baseName(first.path)}：${first.error}`, 'error', 8000)
      } else if (!quiet) {
        view.notify(`${verb}了 ${moved} 张`, 'success')
      }
      if (r.moved.length > 0) void syncChanged(r.moved.map((m) => m.photo.path))
      return moved
    } catch (e) {
      view.notify(`${verb}失败：${failureText(e)}`, 'error', 6000)
      return 0
    } finally {
      busy.moving.value = false
    }
  }

  async function moveSelectedTo(folder?: string) {
    if (view.selected.value.size === 0) return
    const chosen = folder ?? (await pickFolder('把选中的照片移到哪个文件夹（要在图库里）'))
    if (!chosen) return
    const target = trimTrailingSeparators(chosen)
    if (!view.folders.value.some((f) => isInsideRoot(target, f.path))) {
      view.notify('只能移到图库里的文件夹。要移到别处，请先把那个文件夹添加进图库。', 'error', 6000)
      return
    }
    const moves: Move[] = []
    for (const path of view.selected.value) {
      const p = view.pathMap.value.get(path)
      if (p && p.folder !== target) moves.push({ from: path, to: joinPath(target, p.fileName) })
    }
    if (moves.length === 0) {
      view.notify('选中的照片已经在这个文件夹里了')
      return
    }
    await movePhotos(moves, '移动')
  }

  return {
    xmpBusy: busy.xmp,
    trashing: busy.trashing,
    moving: busy.moving,
    mergeStates,
    schedule,
    flush,
    retrySaves,
    saveAllMarks,
    rate,
    setFlag,
    toggleFavorite,
    storeScore,
    xmpItem,
    writeXmpForAll,
    setWriteXmp,
    showXmpSummary,
    trashPhotos,
    trashSelected,
    trashRejected,
    movePhotos,
    moveSelectedTo,
  }
}

export type MarksState = ReturnType<typeof createMarksState>
