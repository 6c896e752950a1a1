// Bursts are derived in the page from capture times and camera models; they
// are never stored.
import type { PhotoEntry } from './entries'

export interface Burst {
  id: string
  paths: string[]
}

export interface BurstInfo {
  burst: Burst
  index: number
  size: number
  cover: string
  relative: number | null
  rank: number | null
  best: boolean
}

/** Neighbouring frames at most `gapSeconds` apart, from the same model, form one burst. */
export function groupBursts(photos: PhotoEntry[], gapSeconds: number): Burst[] {
  const bursts: Burst[] = []
  let run: PhotoEntry[] = []
  const close = () => {
    if (run.length >= 2) bursts.push({ id: run[0].path, paths: run.map((p) => p.path) })
    run = []
  }
  for (const p of photos) {
    const last = run[run.length - 1]
    const continues =
      last !== undefined &&
      p.dateFromExif &&
      (p.model ?? null) === (last.model ?? null) &&
      p.timeMs - last.timeMs <= gapSeconds * 1000
    if (!continues) close()
    if (p.dateFromExif) run.push(p)
  }
  close()
  return bursts
}

/** Ranks one burst's members by sharpness against its sharpest one, into `info`. */
function rankBurst(burst: Burst, sharpness: Map<string, number>, info: Map<string, BurstInfo>) {
  const scored = burst.paths
    .filter((p) => sharpness.has(p))
    .sort((a, b) => (sharpness.get(b) as number) - (sharpness.get(a) as number))
  const bestScore = scored.length > 0 ? (sharpness.get(scored[0]) as number) : 0
  const cover = scored[0] ?? burst.paths[0]
  burst.paths.forEach((path, i) => {
    const at = scored.indexOf(path)
    const rank = at < 0 ? null : at + 1
    const score = sharpness.get(path)
    let relative: number | null = null
    if (score !== undefined && bestScore > 0) {
      relative = rank === 1 ? 100 : Math.min(99, Math.round((score / bestScore) * 100))
    }
    info.set(path, { burst, index: i + 1, size: burst.paths.length, cover, relative, rank, best: rank === 1 })
  })
}

/** Ranks each burst's members by sharpness against the sharpest one. */
export function rankBursts(bursts: Burst[], sharpness: Map<string, number>): Map<string, BurstInfo> {
  const info = new Map<string, BurstInfo>()
  for (const burst of bursts) rankBurst(burst, sharpness, info)
  return info
}

/** Ranks again, in place, only the bursts of the photos whose scores changed. */
export function rerankBursts(info: Map<string, BurstInfo>, paths: Iterable<string>, sharpness: Map<string, number>) {
  const touched = new Set<Burst>()
  for (const p of paths) {
    const b = info.get(p)?.burst
    if (b) touched.add(b)
  }
  for (const b of touched) rankBurst(b, sharpness, info)
}

/** The burst counts of the side panel. */
export function burstCounts(bursts: Burst[], sharpness: Map<string, number>) {
  let burstPhotos = 0
  let burstUnscored = 0
  for (const b of bursts) {
    burstPhotos += b.paths.length
    for (const p of b.paths) if (!sharpness.has(p)) burstUnscored++
  }
  return { burstGroups: bursts.length, burstPhotos, burstUnscored }
}

/** One photo per burst: its cover when listed, else its first listed member. */
export function collapseBursts<T extends { path: string }>(list: T[], info: Map<string, BurstInfo>): T[] {
  const listed = new Set(list.map((p) => p.path))
  const shown = new Set<string>()
  const out: T[] = []
  for (const p of list) {
    const b = info.get(p.path)
    if (!b) {
      out.push(p)
      continue
    }
    if (shown.has(b.burst.id)) continue
    const representative = listed.has(b.cover) ? b.cover : p.path
    if (p.path === representative) {
      shown.add(b.burst.id)
      out.push(p)
    }
  }
  return out
}
