// How long a culling key costs at 100,000 photos: one mark changes, then the
// side panel reads the counts. Run with `npx vitest bench --run`.
import { createPinia, setActivePinia } from 'pinia'
import { bench, describe } from 'vitest'
import { toRaw } from 'vue'
import type { Photo, PhotoState } from '../bridge/types'
import { libraryStats } from '../lib/stats'
import { installFakeShell } from './fakeShell'
import { useLibrary } from './library'

const COUNT = 100_000

function library() {
  const photos: Photo[] = []
  const states: PhotoState[] = []
  for (let i = 0; i < COUNT; i++) {
    const folder = `/lib/${Math.floor(i / 1000)}`
    const name = `IMG_${String(i).padStart(6, '0')}.JPG`
    const day = 1 + (i % 28)
    photos.push({
      path: `${folder}/${name}`,
      fileName: name,
      folder,
      formats: ['JPG'],
      sizeBytes: 1000,
      modifiedMs: 1,
      takenAt: `2026-05-${String(day).padStart(2, '0')} 10:${String(Math.floor(i / 60) % 60).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}`,
      model: `M${i}`,
    })
    if (i % 3 === 0) {
      states.push({ path: `${folder}/${name}`, rating: i % 6, flag: i % 2 ? 'pick' : null, favorite: i % 7 === 0, identification: null, sharpness: null })
    }
  }
  return { photos, states }
}

setActivePinia(createPinia())
const { photos, states } = library()
installFakeShell({ library: () => ({ folders: [{ path: '/lib', missing: false }], photos, states }) })
const store = useLibrary()
await store.restore()
void store.stats
let i = 0

describe(`counts at ${COUNT} photos`, () => {
  bench('count the whole library from scratch (as each key did before)', () => {
    const m = { ratings: toRaw(store.ratings), flags: toRaw(store.flags), favorites: toRaw(store.favorites), ids: toRaw(store.ids), burstInfo: store.burstInfo }
    void libraryStats(store.photos, m, toRaw(store.sharpness)).byRating[3]
  })
  bench('rate one photo and read the counts', () => {
    const p = photos[i++ % COUNT].path
    store.rate(i % 6, [p])
    void store.stats.byRating[3]
  })
  bench('flag one photo and read the counts', () => {
    const p = photos[i++ % COUNT].path
    store.setFlag(i % 2 ? 'pick' : null, [p])
    void store.stats.pick
  })
})
