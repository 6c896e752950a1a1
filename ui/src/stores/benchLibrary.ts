// Libraries for the page's benchmarks, shaped like a wildlife shoot: distinct
// files of one camera whose capture times lie one or two seconds apart, so
// that at the default gap of a second most photos fall into bursts of two.
import type { Photo } from '../bridge/types'

export function shootLibrary(count: number): Photo[] {
  const photos: Photo[] = []
  let t = Date.UTC(2026, 4, 1, 6, 0, 0)
  for (let i = 0; i < count; i++) {
    t += 1000 + (i % 2) * 1000
    const stamp = new Date(t).toISOString()
    const folder = `/lib/day${Math.floor(i / 1000)}`
    const name = `IMG_${String(i).padStart(6, '0')}.JPG`
    photos.push({
      path: `${folder}/${name}`,
      fileName: name,
      folder,
      formats: ['JPG'],
      sizeBytes: 8_000_000 + i,
      modifiedMs: t,
      takenAt: `${stamp.slice(0, 10)} ${stamp.slice(11, 19)}`,
      model: 'R5',
    })
  }
  return photos
}
