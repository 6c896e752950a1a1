import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { HOLD_RELEASE_MS } from '../../lib/gridLayout'
import { fixedSizeObserver, freshLibraryPerTest, gridPhoto, loadLibrary } from '../../stores/testLibrary'
import PhotoGrid from './PhotoGrid.vue'

freshLibraryPerTest()
enableAutoUnmount(afterEach)

// Animation frames run when the test says, with the time it gives.
let frames: FrameRequestCallback[] = []
beforeEach(() => {
  frames = []
  vi.stubGlobal('ResizeObserver', fixedSizeObserver(790, 800))
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb))
})

// Each frame the view moves by a step, as the user scrolls it or, with the
// arrow keys, as the grid follows the current photo two rows down.
it.each([
  ['a fast scroll holds the new cells until it stops', 500, false, true],
  ['a slow scroll asks at once', 40, false, false],
  ['following the current photo with a held key asks at once', 0, true, false],
])('%s', async (_, step, byKey, held) => {
  const { store: lib } = await loadLibrary(Array.from({ length: 2000 }, (_, i) => gridPhoto(i)))
  const wrapper = mount(PhotoGrid, { attachTo: document.body })
  await flushPromises()
  const grid = wrapper.get('[data-test="photo-grid"]').element as HTMLElement
  for (let i = 1; i <= 6; i++) {
    if (byKey) {
      lib.select(gridPhoto(i * 4 * 8).path)
      await flushPromises()
    } else {
      grid.scrollTop = i * step
    }
    grid.dispatchEvent(new Event('scroll'))
    frames.splice(0).forEach((cb) => cb(i * 16))
    await flushPromises()
  }
  const cells = () => wrapper.findAll('[data-test="photo-cell"]')
  const withPicture = () => cells().filter((c) => c.find('img').exists()).length
  expect(cells().length).toBeGreaterThan(0)
  expect(grid.scrollTop).toBeGreaterThanOrEqual(byKey ? 2000 : 6 * step)
  expect(withPicture() < cells().length).toBe(held)
  vi.advanceTimersByTime(HOLD_RELEASE_MS)
  await flushPromises()
  expect(withPicture()).toBe(cells().length)
  expect(cells()[0].get('img').attributes('src')).toMatch(/^thumb:\/\/localhost\//)
})

it('shows the band of the list in order after a key sends a photo out, the new one fading in as its picture loads', async () => {
  const { store: lib } = await loadLibrary(Array.from({ length: 2000 }, (_, i) => gridPhoto(i)))
  lib.setFilter('rating:0')
  const wrapper = mount(PhotoGrid, { attachTo: document.body })
  await flushPromises()
  const cells = () => wrapper.findAll('[data-test="photo-cell"]')
  for (const img of wrapper.findAll('img')) await img.trigger('load')
  const before = cells().length
  for (const gone of [0, 5]) {
    lib.rate(1, [lib.visible[gone].path])
    await flushPromises()
    expect(cells()).toHaveLength(before)
    const shown = lib.visible.slice(0, before)
    expect(cells().map((c) => c.attributes('data-path'))).toEqual(shown.map((p) => p.path))
    for (const [i, c] of cells().entries()) {
      expect(c.get('img').attributes('src')).toContain(encodeURIComponent(shown[i].path))
      // Only the photo that came in at the end has a picture still loading.
      expect(c.get('img').classes('opacity-0'), shown[i].path).toBe(i === before - 1)
    }
    await cells()[before - 1].get('img').trigger('load')
  }
})
