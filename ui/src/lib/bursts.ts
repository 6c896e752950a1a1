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

/**
 * For each photo, how many ms after the photo before it it was taken when it
 * may continue that photo's burst (both have capture dates from EXIF, and the
 * same model); Infinity when it cannot. The links follow the photo list
 * alone, so a change of the gap regroups without reading every record again.
 */
export function burstLinks(photos: PhotoEntry[]): Float64Array {
  const links = new Float64Array(photos.length).fill(Infinity)
  for (let i = 1; i < photos.length; i++) {
    const p = photos[i]
    const last = photos[i - 1]
    if (p.dateFromExif && last.dateFromExif && (p.model ?? null) === (last.model ?? null)) links[i] = p.timeMs - last.timeMs
  }
  return links
}

/**
 * Neighbouring frames at most `gapSeconds` apart, from the same model, form
 * one burst; a photo without a capture date from EXIF joins none and ends
 * the run before it.
 */
export function groupBursts(photos: PhotoEntry[], gapSeconds: number, links = burstLinks(photos)): Burst[] {
  const bursts: Burst[] = []
  const gap = gapSeconds * 1000
  let start = 0
  for (let i = 1; i <= photos.length; i++) {
    // A run ends where the next photo does not continue it (a NaN gap never does).
    if (i < photos.length && links[i] <= gap) continue
    if (i - start >= 2) {
      const paths = new Array<string>(i - start)
      for (let k = start; k < i; k++) paths[k - start] = photos[k].path
      bursts.push({ id: paths[0], paths })
    }
    start = i
  }
  return bursts
}

/** Ranks one burst's members by sharpness against its sharpest one, into `info`. */
function rankBurst(burst: Burst, sharpness: Map<string, number>, info: Map<string, BurstInfo>) {
  const paths = burst.paths
  const size = paths.length
  let scored: string[] | null = null
  if (sharpness.size > 0) for (const p of paths) if (sharpness.has(p)) (scored ??= []).push(p)
  if (scored === null) {
    // Nothing scored (most bursts, most of the time): no ranks, the first frame covers.
    for (let i = 0; i < size; i++) {
      info.set(paths[i], { burst, index: i + 1, size, cover: paths[0], relative: null, rank: null, best: false })
    }
    return
  }
  // Sorting is stable: equal scores keep their burst order.
  scored.sort((a, b) => (sharpness.get(b) as number) - (sharpness.get(a) as number))
  const bestScore = sharpness.get(scored[0]) as number
  const cover = scored[0]
  for (let i = 0; i < size; i++) {
    const path = paths[i]
    const at = scored.indexOf(path)
    const rank = at < 0 ? null : at + 1
    let relative: number | null = null
    if (rank !== null && bestScore > 0) {
      relative = rank === 1 ? 100 : Math.min(99, Math.round(((sharpness.get(path) as number) / bestScore) * 100))
    }
    info.set(path, { burst, index: i + 1, size, cover, relative, rank, best: rank === 1 })
  }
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

/** Scoring calls in flight: half the logical processors, at least 2 and at most 6 (4 when unknown). */
export function sharpWorkers(cores: number | undefined): number {
  const n = cores && cores > 0 ? cores : 0
  return n === 0 ? 4 : Math.floor(Math.min(6, Math.max(2, n / 2)))
}

/** A photo's own first detected box, as fractions of the analysed picture's size, or null. */
export function ownBox(result: { size?: unknown; boxes?: unknown } | null | undefined): number[] | null {
  if (!result) return null
  const size = result.size as number[] | undefined
  const first = (result.boxes as { box?: number[] }[] | undefined)?.[0]?.box
  if (!Array.isArray(size) || !Array.isArray(first) || first.length < 4) return null
  const [w, h] = size
  if (!(w > 0) || !(h > 0)) return null
  return [first[0] / w, first[1] / h, first[2] / w, first[3] / h]
}

/** The margin added on each side of a burst's box, as a share of its width or height. */
export const BOX_WIDENING = 0.15

/** A box widened on every side and kept inside the picture. */
export function widenBox([x0, y0, x1, y1]: number[]): number[] {
  const dx = (x1 - x0) * BOX_WIDENING
  const dy = (y1 - y0) * BOX_WIDENING
  const clamp = (v: number) => Math.min(1, Math.max(0, v))
  return [clamp(x0 - dx), clamp(y0 - dy), clamp(x1 + dx), clamp(y1 + dy)]
}

/**
 * The subject box sent with a photo's sharpness request: its own box outside
 * bursts; inside one, the first member's box that exists, widened, so every
 * frame of a burst is measured over the same (larger) area.
 */
export function subjectBox(path: string, burst: Burst | undefined, boxOf: (path: string) => number[] | null): number[] | null {
  if (!burst) return boxOf(path)
  for (const p of burst.paths) {
    const box = boxOf(p)
    if (box) return widenBox(box)
  }
  return null
}

/** Below this share of its burst's sharpest frame a frame counts as clearly soft. */
export const SOFT_RELATIVE = 70

/**
 * The flags automatic picking sets: in every fully scored burst the sharpest
 * frame is picked and, when asked, the clearly soft ones rejected; frames
 * that already have a flag are left alone, and a frame the user rated or
 * hearted is never rejected, however soft: the user chose to keep it, and a
 * reject would send it to the bin with the rest. Bursts with an unscored
 * frame are skipped.
 */
export function autoPickPlan(
  bursts: Burst[],
  info: Map<string, BurstInfo>,
  hasFlag: (path: string) => boolean,
  alsoRejectSoft: boolean,
  isKept: (path: string) => boolean = () => false,
): { pick: string[]; reject: string[]; skipped: number } {
  const pick: string[] = []
  const reject: string[] = []
  let skipped = 0
  for (const b of bursts) {
    if (b.paths.some((p) => info.get(p)?.rank == null)) {
      skipped++
      continue
    }
    for (const p of b.paths) {
      if (hasFlag(p)) continue
      const i = info.get(p) as BurstInfo
      if (i.best) pick.push(p)
      else if (alsoRejectSoft && i.relative !== null && i.relative < SOFT_RELATIVE && !isKept(p)) reject.push(p)
    }
  }
  return { pick, reject, skipped }
}

/** The side panel's report of an automatic pick (plain counts). */
export function autoPickSummary(r: { picked: number; rejected: number; skipped: number }): { text: string; done: boolean } {
  if (r.picked === 0 && r.rejected === 0) {
    return { text: '没有新的照片可以标记：评过清晰度的连拍组都已经标过了', done: false }
  }
  let text = `${r.picked} 张标为已选`
  if (r.rejected > 0) text += `，${r.rejected} 张标为已排除`
  if (r.skipped > 0) text += `，${r.skipped} 组还没评清晰度，已跳过`
  return { text, done: true }
}
