import { describe, expect, it } from 'vitest'
import type { Photo } from '../bridge/types'
import { freshLibraryPerTest, loadLibrary } from './testLibrary'

// Ten photos a minute apart from distinct cameras: no bursts.
const photo = (i: number): Photo => ({
  path: `/lib/${String(i).padStart(2, '0')}.jpg`,
  fileName: `${String(i).padStart(2, '0')}.jpg`,
  folder: '/lib',
  formats: ['JPG'],
  sizeBytes: 100,
  modifiedMs: 1,
  takenAt: `2026-05-01 10:${String(i).padStart(2, '0')}:00`,
  model: `M${i}`,
})
const P = (i: number) => photo(i).path
const photos = Array.from({ length: 10 }, (_, i) => photo(i + 1))

freshLibraryPerTest()

describe('a mark that sends the current photo out of the view', () => {
  type Store = Awaited<ReturnType<typeof loadLibrary>>['store']
  it.each([
    ['P in 待筛选 moves on to the next photo', 'unreviewed', false, [5], (s: Store) => s.setFlag('pick'), 6],
    ['X on the last photo goes back to the one before', 'unreviewed', false, [10], (s: Store) => s.setFlag('reject'), 9],
    ['a rating in 未评分 moves on', 'rating:0', false, [5], (s: Store) => s.rate(3), 6],
    ['removing a heart in 收藏 moves on', 'favorite', false, [5], (s: Store) => s.toggleFavorite(), 6],
    ['newest first, the next is the older photo', 'unreviewed', true, [5], (s: Store) => s.setFlag('pick'), 4],
    ['a selection marked together skips all of it', 'unreviewed', false, [4, 5, 6], (s: Store) => s.setFlag('pick'), 7],
  ])('%s', async (_, filter, descending, chosen, mark, next) => {
    const { store } = await loadLibrary(photos, photos.map((p) => ({ path: p.path, rating: 0, flag: null, favorite: true, identification: null, sharpness: null })))
    store.setFilter(filter)
    store.sortDescending = descending
    for (const i of chosen) store.select(P(i), { toggle: true })
    // The middle one of the chosen photos is current: toggled off and on again.
    const middle = P(chosen[Math.floor(chosen.length / 2)])
    store.select(middle, { toggle: true })
    store.select(middle, { toggle: true })
    mark(store)
    expect(store.focus).toBe(P(next))
    expect([...store.selected]).toEqual([P(next)])
    expect(store.focusIndex).toBeGreaterThanOrEqual(0)
  })

  it('keeps the viewer open on the next photo, and → and X act on what is shown', async () => {
    const { store } = await loadLibrary(photos)
    store.setFilter('unreviewed')
    store.openViewer(P(5))
    store.setFlag('pick')
    expect([store.viewerOpen, store.focus]).toEqual([true, P(6)])
    store.moveFocus(1)
    expect(store.focus).toBe(P(7))
    store.setFlag('reject')
    expect(store.flags.get(P(7))).toBe('reject')
    expect(store.flags.has(P(6))).toBe(false)
    expect([store.viewerOpen, store.focus]).toEqual([true, P(8)])
  })

  it('empties the selection and closes the viewer when the view empties', async () => {
    const { store } = await loadLibrary(photos.slice(0, 1))
    store.setFilter('unreviewed')
    store.openViewer(P(1))
    store.setFlag('pick')
    expect([store.focus, store.selected.size, store.viewerOpen]).toEqual([null, 0, false])
  })

  it('leaves focus and selection alone when the photo stays in view, or the compare view holds it', async () => {
    const { store } = await loadLibrary(photos)
    store.setFilter('unreviewed')
    store.select(P(4))
    store.select(P(5), { toggle: true })
    store.rate(2)
    expect([store.focus, [...store.selected]]).toEqual([P(5), [P(4), P(5)]])
    store.openCompare()
    store.setFlag('pick', [store.compareActive as string])
    expect(store.compare.paths).toEqual([P(4), P(5)])
    expect(store.focus).toBe(P(5))
  })
})
