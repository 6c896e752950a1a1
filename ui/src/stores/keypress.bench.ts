// The page's work for one culling key at 100,000 photos with the "unreviewed"
// filter on: the keyboard handler, the store's update, the visible list, the
// counts, the bursts and their ranks, and Vue's patch of the mounted page.
// The reference is what each key cost before the list was patched: building
// the list and the counts from scratch. Prints "name: value" lines; run with
// `npx vitest bench --run src/stores/keypress.bench.ts`.
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterAll, bench, describe, vi } from 'vitest'
import { nextTick } from 'vue'
import AppShell from '../components/shell/AppShell.vue'
import { libraryStats } from '../lib/stats'
import { buildViewList } from '../lib/viewList'
import { shootLibrary } from './benchLibrary'
import { installFakeShell } from './fakeShell'
import { useLibrary } from './library'
import { fixedSizeObserver } from './testLibrary'

const COUNT = 100_000
const ROUNDS = 200

vi.stubGlobal('ResizeObserver', fixedSizeObserver(1000, 760))

setActivePinia(createPinia())
const photos = shootLibrary(COUNT)
installFakeShell({
  library: () => ({ folders: [{ path: '/lib', missing: false }], photos, states: [] }),
  rescan_folder: () => ({ missing: false, changed: false, photos: null, states: [] }),
})
const wrapper = mount(AppShell, { attachTo: document.body })
const store = useLibrary()
while (!store.ready) await new Promise((r) => setTimeout(r, 10))
store.setFilter('unreviewed')
await nextTick()

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const p95 = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)]
const key = (k: string) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k }))

/** Focuses the first visible photo, presses the key, and times it to the end of Vue's patch. */
async function pressOnFirst(k: string): Promise<number> {
  store.select(store.visible[0].path)
  await nextTick()
  const start = performance.now()
  key(k)
  void store.stats.unreviewed
  await nextTick()
  return performance.now() - start
}

/** The store's part alone: the key's handler and every derived value the page reads. */
function storeOnly(k: string): number {
  store.select(store.visible[0].path)
  void store.focusIndex
  const start = performance.now()
  key(k)
  void [store.visible.length, store.focusIndex, store.visibleBytes, store.visibleUnprocessed, store.stats.unreviewed, store.burstInfo.size]
  return performance.now() - start
}
const storeFlag: number[] = []
for (let i = 0; i < ROUNDS; i++) storeFlag.push(storeOnly('p'))
// A sharpness score arriving from a scoring job ranks its burst again.
const score: number[] = []
for (let i = 0; i < ROUNDS; i++) {
  const start = performance.now()
  store.storeScore(photos[i * 7].path, i)
  void [store.visible.length, store.burstInfo.size, store.stats.burstUnscored]
  score.push(performance.now() - start)
}
await nextTick()

const flag: number[] = []
const rate: number[] = []
const favourite: number[] = []
const rebuild: number[] = []
for (let i = 0; i < ROUNDS; i++) {
  // "p" sends the photo out of the unreviewed view; the rating and the
  // favourite keys change a photo that stays.
  flag.push(await pressOnFirst('p'))
  rate.push(await pressOnFirst(String(1 + (i % 5))))
  favourite.push(await pressOnFirst('f'))
}
for (let i = 0; i < 20; i++) {
  const start = performance.now()
  const marks = { ratings: store.ratings, flags: store.flags, favorites: store.favorites, ids: store.ids, burstInfo: store.burstInfo }
  buildViewList({ photos: store.photos, options: { filterKey: 'unreviewed', minRating: 0, query: '', sortDescending: false, collapseBursts: false }, marks, grouping: store.bursts, isOffline: () => false })
  libraryStats(store.photos, marks, store.sharpness)
  rebuild.push(performance.now() - start)
}

describe(`a culling key at ${COUNT} photos`, () => {
  bench('flag the focused photo out of the unreviewed view', async () => {
    await pressOnFirst('p')
  })
})

afterAll(() => {
  wrapper.unmount()
  console.log(
    [
      `photos: ${COUNT}`,
      `bursts: ${store.bursts.length}`,
      `key_flag_store_only_p50_ms: ${median(storeFlag).toFixed(2)}`,
      `score_store_only_p50_ms: ${median(score).toFixed(2)}`,
      `key_flag_leaves_view_p50_ms: ${median(flag).toFixed(2)}`,
      `key_flag_leaves_view_p95_ms: ${p95(flag).toFixed(2)}`,
      `key_rating_p50_ms: ${median(rate).toFixed(2)}`,
      `key_favourite_p50_ms: ${median(favourite).toFixed(2)}`,
      `rebuild_list_and_counts_p50_ms: ${median(rebuild).toFixed(2)}`,
      `ratio: ${(median(flag) / median(rebuild)).toFixed(3)}`,
    ].join('\n'),
  )
})
