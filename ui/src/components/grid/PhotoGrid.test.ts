import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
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

describe('the context menu', () => {
  // A size observer whose sizes the test sets: each observed element measures
  // the size last set, now and whenever it is set anew.
  let resizeView: (width: number, height: number) => void = () => {}
  beforeEach(() => {
    let size = [790, 800]
    const callbacks: (() => void)[] = []
    resizeView = (width, height) => {
      size = [width, height]
      callbacks.forEach((cb) => cb())
    }
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(private cb: ResizeObserverCallback) {}
        observe() {
          const report = () => this.cb([{ contentRect: { width: size[0], height: size[1] } } as ResizeObserverEntry], this as unknown as ResizeObserver)
          callbacks.push(report)
          report()
        }
        disconnect() {}
        unobserve() {}
      },
    )
  })

  async function openOn(index: number) {
    const wrapper = mount(PhotoGrid, { attachTo: document.body })
    await flushPromises()
    const cell = wrapper.findAll('[data-test="photo-cell"]')[index]
    await cell.trigger('contextmenu', { clientX: 40, clientY: 40 })
    await flushPromises()
    const menu = () => document.body.querySelector('[data-test="context-menu"]')
    const row = (text: string) => [...menu()!.querySelectorAll('button')].find((b) => b.textContent!.includes(text)) as HTMLElement
    return { wrapper, menu, row }
  }

  it('opened inside the selection keeps it and acts on the photo it was opened on for one photo, on the selection for many', async () => {
    // One photo a second: the first two from one camera make a burst.
    const shot = (i: number, model: string) => ({ ...gridPhoto(i), model, takenAt: `2026-05-01 10:00:0${i}` })
    const { store: lib } = await loadLibrary([shot(0, 'A'), shot(1, 'A'), shot(2, 'C'), shot(3, 'D')])
    const [a, , c] = lib.visible.map((p) => p.path)
    lib.select(a)
    lib.select(c, { range: true })
    const { menu, row } = await openOn(0)
    expect(menu()).not.toBeNull()
    expect([...lib.selected].sort()).toEqual(lib.visible.slice(0, 3).map((p) => p.path).sort())
    expect(lib.focus).toBe(a)
    // The burst rows are the clicked photo's: it is in a burst of two, the
    // photo that was current is in none.
    expect(row('查看这组连拍').textContent).toContain('(2)')
    expect(row('收藏').textContent).toContain('(3)')
    row('查看大图').click()
    await flushPromises()
    expect(lib.viewerOpen).toBe(true)
    expect(lib.focus).toBe(a)
    expect(lib.selected.size).toBe(3)
  })

  it.each([
    ['the view widens (panels closed)', () => resizeView(1158, 800), false],
    ['the view gets shorter', () => resizeView(790, 700), false],
    ['the window is resized', () => (vi.stubGlobal('innerWidth', 1200), window.dispatchEvent(new Event('resize'))), false],
    ['the grid scrolls', (grid: HTMLElement) => ((grid.scrollTop = 246), grid.dispatchEvent(new Event('scroll'))), false],
    ['the view reports its size unchanged', () => resizeView(790, 800), true],
  ])('closes when what it points at moves: %s', async (_, change, stays) => {
    const { store: lib } = await loadLibrary(Array.from({ length: 200 }, (_, i) => gridPhoto(i)))
    const { wrapper, menu } = await openOn(5)
    expect(menu()).not.toBeNull()
    change(wrapper.get('[data-test="photo-grid"]').element as HTMLElement)
    frames.splice(0).forEach((cb) => cb(16))
    await flushPromises()
    expect(menu() !== null).toBe(stays)
    expect(lib.focus).toBe(lib.visible[5].path)
  })
})
