// Counts over the whole library for the side panel and the toolbar.
import { displayName } from '../bridge/text'
import type { PhotoEntry } from './entries'
import type { MarksView } from './marks'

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
