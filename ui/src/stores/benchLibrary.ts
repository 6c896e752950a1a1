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
    // Every key of the back end's record, absent values as null, as the
    // library result carries them.
    photos.push({
      path: `${folder}/${name}`,
      rawPath: null,
      fileName: name,
      folder,
      formats: ['JPG'],
      sizeBytes: 8_000_000 + i,
      modifiedMs: t,
      takenAt: `${stamp.slice(0, 10)} ${stamp.slice(11, 19)}`,
      subsecMs: null,
      make: 'Canon',
      model: 'Canon EOS R5',
      lens: 'RF100-500mm F4.5-7.1 L IS USM',
      focalLength: 500,
      fNumber: 7.1,
      exposure: '1/2000',
      iso: 1600,
      lat: null,
      lon: null,
      width: 8192,
      height: 5464,
      orientation: 1,
    })
  }
  return photos
}
