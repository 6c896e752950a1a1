// The view of the library: which photos pass the filter, the minimum rating
// and the search, in which order.
import { isInsideRoot } from '../bridge/paths'
import { collapseBursts } from './bursts'
import type { PhotoEntry } from './entries'
import type { MarksView } from './marks'

export function splitFilter(key: string): [string, string] {
  const i = key.indexOf(':')
  return i < 0 ? [key, ''] : [key.slice(0, i), key.slice(i + 1)]
}

/** A test per filter kind; any unknown word shows everything. */
export function filterTest(key: string, m: MarksView): (p: PhotoEntry) => boolean {
  const [kind, arg] = splitFilter(key)
  const species = (p: PhotoEntry) => m.ids.get(p.path)?.species ?? null
  switch (kind) {
    case 'favorite':
      return (p) => m.favorites.has(p.path)
    case 'rating': {
      const n = Number(arg)
      return (p) => (m.ratings.get(p.path) ?? 0) === n
    }
    case 'pick':
    case 'reject':
      return (p) => m.flags.get(p.path) === kind
    case 'unreviewed':
      return (p) => !m.flags.has(p.path)
    case 'day':
      return (p) => p.day === arg
    case 'folder':
      return (p) => isInsideRoot(p.folder, arg)
    case 'inburst':
      return (p) => m.burstInfo.has(p.path)
    case 'burst':
      return (p) => m.burstInfo.get(p.path)?.burst.id === arg
    case 'identified':
      return (p) => species(p) !== null
    case 'clade':
      return (p) => species(p)?.clade === arg
    case 'species':
      return (p) => species(p)?.latin === arg
    case 'pending':
    case 'unidentified':
      return (p) => m.ids.get(p.path)?.status === kind
    case 'unprocessed':
      return (p) => !m.ids.has(p.path)
    default:
      return () => true
  }
}

export function searchTest(query: string, m: MarksView): ((p: PhotoEntry) => boolean) | null {
  const q = query.trim().toLowerCase()
  if (q === '') return null
  return (p) => {
    if (p.fileName.toLowerCase().includes(q)) return true
    const s = m.ids.get(p.path)?.species
    return !!s && ((s.cn ?? '').includes(q) || (s.latin ?? '').toLowerCase().includes(q))
  }
}

export interface ViewOptions {
  filterKey: string
  minRating: number
  query: string
  sortDescending: boolean
  collapseBursts: boolean
}

export function visiblePhotos(photos: PhotoEntry[], v: ViewOptions, m: MarksView): PhotoEntry[] {
  const passes = filterTest(v.filterKey, m)
  const search = searchTest(v.query, m)
  let out = photos.filter(
    (p) =>
      passes(p) &&
      (v.minRating === 0 || (m.ratings.get(p.path) ?? 0) >= v.minRating) &&
      (search === null || search(p)),
  )
  if (v.sortDescending) out.reverse()
  if (v.collapseBursts && splitFilter(v.filterKey)[0] !== 'burst') out = collapseBursts(out, m.burstInfo)
  return out
}
