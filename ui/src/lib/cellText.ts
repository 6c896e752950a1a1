// Texts shown on a grid cell and in the status bar.
import { displayName, formatBytes } from '../bridge/text'
import type { BurstInfo } from './bursts'
import type { PhotoEntry } from './entries'
import type { PageIdentification } from './marks'

/** An f-number with one decimal and no trailing ".0": 5.6 stays, 8.0 becomes 8. */
export const fNumberText = (f: number) => String(Math.round(f * 10) / 10)

export function speciesLabel(id: PageIdentification | undefined): { text: string; pending: boolean } | null {
  if (!id) return null
  if (id.species) return { text: displayName(id.species), pending: false }
  const first = id.result?.top?.[0]
  if (id.status === 'pending' && first) return { text: `${displayName(first)}？`, pending: true }
  return null
}

export function secondaryLine(p: PhotoEntry, hasLabel: boolean): string {
  if (hasLabel) return p.fileName
  if (p.focalLength && p.fNumber) return `${Math.round(p.focalLength)}mm · f/${fNumberText(p.fNumber)}`
  return `${p.day} · ${formatBytes(p.sizeBytes ?? 0)}`
}

export function formatBadge(p: PhotoEntry): string | null {
  if (p.rawPath) return 'RAW+JPG'
  const first = p.formats?.[0]
  return first && first !== 'JPG' ? first : null
}

export function burstBadge(b: BurstInfo, collapsed: boolean, opened: boolean): { text: string; title: string } {
  return {
    text: collapsed && !opened ? `${b.size}` : `${b.index}/${b.size}`,
    title: opened ? `连拍第 ${b.index} 张，共 ${b.size} 张` : `连拍，共 ${b.size} 张。点击查看这一组`,
  }
}

/** Focal length, aperture, exposure time and ISO, each only when known. */
export function exposureParts(p: Pick<PhotoEntry, 'focalLength' | 'fNumber' | 'exposure' | 'iso'>): string[] {
  const parts: string[] = []
  if (p.focalLength) parts.push(`${Math.round(p.focalLength)}mm`)
  if (p.fNumber) parts.push(`f/${fNumberText(p.fNumber)}`)
  if (p.exposure) parts.push(`${p.exposure}s`)
  if (p.iso) parts.push(`ISO ${p.iso}`)
  return parts
}

export const exposureSummary = (p: PhotoEntry) => exposureParts(p).join(', ')

export const megapixels = (w: number, h: number) => ((w * h) / 1_000_000).toFixed(1)
