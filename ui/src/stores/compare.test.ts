import { describe, expect, it } from 'vitest'
import type { Photo, PhotoState } from '../bridge/types'
import { freshLibraryPerTest, loadLibrary } from './testLibrary'

// Six frames of one camera a second apart form one burst; two more photos of
// other cameras stand alone.
const frame = (i: number, model = 'Z 9'): Photo => ({
  path: `/lib/F${i}.jpg`,
  fileName: `F${i}.jpg`,
  folder: '/lib',
  sizeBytes: 100,
  modifiedMs: 1,
  takenAt: `2026-05-01 10:00:0${i}`,
  model,
})
const burst = [1, 2, 3, 4, 5, 6].map((i) => frame(i))
const loners = [frame(8, 'A'), frame(9, 'B')]
const path = (i: number) => `/lib/F${i}.jpg`
const scored = (scores: number[]): PhotoState[] =>
  scores.map((s, i) => ({ path: path(i + 1), rating: 0, flag: null, favorite: false, identification: null, sharpness: s }))

const loaded = async (states: PhotoState[] = []) => (await loadLibrary([...burst, ...loners], states)).store

freshLibraryPerTest()

describe('opening the compare view', () => {
  it.each([
    // the photos chosen, the last of them current; the panes; the active pane
    ['two selected photos', [8, 9], [8, 9], 1],
    ['three, in view order whatever the order chosen', [9, 8, 2], [2, 8, 9], 0],
    ['four', [1, 8, 9, 3], [1, 3, 8, 9], 1],
  ])('compares %s', async (_, chosen, want, active) => {
    const store = await loaded()
    for (const i of chosen) store.select(path(i), { toggle: true })
    store.viewerOpen = true
    store.openCompare()
    expect(store.compare.paths).toEqual(want.map(path))
    expect(store.compare.active).toBe(active)
    expect(store.focus).toBe(path(want[active]))
    expect(store.compareOpen).toBe(true)
    expect(store.viewerOpen).toBe(false)
  })

  it.each([
    // scores of frames 1..6, the photo chosen, the frames compared
    ['the four sharpest, in burst order', [50, 90, 10, 80, 70, 20], 2, [1, 2, 4, 5]],
    ['the photo itself in place of the fourth', [50, 90, 10, 80, 70, 20], 3, [2, 3, 4, 5]],
    ['equal scores in burst order', [60, 60, 60, 60, 60, 60], 6, [1, 2, 3, 6]],
  ])('of a scored burst takes %s', async (_, scores, chosen, want) => {
    const store = await loaded(scored(scores))
    store.select(path(chosen))
    store.openCompare()
    expect(store.compare.paths).toEqual([...want].sort().map(path))
    expect(store.compareActive).toBe(path(chosen))
  })

  it.each([
    ['starts one before the photo', 3, [2, 3, 4, 5]],
    ['starts at the first frame', 1, [1, 2, 3, 4]],
    ['ends at the last frame', 6, [3, 4, 5, 6]],
  ])('of a burst not wholly scored takes four consecutive frames: %s', async (_, chosen, want) => {
    const store = await loaded(scored([50, 90]))
    store.select(path(chosen))
    store.openCompare()
    expect(store.compare.paths).toEqual(want.map(path))
    expect(store.compareActive).toBe(path(chosen))
  })

  it('explains itself for one photo outside any burst, and for none', async () => {
    const store = await loaded()
    store.select(path(8))
    store.openCompare()
    store.clearSelection()
    store.openCompare()
    expect(store.compareOpen).toBe(false)
    expect(store.toasts.map((t) => t.text)).toEqual([
      '先选中 2–4 张照片再对比；或者选中一张连拍照片，对比它那一组里最清晰的几张',
      '先选中 2–4 张照片再对比；或者选中一张连拍照片，对比它那一组里最清晰的几张',
    ])
  })
})

describe('panes of the compare view', () => {
  async function comparing(...frames: number[]) {
    const store = await loaded()
    for (const i of frames) store.select(path(i), { toggle: true })
    store.openCompare()
    return store
  }

  it('removes panes down to two, and closes on the last but one', async () => {
    const store = await comparing(1, 2, 3)
    store.setCompareActive(2)
    store.removeFromCompare(path(2))
    expect(store.compare).toEqual({ paths: [path(1), path(3)], active: 1 })
    expect(store.focus).toBe(path(3))
    store.removeFromCompare(path(3))
    expect(store.compareOpen).toBe(false)
    expect(store.compare.paths).toEqual([])
  })

  it('keeps the active pane on the same place when the active photo is removed', async () => {
    const store = await comparing(1, 2, 3, 4)
    store.setCompareActive(3)
    store.removeFromCompare(path(4))
    expect(store.compare).toEqual({ paths: [path(1), path(2), path(3)], active: 2 })
    expect(store.focus).toBe(path(3))
  })

  it('chooses a pane only inside the range, making its photo current', async () => {
    const store = await comparing(1, 2, 3)
    store.setCompareActive(5)
    store.setCompareActive(-1)
    expect(store.compare.active).toBe(2)
    store.setCompareActive(1)
    expect(store.compareActive).toBe(path(2))
    expect(store.focus).toBe(path(2))
  })

  it('rates the active pane alone through the keyboard map target', async () => {
    const store = await comparing(1, 2, 3)
    store.setCompareActive(0)
    store.rate(4, [store.compareActive as string])
    expect([1, 2, 3].map((i) => store.ratings.get(path(i)) ?? 0)).toEqual([4, 0, 0])
  })
})
