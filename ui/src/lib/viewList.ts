// The visible list as a value that a mark change patches instead of
// rebuilding. Building it walks the whole library (tens of milliseconds at
// 100,000 photos); a rating, flag or favourite key changes whether a handful
// of photos pass, so the patch looks only at those photos and their burst
// mates and moves them in or out of the list by binary search.
//
// The patch changes the list in place: a copy of 100,000 references per key
// took about half a millisecond in the web view, and left almost a megabyte
// of garbage whose collection now and then held a key up for several
// milliseconds. Whoever keeps the list across a change copies it.
//
// Invariant: `list` holds exactly what `visiblePhotos` would give for the
// same photos, options and marks, in the same order, and `bytes` and the
// unprocessed counts are sums over it.
import type { Burst } from './bursts'
import { bySortKey, type PhotoEntry } from './entries'
import { filterTest, searchTest, splitFilter, visiblePhotos, type ViewOptions } from './filters'
import type { MarksView } from './marks'

export interface ViewList {
  list: PhotoEntry[]
  /** Sum of `sizeBytes` over the list. */
  bytes: number
  /** Listed photos without an identification in connected folders, and in folders that are not connected. */
  unprocessed: number
  unprocessedOffline: number
}

/** What the list is made of; a change of any of these rebuilds it. */
export interface ViewSource {
  photos: PhotoEntry[]
  options: ViewOptions
  marks: MarksView
  /** The bursts the marks' ranks were made for; a rank change within them is patched. */
  grouping: Burst[]
  /** Whether a path lies in a folder that is not connected. */
  isOffline: (path: string) => boolean
}

function addTo(v: ViewList, p: PhotoEntry, s: ViewSource, sign: 1 | -1, hasId = s.marks.ids.has(p.path)) {
  v.bytes += sign * (p.sizeBytes ?? 0)
  if (!hasId) {
    if (s.isOffline(p.path)) v.unprocessedOffline += sign
    else v.unprocessed += sign
  }
}

export function buildViewList(s: ViewSource): ViewList {
  const v: ViewList = { list: visiblePhotos(s.photos, s.options, s.marks), bytes: 0, unprocessed: 0, unprocessedOffline: 0 }
  for (const p of v.list) addTo(v, p, s, 1)
  return v
}

/** First index in `list` (ascending by `sortKey`) whose key is not below `key`. */
function lowerBound(list: PhotoEntry[], key: string, descending: boolean): number {
  let lo = 0
  let hi = list.length
  while (lo < hi) {
    const mid = (lo + hi) >>> 1
    const k = list[mid].sortKey
    if (descending ? k > key : k < key) lo = mid + 1
    else hi = mid
  }
  return lo
}

/** Where the photo stands in the library list, or -1. Equal sort keys are rare, so their run is scanned. */
export function libraryPosition(photos: PhotoEntry[], p: PhotoEntry): number {
  for (let i = lowerBound(photos, p.sortKey, false); i < photos.length && photos[i].sortKey === p.sortKey; i++) {
    if (photos[i] === p) return i
  }
  return -1
}

/**
 * Where the photo is in a list ordered like the library (or reversed):
 * `found` tells whether it is there, `at` is its index or where it belongs.
 */
export function listPosition(list: PhotoEntry[], p: PhotoEntry, photos: PhotoEntry[], descending: boolean) {
  let at = lowerBound(list, p.sortKey, descending)
  if (at >= list.length || list[at].sortKey !== p.sortKey) return { found: false, at }
  // Photos with the same sort key keep their library order (reversed when descending).
  const mine = libraryPosition(photos, p)
  for (; at < list.length && list[at].sortKey === p.sortKey; at++) {
    if (list[at] === p) return { found: true, at }
    const theirs = libraryPosition(photos, list[at])
    if (descending ? theirs < mine : theirs > mine) break
  }
  return { found: false, at }
}

/** The photos whose place in the list a change of these paths can move: each one and its burst mates. */
function affected(paths: Iterable<string>, byPath: Map<string, PhotoEntry>, m: MarksView): PhotoEntry[] {
  const out = new Set<PhotoEntry>()
  for (const path of paths) {
    const mates = m.burstInfo.get(path)?.burst.paths ?? [path]
    for (const mate of mates) {
      const p = byPath.get(mate)
      if (p) out.add(p)
    }
  }
  return [...out].sort(bySortKey)
}

/** A test of whether one photo belongs in the list, from its own marks and those of its burst mates. */
function membership(s: ViewSource, byPath: Map<string, PhotoEntry>): (p: PhotoEntry) => boolean {
  const o = s.options
  const m = s.marks
  const passesFilter = filterTest(o.filterKey, m)
  const search = searchTest(o.query, m)
  const passes = (p: PhotoEntry) =>
    passesFilter(p) && (o.minRating === 0 || (m.ratings.get(p.path) ?? 0) >= o.minRating) && (search === null || search(p))
  if (!o.collapseBursts || splitFilter(o.filterKey)[0] === 'burst') return passes
  // A collapsed burst shows its cover when it passes, else its first member
  // that passes in the list's order.
  return (p) => {
    if (!passes(p)) return false
    const b = m.burstInfo.get(p.path)
    if (!b) return true
    const cover = byPath.get(b.cover)
    if (cover && passes(cover)) return cover === p
    const members = o.sortDescending ? [...b.burst.paths].reverse() : b.burst.paths
    for (const path of members) {
      const q = byPath.get(path)
      if (q && passes(q)) return q === p
    }
    return false
  }
}

/**
 * Patches the list in place after the marks of `paths` changed (already
 * written into `s.marks`), and tells whether anything listed or counted
 * changed. `hadId` tells, for photos whose identification entry may have come
 * or gone, whether they had one before; their unprocessed counts follow.
 */
export function patchViewList(
  v: ViewList,
  s: ViewSource,
  byPath: Map<string, PhotoEntry>,
  paths: Iterable<string>,
  hadId: Map<string, boolean> = new Map(),
): boolean {
  const belongs = membership(s, byPath)
  const descending = s.options.sortDescending
  let changed = false
  for (const p of affected(paths, byPath, s.marks)) {
    const { found, at } = listPosition(v.list, p, s.photos, descending)
    const wanted = belongs(p)
    const had = hadId.get(p.path) ?? s.marks.ids.has(p.path)
    const has = s.marks.ids.has(p.path)
    if (found === wanted && (!found || had === has)) continue
    changed = true
    if (found === wanted) {
      addTo(v, p, s, -1, had)
      addTo(v, p, s, 1, has)
      continue
    }
    if (wanted) v.list.splice(at, 0, p)
    else v.list.splice(at, 1)
    addTo(v, p, s, wanted ? 1 : -1, wanted ? has : had)
  }
  return changed
}

/**
 * Whether a list built from `a` can be patched to stand for `b`: the same
 * photos, options, grouping and marks maps, with only entries of the culling
 * maps or sharpness ranks changed in between.
 */
export function sameViewSource(a: ViewSource, b: ViewSource): boolean {
  const o = a.options
  const p = b.options
  return (
    a.photos === b.photos &&
    o.filterKey === p.filterKey &&
    o.minRating === p.minRating &&
    o.query === p.query &&
    o.sortDescending === p.sortDescending &&
    o.collapseBursts === p.collapseBursts &&
    a.marks.ratings === b.marks.ratings &&
    a.marks.flags === b.marks.flags &&
    a.marks.favorites === b.marks.favorites &&
    a.marks.ids === b.marks.ids &&
    a.grouping === b.grouping &&
    a.isOffline === b.isOffline
  )
}
