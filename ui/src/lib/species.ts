// Species identification as the page reads it: the names the service sends
// are normalised, an answer becomes an identification, and burst members
// without one of their own show the species of their nearest identified mate.
import type { Identification, RecognitionResult, SpeciesCandidate } from '../bridge/types'
import type { Burst } from './bursts'
import type { PageIdentification } from './marks'

/** The score of the first candidate at and above which an answer without a rank level is taken. */
export const DECISION_THRESHOLD = 0.8

/** "PICA  PICA" becomes "Pica pica". */
export function normalizeLatin(text: string): string {
  const words = (text ?? '').trim().split(/\s+/).filter((w) => w !== '')
  if (words.length === 0) return ''
  const [first, ...rest] = words.map((w) => w.toLowerCase())
  return [first.charAt(0).toUpperCase() + first.slice(1), ...rest].join(' ')
}

const CLADE_WORDS: Record<string, string> = {
  insect: '昆虫',
  insects: '昆虫',
  insecta: '昆虫',
  bird: '鸟类',
  birds: '鸟类',
  aves: '鸟类',
  mammal: '哺乳动物',
  mammals: '哺乳动物',
  mammalia: '哺乳动物',
  plant: '植物',
  plants: '植物',
  plantae: '植物',
  fungus: '真菌',
  fungi: '真菌',
}

/** English group words become the Chinese group names; any other text stays as trimmed. */
export function normalizeClade(text: string | null | undefined): string {
  const t = (text ?? '').trim()
  return Object.hasOwn(CLADE_WORDS, t.toLowerCase()) ? CLADE_WORDS[t.toLowerCase()] : t
}

/** The same object when nothing changes, so stored results are not copied for nothing. */
export function normalizeCandidate<T extends { latin?: string; clade?: string }>(c: T): T {
  const latin = normalizeLatin(c.latin ?? '')
  const clade = normalizeClade(c.clade)
  if (latin === c.latin && clade === (c.clade ?? '')) return c
  return { ...c, latin, clade }
}

export function normalizeResult(r: RecognitionResult): RecognitionResult {
  const top = Array.isArray(r.top) ? r.top.map(normalizeCandidate) : r.top
  const genus = r.genus as { latin?: string } | null | undefined
  const out: RecognitionResult = { ...r, top }
  if (genus && typeof genus === 'object') out.genus = { ...genus, latin: normalizeLatin(genus.latin ?? '') }
  return out
}

/** An identification read from the database, with its names normalised. */
export function normalizeIdentification(id: Identification): Identification {
  return {
    ...id,
    result: id.result && typeof id.result === 'object' ? normalizeResult(id.result) : id.result,
    species: id.species ? normalizeCandidate(id.species) : (id.species ?? null),
  }
}

/** The identification an answer of the service gives a photo. */
export function answerIdentification(answer: RecognitionResult): Identification {
  const result = normalizeResult(answer)
  const top = (result.top ?? []) as SpeciesCandidate[]
  const first = top[0]
  if (result.abstain === true || !first) return { result, status: 'unidentified', species: null }
  const level = result.rankLevel
  const decided = level === undefined || level === null ? (first.score ?? 0) >= DECISION_THRESHOLD : level === 'species'
  return decided ? { result, status: 'ai', species: first } : { result, status: 'pending', species: null }
}

/**
 * Writes into `ids` the entries of one burst's members: each member's own
 * identification, or for a member without one the identification of the
 * nearest member whose own has a species (the earlier of two equally near),
 * marked with `from`. A member with neither has no entry. An inherited entry
 * that would not change is kept as it is, so views of that photo stay put.
 * Answers whether any entry changed.
 */
export function inheritInBurst(burst: Burst, own: Map<string, Identification>, ids: Map<string, PageIdentification>): boolean {
  const paths = burst.paths
  let sources: number[] | null = null
  for (let i = 0; i < paths.length; i++) if (own.get(paths[i])?.species) (sources ??= []).push(i)
  let changed = false
  let s = 0
  for (let i = 0; i < paths.length; i++) {
    const p = paths[i]
    const cur = ids.get(p)
    let next: PageIdentification | undefined = own.get(p)
    if (!next && sources) {
      // Sources are in order: move on while the next one is strictly nearer.
      while (s + 1 < sources.length && Math.abs(sources[s + 1] - i) < Math.abs(sources[s] - i)) s++
      const from = paths[sources[s]]
      const src = own.get(from) as Identification
      const same = cur && cur.from === from && cur.status === src.status && cur.species === src.species && cur.result === src.result
      next = same ? cur : { status: src.status, species: src.species, result: src.result, from }
    }
    if (next === cur) continue
    if (next) ids.set(p, next)
    else ids.delete(p)
    changed = true
  }
  return changed
}

/** Every photo's own identification, and the inherited ones of burst members. */
export function deriveIds(bursts: Burst[], own: Map<string, Identification>): Map<string, PageIdentification> {
  const ids = new Map<string, PageIdentification>(own)
  for (const b of bursts) inheritInBurst(b, own, ids)
  return ids
}

/**
 * The identifications of the given photos' bursts derived again, in place;
 * photos outside bursts take their own. Answers the photos whose entry
 * changed, each with the entry it had before (undefined when none).
 */
export function reinherit(
  ids: Map<string, PageIdentification>,
  paths: Iterable<string>,
  burstOf: (path: string) => Burst | undefined,
  own: Map<string, Identification>,
): Map<string, PageIdentification | undefined> {
  const changed = new Map<string, PageIdentification | undefined>()
  const done = new Set<Burst>()
  for (const p of paths) {
    const b = burstOf(p)
    const members = b ? b.paths : [p]
    if (b) {
      if (done.has(b)) continue
      done.add(b)
    }
    const before = members.map((m) => ids.get(m))
    if (b) inheritInBurst(b, own, ids)
    else {
      const mine = own.get(p)
      if (mine) ids.set(p, mine)
      else ids.delete(p)
    }
    members.forEach((m, i) => {
      if (ids.get(m) !== before[i] && !changed.has(m)) changed.set(m, before[i])
    })
  }
  return changed
}
