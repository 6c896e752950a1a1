// The library as the page models it: folders, photos, the marks maps, the
// current view, the selection and the notices.
import { computed, ref, shallowReactive, shallowRef, toRaw, toRef } from 'vue'
import { isInsideRoot } from '../bridge/paths'
import { grouped } from '../bridge/text'
import type { Flag, FolderInfo, Identification, Photo } from '../bridge/types'
import { burstCounts, burstLinks, groupBursts, rankBursts, rerankBursts, type Burst } from '../lib/bursts'
import { bySortKey, toEntry, type PhotoEntry } from '../lib/entries'
import { splitFilter } from '../lib/filters'
import { deriveIds, reinherit } from '../lib/species'
import { folderTree as buildFolderTree } from '../lib/folderTree'
import type { MarksView, PageIdentification } from '../lib/marks'
import { countMarks, countSpecies, dayCounts, joinStats, moveSpecies, tallyCounts, tallyMarks, type CullingMarks, type LibraryStats, type MarkCounts, type SpeciesTally } from '../lib/stats'
import { buildViewList, libraryPosition, listPosition, patchViewList, sameViewSource, type ViewList, type ViewSource } from '../lib/viewList'
import type { PrefsState } from './prefsState'

export type Rail = 'library' | 'species' | 'calendar' | 'checklist'
export type ToastType = 'info' | 'success' | 'error'
export interface Toast {
  id: number
  text: string
  type: ToastType
}

/** How long a failure's notice stays on screen. */
export const ERROR_NOTICE_MS = 6000

/** Element by element: a list of counts that did not change keeps its place in the counts. */
const sameNumbers = (a: number[], b: number[]) => a.length === b.length && a.every((n, i) => n === b[i])

export function createViewState(prefs: PrefsState) {
  const folders = ref<FolderInfo[]>([])
  // The list is replaced as a whole and its records are never changed in
  // place, so it is kept shallow: 100,000 records are not made reactive.
  const photos = shallowRef<PhotoEntry[]>([])
  const ready = ref(false)
  const checking = ref(false)
  const scanning = ref(false)
  const error = ref<string | null>(null)
  const rail = ref<Rail>('library')
  const leftOpen = ref(true)
  const rightOpen = ref(true)
  const viewerOpen = ref(false)
  const settingsOpen = ref(false)
  const exportOpen = ref(false)
  const renameOpen = ref(false)
  const filterKey = ref('all')
  const minRating = ref(0)
  const query = ref('')
  const sortDescending = ref(false)
  const gridCols = ref(1)
  const compareCols = ref(2)
  const selected = ref(new Set<string>())
  const focus = ref<string | null>(null)
  const compare = ref<{ paths: string[]; active: number }>({ paths: [], active: 0 })
  const toasts = ref<Toast[]>([])
  let anchor: string | null = null
  let toastCounter = 0

  const ratings = ref(new Map<string, number>())
  const flags = ref(new Map<string, Flag>())
  const favorites = ref(new Set<string>())
  const identifications = ref(new Map<string, Identification>())
  const sharpness = ref(new Map<string, number>())
  const openedBurst = ref<Burst | null>(null)
  let filterBeforeBurst = 'all'
  // Whole-library views (counts, the visible list) read the marks maps raw
  // and depend on these counters instead: tracking every key of 100,000
  // photos made each key press cost the better part of a second. Every change
  // of a mark made in place goes through changeCulling (ratings, flags,
  // favourites) or calls marksChanged (any mark).
  const marksVersion = ref(0)
  const otherMarksVersion = ref(0)
  // The rating, flag and favourite counts are moved by each change, photo by
  // photo: counting them over the library took about a fifth of a second per
  // key at 100,000 photos. They are counted afresh only when the photo list
  // or a whole marks map is replaced, or after marksChanged.
  type Tally = { photos: PhotoEntry[]; marks: CullingMarks; counts: MarkCounts }
  let tally: Tally | null = null
  // The identification counts are moved the same way by each answer: counting
  // the species over the library took about 30 ms per answer at 100,000
  // photos. They are counted afresh when the photo list or the derived
  // identifications are replaced.
  type SpeciesCount = { photos: PhotoEntry[]; ids: Map<string, PageIdentification>; counts: SpeciesTally }
  let speciesTally: SpeciesCount | null = null
  // The visible list is patched the same way: a culling change names its
  // photos here and the next read of the list moves only them in or out.
  let viewList: { source: ViewSource; value: ViewList } | null = null
  const changedMarks = new Set<string>()
  // Photos whose identification entry may have come or gone since the last
  // read of the list, with whether they had one before.
  const changedIds = new Map<string, boolean>()
  const marksChanged = () => {
    tally = null
    speciesTally = null
    viewList = null
    changedMarks.clear()
    changedIds.clear()
    marksVersion.value++
    otherMarksVersion.value++
  }

  const pathMap = computed(() => new Map(photos.value.map((p) => [p.path, p])))
  // Bursts depend on the photos and the gap only, so no mark regroups them.
  // Their ranks depend on the sharpness scores, read raw and ranked afresh
  // after marksChanged. The map is shallowly reactive, each path on its own: a
  // score that arrives through changeScores ranks only its burst again, in
  // place, and only the views that read those members follow. Whole-library
  // derivations read it raw.
  const links = computed(() => burstLinks(photos.value))
  const bursts = computed(() => groupBursts(photos.value, prefs.burstGap.value, links.value))
  const scoresVersion = ref(0)
  const burstInfo = computed(() => {
    void otherMarksVersion.value
    return shallowReactive(rankBursts(bursts.value, toRaw(sharpness.value)))
  })
  // Every photo's own identification and those burst members inherit from
  // their nearest identified mate; derived, never stored. Like the ranks, it
  // is derived afresh when the grouping or a whole map changes, and an answer
  // that arrives through changeIds derives only its burst again, in place.
  const idsVersion = ref(0)
  const ids = computed(() => {
    void otherMarksVersion.value
    return shallowReactive(deriveIds(bursts.value, toRaw(identifications.value)) as Map<string, PageIdentification>)
  })
  const marksView = (): MarksView => ({
    ratings: toRaw(ratings.value),
    flags: toRaw(flags.value),
    favorites: toRaw(favorites.value),
    ids: toRaw(ids.value),
    burstInfo: toRaw(burstInfo.value),
  })
  // A new test whenever a folder goes or comes back, so the visible list's
  // sums over unconnected folders are counted again then.
  const offlineTest = computed(() => {
    const roots = folders.value.filter((f) => f.missing).map((f) => f.path)
    return roots.length === 0 ? () => false : (path: string) => roots.some((root) => isInsideRoot(path, root))
  })
  const isOffline = (path: string) => offlineTest.value(path)

  /**
   * The visible list with its sums. It is rebuilt when the photos, the view
   * options, the grouping or a whole marks map changed, and patched with the
   * photos named since the last read when only their culling marks or
   * sharpness scores changed. A patch changes the list in place and gives a
   * new object with the sums, so that whatever read the list follows it.
   */
  const view = computed((): ViewList => {
    void marksVersion.value
    const source: ViewSource = {
      photos: photos.value,
      options: {
        filterKey: filterKey.value,
        minRating: minRating.value,
        query: query.value,
        sortDescending: sortDescending.value,
        collapseBursts: prefs.collapseBursts.value,
      },
      marks: marksView(),
      grouping: bursts.value,
      isOffline: offlineTest.value,
    }
    const last = viewList
    let value: ViewList
    if (last && sameViewSource(last.source, source)) {
      const changed = patchViewList(last.value, source, pathMap.value, changedMarks, changedIds)
      value = changed ? { ...last.value } : last.value
    } else value = buildViewList(source)
    changedMarks.clear()
    changedIds.clear()
    viewList = { source, value }
    return value
  })
  // The list itself: the same array from patch to patch, so a computed over
  // it would never tell a change. Reading it goes through the view, which
  // every patch replaces, so every reader is run again after one.
  const visible = toRef(() => view.value.list)
  /** The tally of the current photo list and marks maps, counted afresh when either was replaced. */
  function currentTally(): Tally {
    const list = photos.value
    const m: CullingMarks = { ratings: toRaw(ratings.value), flags: toRaw(flags.value), favorites: toRaw(favorites.value) }
    const t = tally
    if (t && t.photos === list && t.marks.ratings === m.ratings && t.marks.flags === m.flags && t.marks.favorites === m.favorites) {
      return t
    }
    tally = { photos: list, marks: m, counts: countMarks(list, m) }
    return tally
  }

  /** The running identification counts of the current photo list and derived identifications. */
  function currentSpeciesTally(): SpeciesCount {
    const list = photos.value
    const derived = toRaw(ids.value)
    const t = speciesTally
    if (t && t.photos === list && t.ids === derived) return t
    speciesTally = { photos: list, ids: derived, counts: countSpecies(list, derived) }
    return speciesTally
  }

  /**
   * Changes ratings, flags or favourites of the given photos in place through
   * `change`, moving the counts by each photo's marks before and after.
   */
  function changeCulling(paths: string[], change: () => void) {
    const place = currentInView()
    const { counts, marks: m } = currentTally()
    const inLibrary = pathMap.value
    // A photo named twice is still one photo: it is taken away and added back once.
    const counted = [...new Set(paths)].filter((p) => inLibrary.has(p))
    for (const p of counted) tallyMarks(counts, p, m, -1)
    change()
    for (const p of counted) {
      tallyMarks(counts, p, m, 1)
      changedMarks.add(p)
    }
    marksVersion.value++
    if (place) keepPlace(place)
  }

  /** The current photo when it is in the view and no compare view holds the focus, else null. */
  function currentInView(): PhotoEntry | null {
    const path = focus.value
    if (!path || compareOpen.value) return null
    return visiblePosition(path) >= 0 ? (pathMap.value.get(path) ?? null) : null
  }

  /**
   * After a mark sent the current photo out of the view, the photo that took
   * its place becomes current and the selection: the next one still visible
   * after it, else the nearest before it, as after trashing. The next key
   * then marks a photo the user sees, and the viewer stays open on it. With
   * nothing left in the view the selection empties. Reading the list here
   * patches it now instead of in the render that follows.
   */
  function keepPlace(was: PhotoEntry) {
    const list = visible.value
    const { found, at } = listPosition(list, was, photos.value, sortDescending.value)
    if (found) return
    const next = list[at] ?? list[at - 1]
    if (next) select(next.path)
    else clearSelection()
  }

  /**
   * Changes sharpness scores of the given photos in place through `change`:
   * their bursts are ranked again and the visible list patched, since a new
   * cover changes what a collapsed burst shows.
   */
  function changeScores(paths: string[], change: () => void) {
    change()
    rerankBursts(burstInfo.value, paths, toRaw(sharpness.value))
    for (const p of paths) changedMarks.add(p)
    scoresVersion.value++
    marksVersion.value++
  }

  /**
   * Changes own identifications of the given photos in place through
   * `change`: the inheritance of their bursts is derived again and the
   * visible list patched for them and their mates.
   */
  function changeIds(paths: string[], change: () => void) {
    change()
    const info = toRaw(burstInfo.value)
    const counted = currentSpeciesTally()
    const derived = toRaw(ids.value)
    const had = reinherit(ids.value, paths, (p) => info.get(p)?.burst, toRaw(identifications.value))
    for (const [p, before] of had) {
      changedMarks.add(p)
      if (!changedIds.has(p)) changedIds.set(p, before !== undefined)
      const entry = pathMap.value.get(p)
      if (entry) moveSpecies(counted.counts, libraryPosition(photos.value, entry), before, derived.get(p))
    }
    idsVersion.value++
    marksVersion.value++
  }

  /** The index of a path in `visible`, or -1, found by binary search on the library order. */
  function visiblePosition(path: string): number {
    const entry = pathMap.value.get(path)
    if (!entry) return -1
    const { found, at } = listPosition(visible.value, entry, photos.value, sortDescending.value)
    return found ? at : -1
  }
  const visibleBytes = computed(() => view.value.bytes)
  const visibleUnprocessed = computed(() => view.value.unprocessed)
  const visibleUnprocessedOffline = computed(() => view.value.unprocessedOffline)
  const hasLibrary = computed(() => folders.value.length > 0)
  const focused = computed(() => (focus.value ? (pathMap.value.get(focus.value) ?? null) : null))
  const focusIndex = computed(() => (focus.value ? visiblePosition(focus.value) : -1))
  const compareOpen = computed(() => compare.value.paths.length >= 2)
  const compareActive = computed(() => compare.value.paths[compare.value.active] ?? null)
  const folderTree = computed(() => buildFolderTree(folders.value, photos.value.map((p) => p.folder)))
  // The days follow the photo list alone; an answer counts only the species again.
  const days = computed(() => dayCounts(photos.value))
  const otherStats = computed(() => {
    void otherMarksVersion.value
    void idsVersion.value
    const { photos: list, ids: derived, counts } = currentSpeciesTally()
    return { total: list.length, days: days.value, ...tallyCounts(counts, list, derived) }
  })
  const burstStats = computed(() => {
    void otherMarksVersion.value
    void scoresVersion.value
    return burstCounts(bursts.value, toRaw(sharpness.value))
  })
  // The counts as one object whose members change one by one: a rating key
  // moves two counts, and a view that reads only the burst or species counts
  // is not rendered again for it. Joining is cheap; the members are copied
  // into the object the views read whenever the join is read afresh.
  const joinedStats = computed(() => {
    void marksVersion.value
    return joinStats(otherStats.value, burstStats.value, currentTally().counts)
  })
  const statsView = shallowReactive({} as LibraryStats)
  const stats = computed(() => {
    const next = joinedStats.value
    const shown = toRaw(statsView) as unknown as Record<string, unknown>
    for (const [key, value] of Object.entries(next)) {
      const same = Array.isArray(value) && Array.isArray(shown[key])
        ? sameNumbers(value as number[], shown[key] as number[])
        : Object.is(value, shown[key])
      if (!same) (statsView as unknown as Record<string, unknown>)[key] = value
    }
    return statsView as LibraryStats
  })

  function notify(text: string, type: ToastType = 'info', ms = 3500) {
    const id = ++toastCounter
    toasts.value.push({ id, text, type })
    setTimeout(() => dismiss(id), ms)
  }

  /**
   * Tells the user of a failure: it becomes `error` and is shown as an error
   * notice, every time, also when the same words were told before. A notice
   * of the same words still on screen gives way to the new one, so that a
   * failure repeated quickly is told anew without a stack of copies.
   */
  function reportError(text: string) {
    error.value = text
    toasts.value = toasts.value.filter((t) => t.type !== 'error' || t.text !== text)
    notify(text, 'error', ERROR_NOTICE_MS)
  }

  function dismiss(id: number) {
    toasts.value = toasts.value.filter((t) => t.id !== id)
  }

  /**
   * Drops the paths in folders that are not connected, saying so when any
   * were dropped; the verb names the operation.
   */
  function dropOffline(paths: string[], verb: string): string[] {
    const online = paths.filter((p) => !isOffline(p))
    const dropped = paths.length - online.length
    if (dropped > 0) {
      notify(
        online.length === 0
          ? `没法${verb}：照片所在的文件夹没有连接`
          : `有 ${grouped(dropped)} 张照片所在的文件夹没有连接，${verb}时跳过了`,
        'info',
        6000,
      )
    }
    return online
  }

  function pruneSelection() {
    const map = pathMap.value
    const kept = [...selected.value].filter((p) => map.has(p))
    if (kept.length !== selected.value.size) selected.value = new Set(kept)
    if (focus.value && !map.has(focus.value)) focus.value = null
    if (anchor && !map.has(anchor)) anchor = null
    if (!focus.value) viewerOpen.value = false
    const c = compare.value
    const remaining = c.paths.filter((p) => map.has(p))
    if (remaining.length !== c.paths.length) {
      if (remaining.length < 2) compare.value = { paths: [], active: 0 }
      else {
        const active = Math.max(0, remaining.indexOf(c.paths[c.active]))
        compare.value = { paths: remaining, active }
        focus.value = remaining[active]
      }
    }
  }

  function setPhotos(list: PhotoEntry[]) {
    photos.value = list
    pruneSelection()
  }

  /** Replaces the photos inside a folder with the given ones. */
  function replaceFolderPhotos(root: string, given: Photo[]) {
    const kept = photos.value.filter((p) => !isInsideRoot(p.folder, root))
    setPhotos(kept.concat(given.map(toEntry)).sort(bySortKey))
  }

  function clearSelection() {
    selected.value = new Set()
    focus.value = null
    anchor = null
    viewerOpen.value = false
    compare.value = { paths: [], active: 0 }
  }

  function setFilter(key: string) {
    viewerOpen.value = false
    compare.value = { paths: [], active: 0 }
    // An opened burst is the one whose filter is active: choosing any other
    // filter closes it, so its badges, its menu rows and the way back work
    // again, and a later change of the gap leaves the chosen filter alone.
    const opened = openedBurst.value
    if (opened && key !== `burst:${opened.id}`) openedBurst.value = null
    if (key !== filterKey.value) {
      filterKey.value = key
      clearSelection()
    }
  }

  function showSpecies(latin: string) {
    rail.value = 'species'
    setFilter(`species:${latin}`)
  }

  function select(path: string, opts: { range?: boolean; toggle?: boolean } = {}) {
    const a = opts.range && anchor ? visiblePosition(anchor) : -1
    const b = a >= 0 ? visiblePosition(path) : -1
    if (a >= 0 && b >= 0) {
      const [lo, hi] = a <= b ? [a, b] : [b, a]
      selected.value = new Set(visible.value.slice(lo, hi + 1).map((p) => p.path))
      focus.value = path
      return
    }
    if (opts.toggle) {
      const next = new Set(selected.value)
      if (next.has(path)) next.delete(path)
      else next.add(path)
      selected.value = next
    } else {
      selected.value = new Set([path])
    }
    focus.value = path
    anchor = path
  }

  /**
   * A secondary click on a photo, before its menu opens: outside the
   * selection the photo is selected alone, as by a plain click; inside it the
   * selection stays and the photo becomes the current one, so that the menu's
   * rows for one photo act on the photo the pointer is on. The anchor stays,
   * and a range extended from the keyboard still starts where it started.
   */
  function selectForMenu(path: string) {
    if (selected.value.has(path)) focus.value = path
    else select(path)
  }

  /**
   * Selects exactly `paths`; the focus stays when it is among them, else it
   * goes to the first of them on screen (or the first given).
   */
  function selectOnly(paths: string[]) {
    if (paths.length === 0) return
    const chosen = new Set(paths)
    selected.value = chosen
    if (!focus.value || !chosen.has(focus.value)) focus.value = visible.value.find((p) => chosen.has(p.path))?.path ?? paths[0]
    anchor = focus.value
  }

  function moveFocus(delta: number, range = false) {
    const list = visible.value
    if (list.length === 0) return
    const target = focusIndex.value < 0 && !focus.value ? 0 : Math.min(list.length - 1, Math.max(0, focusIndex.value + delta))
    select(list[target].path, { range })
  }

  function selectAll() {
    const next = new Set(selected.value)
    for (const p of visible.value) next.add(p.path)
    selected.value = next
  }

  function invertSelection() {
    const next = new Set(selected.value)
    for (const p of visible.value) {
      if (next.has(p.path)) next.delete(p.path)
      else next.add(p.path)
    }
    selected.value = next
    if (focus.value && !next.has(focus.value)) focus.value = null
  }

  function openViewer(path?: string) {
    compare.value = { paths: [], active: 0 }
    if (path) select(path)
    else if (!focus.value && visible.value.length > 0) select(visible.value[0].path)
    if (focus.value) viewerOpen.value = true
  }

  function closeViewer() {
    viewerOpen.value = false
  }

  /** Four members of a burst: the sharpest when all are scored, else a window around the photo. */
  function burstCompareSet(path: string, burst: Burst): string[] {
    const members = burst.paths
    const scores = sharpness.value
    if (members.every((p) => scores.has(p))) {
      const sharpest = [...members].sort((a, b) => (scores.get(b) as number) - (scores.get(a) as number)).slice(0, 4)
      if (!sharpest.includes(path)) sharpest[sharpest.length - 1] = path
      return members.filter((p) => sharpest.includes(p))
    }
    const i = members.indexOf(path)
    const start = Math.max(0, Math.min(i - 1, members.length - 4))
    return members.slice(start, start + 4)
  }

  function openCompare() {
    const candidates = visible.value.filter((p) => selected.value.has(p.path)).map((p) => p.path)
    let paths: string[]
    if (candidates.length >= 2) {
      paths = candidates.slice(0, 4)
      if (candidates.length > 4) notify('最多同时对比 4 张，这次对比的是选中的前 4 张', 'info', 5000)
    } else {
      const photo = candidates[0] ?? focus.value
      const info = photo ? burstInfo.value.get(photo) : undefined
      if (!photo || !info) {
        notify('先选中 2–4 张照片再对比；或者选中一张连拍照片，对比它那一组里最清晰的几张', 'info', 6000)
        return
      }
      paths = burstCompareSet(photo, info.burst)
    }
    viewerOpen.value = false
    const active = Math.max(0, focus.value ? paths.indexOf(focus.value) : 0)
    compare.value = { paths, active }
    focus.value = paths[active]
  }

  function closeCompare() {
    compare.value = { paths: [], active: 0 }
  }

  function setCompareActive(i: number) {
    const paths = compare.value.paths
    if (i < 0 || i >= paths.length) return
    compare.value = { paths, active: i }
    focus.value = paths[i]
  }

  function removeFromCompare(path: string) {
    const { paths, active } = compare.value
    const rest = paths.filter((p) => p !== path)
    if (rest.length < 2) {
      closeCompare()
      return
    }
    const activePath = paths[active]
    const next = activePath === path ? Math.min(active, rest.length - 1) : rest.indexOf(activePath)
    compare.value = { paths: rest, active: next }
    focus.value = rest[next]
  }

  function openExport() {
    if (photos.value.length === 0) notify('图库里还没有照片')
    else exportOpen.value = true
  }

  function openRename() {
    if (selected.value.size === 0) notify('先选中要改名的照片')
    else renameOpen.value = true
  }

  function openBurst(id: string) {
    const burst = bursts.value.find((b) => b.id === id)
    if (!burst) return
    if (splitFilter(filterKey.value)[0] !== 'burst') filterBeforeBurst = filterKey.value
    openedBurst.value = burst
    setFilter(`burst:${id}`)
    clearSelection()
    select(burstInfo.value.get(id)?.cover ?? id)
  }

  function closeBurst() {
    const closed = openedBurst.value
    openedBurst.value = null
    setFilter(filterBeforeBurst)
    clearSelection()
    const cover = closed ? burstInfo.value.get(closed.id)?.cover : undefined
    if (cover && visiblePosition(cover) >= 0) select(cover)
  }

  /** After the grouping changed: an opened burst that no longer exists is left. */
  function leaveVanishedBurst() {
    const opened = openedBurst.value
    if (!opened) return
    const still = bursts.value.find((b) => b.id === opened.id)
    if (still) openedBurst.value = still
    else {
      openedBurst.value = null
      setFilter(filterBeforeBurst)
      clearSelection()
    }
  }

  function toggleCollapse() {
    prefs.collapseBursts.value = !prefs.collapseBursts.value
    clearSelection()
    prefs.savePrefs()
  }

  /** Re-keys the anchor after a move. */
  function moveAnchor(from: string, to: string) {
    if (anchor === from) anchor = to
  }

  return {
    folders,
    photos,
    ready,
    checking,
    scanning,
    error,
    rail,
    leftOpen,
    rightOpen,
    viewerOpen,
    settingsOpen,
    exportOpen,
    renameOpen,
    filterKey,
    minRating,
    query,
    sortDescending,
    gridCols,
    compareCols,
    selected,
    focus,
    compare,
    toasts,
    // Whole-library derivations outside this module follow the marks through these.
    marksVersion,
    otherMarksVersion,
    ratings,
    flags,
    favorites,
    identifications,
    sharpness,
    marksChanged,
    changeCulling,
    changeScores,
    changeIds,
    openedBurst,
    pathMap,
    bursts,
    burstInfo,
    ids,
    visible,
    visiblePosition,
    visibleBytes,
    visibleUnprocessed,
    visibleUnprocessedOffline,
    hasLibrary,
    focused,
    focusIndex,
    compareOpen,
    compareActive,
    folderTree,
    stats,
    notify,
    reportError,
    dismiss,
    isOffline,
    dropOffline,
    pruneSelection,
    setPhotos,
    replaceFolderPhotos,
    clearSelection,
    setFilter,
    showSpecies,
    select,
    selectForMenu,
    selectOnly,
    moveFocus,
    selectAll,
    invertSelection,
    openViewer,
    closeViewer,
    openCompare,
    closeCompare,
    setCompareActive,
    removeFromCompare,
    openExport,
    openRename,
    openBurst,
    closeBurst,
    leaveVanishedBurst,
    toggleCollapse,
    moveAnchor,
  }
}

export type ViewState = ReturnType<typeof createViewState>
