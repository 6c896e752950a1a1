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

/** Orders by count, high to low; equal counts keep their first appearance. */
const byCount = <T extends { count: number }>(list: T[]) => list.sort((a, b) => b.count - a.count)

export function libraryStats(
  photos: PhotoEntry[],
  m: MarksView,
  sharpness: Map<string, number>,
): LibraryStats {
  const byRating = [0, 0, 0, 0, 0, 0]
  let pick = 0
  let reject = 0
  let favorites = 0
  let identified = 0
  let pending = 0
  let unidentified = 0
  let unprocessed = 0
  const days = new Map<string, number>()
  const bursts = new Set<string>()
  let burstPhotos = 0
  let burstUnscored = 0
  const clades = new Map<string, { clade: string; count: number; species: Map<string, { latin: string; cn: string; count: number }> }>()
  for (const p of photos) {
    const r = m.ratings.get(p.path) ?? 0
    byRating[r >= 1 && r <= 5 ? r : 0]++
    const f = m.flags.get(p.path)
    if (f === 'pick') pick++
    else if (f === 'reject') reject++
    if (m.favorites.has(p.path)) favorites++
    days.set(p.day, (days.get(p.day) ?? 0) + 1)
    const b = m.burstInfo.get(p.path)
    if (b) {
      bursts.add(b.burst.id)
      burstPhotos++
      if (!sharpness.has(p.path)) burstUnscored++
    }
    const id = m.ids.get(p.path)
    if (!id) unprocessed++
    else {
      if (id.status === 'pending') pending++
      if (id.status === 'unidentified') unidentified++
      const s = id.species
      if (s) {
        identified++
        const key = s.clade ?? ''
        let c = clades.get(key)
        if (!c) clades.set(key, (c = { clade: key, count: 0, species: new Map() }))
        c.count++
        let sp = c.species.get(s.latin)
        if (!sp) c.species.set(s.latin, (sp = { latin: s.latin, cn: displayName(s), count: 0 }))
        sp.count++
      }
    }
  }
  return {
    total: photos.length,
    byRating,
    pick,
    reject,
    favorites,
    unreviewed: photos.length - pick - reject,
    days: [...days].map(([day, count]) => ({ day, count })).sort((a, b) => (a.day < b.day ? 1 : a.day > b.day ? -1 : 0)),
    burstGroups: bursts.size,
    burstPhotos,
    burstUnscored,
    clades: byCount([...clades.values()].map((c) => ({ clade: c.clade, count: c.count, species: byCount([...c.species.values()]) }))),
    identified,
    pending,
    unidentified,
    unprocessed,
  }
}
