// Counts over the whole library for the side panel and the toolbar.
import { displayName } from '../bridge/text'
import type { PhotoEntry } from './entries'
import type { MarksView, PageIdentification } from './marks'

export interface CladeCount {
  clade: string
  count: number
  species: { latin: string; cn: string; count: number }[]
}

export interface LibraryStats {
  total: number
  byRating: number[]
  pick: number
  reject: number
  favorites: number
  unreviewed: number
  days: { day: string; count: number }[]
  burstGroups: number
  burstPhotos: number
  burstUnscored: number
  clades: CladeCount[]
  identified: number
  pending: number
  unidentified: number
  unprocessed: number
}

/** The counts a rating, flag or favourite change moves. */
export interface MarkCounts {
  byRating: number[]
  pick: number
  reject: number
  favorites: number
}

export type BurstCounts = Pick<LibraryStats, 'burstGroups' | 'burstPhotos' | 'burstUnscored'>

/** The counts no rating, flag, favourite or sharpness change can move. */
export type ContentStats = Omit<LibraryStats, keyof MarkCounts | keyof BurstCounts | 'unreviewed'>

export type CullingMarks = Pick<MarksView, 'ratings' | 'flags' | 'favorites'>

/** Adds one photo's rating, flag and favourite to the counts (sign 1), or takes them away (sign -1). */
export function tallyMarks(c: MarkCounts, path: string, m: CullingMarks, sign: 1 | -1) {
  const r = m.ratings.get(path) ?? 0
  c.byRating[r >= 1 && r <= 5 ? r : 0] += sign
  const f = m.flags.get(path)
  if (f === 'pick') c.pick += sign
  else if (f === 'reject') c.reject += sign
  if (m.favorites.has(path)) c.favorites += sign
}

export function countMarks(photos: PhotoEntry[], m: CullingMarks): MarkCounts {
  const c: MarkCounts = { byRating: [0, 0, 0, 0, 0, 0], pick: 0, reject: 0, favorites: 0 }
  for (const p of photos) tallyMarks(c, p.path, m, 1)
  return c
}

/** Orders by count, high to low; equal counts keep their first appearance. */
const byCount = <T extends { count: number }>(list: T[]) => list.sort((a, b) => b.count - a.count)

/** The photos per capture day, newest day first: they follow the photo list alone. */
export function dayCounts(photos: PhotoEntry[]): { day: string; count: number }[] {
  const days = new Map<string, number>()
  for (const p of photos) days.set(p.day, (days.get(p.day) ?? 0) + 1)
  return [...days].map(([day, count]) => ({ day, count })).sort((a, b) => (a.day < b.day ? 1 : a.day > b.day ? -1 : 0))
}

export type SpeciesCounts = Pick<LibraryStats, 'clades' | 'identified' | 'pending' | 'unidentified' | 'unprocessed'>

/** The identification counts and the clade tree, over all photos. */
export function speciesCounts(photos: PhotoEntry[], ids: MarksView['ids']): SpeciesCounts {
  let identified = 0
  let pending = 0
  let unidentified = 0
  let unprocessed = 0
  const clades = new Map<string, { clade: string; count: number; species: Map<string, { latin: string; cn: string; count: number }> }>()
  for (const p of photos) {
    const id = ids.get(p.path)
    if (!id) {
      unprocessed++
      continue
    }
    if (id.status === 'pending') pending++
    else if (id.status === 'unidentified') unidentified++
    const s = id.species
    if (!s) continue
    identified++
    const key = s.clade ?? ''
    let c = clades.get(key)
    if (!c) clades.set(key, (c = { clade: key, count: 0, species: new Map() }))
    c.count++
    let sp = c.species.get(s.latin)
    if (!sp) c.species.set(s.latin, (sp = { latin: s.latin, cn: displayName(s), count: 0 }))
    sp.count++
  }
  return {
    clades: byCount([...clades.values()].map((c) => ({ clade: c.clade, count: c.count, species: byCount([...c.species.values()]) }))),
    identified,
    pending,
    unidentified,
    unprocessed,
  }
}

/** One species of one clade in the running count: `first` is the library index of its first photo, whose name it shows. */
interface SpeciesEntry {
  clade: string
  latin: string
  cn: string
  count: number
  first: number
}

/**
 * The identification counts kept photo by photo, like the mark counts: an
 * answer moves the counts of the photos whose entry it changed instead of
 * counting the library again. An entry whose first photo left it is stale
 * until the next read finds its new first photo.
 */
export interface SpeciesTally {
  identified: number
  pending: number
  unidentified: number
  unprocessed: number
  species: Map<string, SpeciesEntry>
  stale: Set<SpeciesEntry>
}

type Species = NonNullable<PageIdentification['species']>
const speciesKey = (s: Species) => `${s.clade ?? ''}\u0000${s.latin}`

/** Counts one photo's status (sign 1) or takes it away (sign -1). */
function tallyStatus(t: SpeciesTally, id: PageIdentification | undefined, sign: 1 | -1) {
  if (!id) t.unprocessed += sign
  else if (id.status === 'pending') t.pending += sign
  else if (id.status === 'unidentified') t.unidentified += sign
}

/** Counts one photo's species, at its library index (sign 1), or takes it away (sign -1). */
function tallyOneSpecies(t: SpeciesTally, index: number, s: Species, sign: 1 | -1) {
  t.identified += sign
  const key = speciesKey(s)
  const entry = t.species.get(key)
  if (sign === 1) {
    if (!entry) t.species.set(key, { clade: s.clade ?? '', latin: s.latin, cn: displayName(s), count: 1, first: index })
    else {
      entry.count++
      // A stale entry's first photo lies after its old one: a photo before that is the first for certain.
      if (index < entry.first) {
        entry.first = index
        entry.cn = displayName(s)
        t.stale.delete(entry)
      }
    }
  } else if (entry) {
    if (--entry.count === 0) {
      t.species.delete(key)
      t.stale.delete(entry)
    } else if (index === entry.first) t.stale.add(entry)
  }
}

/** Moves the running count for one photo, at its library index, whose entry changed from `before` to `after`. */
export function moveSpecies(t: SpeciesTally, index: number, before: PageIdentification | undefined, after: PageIdentification | undefined) {
  tallyStatus(t, before, -1)
  tallyStatus(t, after, 1)
  const b = before?.species
  const a = after?.species
  if (b && a && speciesKey(b) === speciesKey(a)) {
    // The same species again (a new answer, a confirmation, an inherited
    // copy): only the name it shows may change, when it is the first photo.
    const entry = t.species.get(speciesKey(a))
    if (entry && entry.first === index && !t.stale.has(entry)) entry.cn = displayName(a)
    return
  }
  if (b) tallyOneSpecies(t, index, b, -1)
  if (a) tallyOneSpecies(t, index, a, 1)
}

/** The running count of the whole library. */
export function countSpecies(photos: PhotoEntry[], ids: MarksView['ids']): SpeciesTally {
  const t: SpeciesTally = { identified: 0, pending: 0, unidentified: 0, unprocessed: 0, species: new Map(), stale: new Set() }
  photos.forEach((p, i) => {
    const id = ids.get(p.path)
    tallyStatus(t, id, 1)
    if (id?.species) tallyOneSpecies(t, i, id.species, 1)
  })
  return t
}

/** Finds the first photo of every stale entry again, from the earliest old first photo on. */
function refreshStale(t: SpeciesTally, photos: PhotoEntry[], ids: MarksView['ids']) {
  if (t.stale.size === 0) return
  let from = Infinity
  for (const e of t.stale) from = Math.min(from, e.first)
  for (let i = from; i < photos.length && t.stale.size > 0; i++) {
    const s = ids.get(photos[i].path)?.species
    if (!s) continue
    const entry = t.species.get(speciesKey(s))
    if (entry && t.stale.has(entry)) {
      entry.first = i
      entry.cn = displayName(s)
      t.stale.delete(entry)
    }
  }
}

/** The counts and the clade tree of a running count, ordered as `speciesCounts` orders them. */
export function tallyCounts(t: SpeciesTally, photos: PhotoEntry[], ids: MarksView['ids']): SpeciesCounts {
  refreshStale(t, photos, ids)
  const clades = new Map<string, { clade: string; count: number; first: number; species: SpeciesEntry[] }>()
  for (const e of t.species.values()) {
    let c = clades.get(e.clade)
    if (!c) clades.set(e.clade, (c = { clade: e.clade, count: 0, first: e.first, species: [] }))
    c.count += e.count
    c.first = Math.min(c.first, e.first)
    c.species.push(e)
  }
  const order = (a: { count: number; first: number }, b: { count: number; first: number }) => b.count - a.count || a.first - b.first
  return {
    clades: [...clades.values()].sort(order).map((c) => ({
      clade: c.clade,
      count: c.count,
      species: c.species.sort(order).map((e) => ({ latin: e.latin, cn: e.cn, count: e.count })),
    })),
    identified: t.identified,
    pending: t.pending,
    unidentified: t.unidentified,
    unprocessed: t.unprocessed,
  }
}

export function contentStats(photos: PhotoEntry[], m: MarksView): ContentStats {
  return { total: photos.length, days: dayCounts(photos), ...speciesCounts(photos, m.ids) }
}

/** The burst counts worked out photo by photo, as a check on the store's own. */
function burstCountsOver(photos: PhotoEntry[], m: MarksView, sharpness: Map<string, number>): BurstCounts {
  const bursts = new Set<string>()
  let burstPhotos = 0
  let burstUnscored = 0
  for (const p of photos) {
    const b = m.burstInfo.get(p.path)
    if (!b) continue
    bursts.add(b.burst.id)
    burstPhotos++
    if (!sharpness.has(p.path)) burstUnscored++
  }
  return { burstGroups: bursts.size, burstPhotos, burstUnscored }
}

/** The whole set of counts; the mark counts are copied, so later changes to them do not reach it. */
export function joinStats(content: ContentStats, bursts: BurstCounts, marks: MarkCounts): LibraryStats {
  return {
    ...content,
    ...bursts,
    byRating: [...marks.byRating],
    pick: marks.pick,
    reject: marks.reject,
    favorites: marks.favorites,
    unreviewed: content.total - marks.pick - marks.reject,
  }
}

/** Every count over the library, worked out from scratch. */
export function libraryStats(photos: PhotoEntry[], m: MarksView, sharpness: Map<string, number>): LibraryStats {
  return joinStats(contentStats(photos, m), burstCountsOver(photos, m, sharpness), countMarks(photos, m))
}
