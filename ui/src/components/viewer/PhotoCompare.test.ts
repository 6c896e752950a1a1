import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Photo } from '../../bridge/types'
import { installKeyboard } from '../../stores/keyboard'
import { fixedSizeObserver, freshLibraryPerTest, loadLibrary } from '../../stores/testLibrary'
import PhotoCompare from './PhotoCompare.vue'

const photo = (name: string): Photo => ({
  path: `/lib/${name}`,
  fileName: name,
  folder: '/lib',
  sizeBytes: 100,
  modifiedMs: 7,
  takenAt: `2026-05-01 10:00:${name.slice(0, 2)}`,
  model: name,
  width: 3000,
  height: 2000,
})

async function comparing(names: string[]) {
  const { store: lib } = await loadLibrary(names.map(photo))
  for (const n of names) lib.select(`/lib/${n}`, { toggle: true })
  lib.openCompare()
  const wrapper = mount(PhotoCompare, { attachTo: document.body })
  await flushPromises()
  return { lib, wrapper }
}

enableAutoUnmount(afterEach)

freshLibraryPerTest()
// Every stage (and the panes' area) measures 400 x 300 px.
beforeEach(() => vi.stubGlobal('ResizeObserver', fixedSizeObserver(400, 300)))

describe('the compare view', () => {
  it('rates an inactive pane alone from its stars and makes it the active pane', async () => {
    const { lib, wrapper } = await comparing(['01.jpg', '02.jpg', '03.jpg'])
    expect(wrapper.find('[data-test="compare-title"]').text()).toBe('对比 3 张')
    expect(lib.compare.active).toBe(2)
    const first = wrapper.findAll('[data-test="compare-pane"]')[0]
    await first.find('[data-test="mark-star-4"]').trigger('click')
    expect(lib.compare.active).toBe(0)
    expect(lib.focus).toBe('/lib/01.jpg')
    expect(['01', '02', '03'].map((n) => lib.ratings.get(`/lib/${n}.jpg`) ?? 0)).toEqual([4, 0, 0])
  })

  it('zooms every pane together by the wheel over one, and the toggle returns them to fitted', async () => {
    const { lib, wrapper } = await comparing(['01.jpg', '02.jpg', '03.jpg'])
    const widths = () => wrapper.findAll('[data-test="stage-picture"]').map((img) => Number(img.attributes('style')?.match(/width: ([\d.]+)px/)?.[1]))
    expect(widths()).toEqual([400, 400, 400])
    await wrapper.findAll('[data-test="zoom-stage"]')[1].trigger('wheel', { deltaY: -100 })
    expect(widths().map(Math.round)).toEqual([514, 514, 514])
    expect(wrapper.find('[data-test="compare-zoom"]').text()).toBe('适应窗口')
    await wrapper.find('[data-test="compare-zoom"]').trigger('click')
    expect(widths()).toEqual([400, 400, 400])
    await wrapper.findAll('[data-test="pane-remove"]')[1].trigger('click')
    expect(lib.compare.paths).toEqual(['/lib/01.jpg', '/lib/03.jpg'])
    await flushPromises()
    expect(wrapper.findAll('[data-test="compare-pane"]')).toHaveLength(2)
  })

  // The view measures 400 x 300 px (panes side by side) or 300 x 400 px (stacked).
  // Left and right go through the panes in their order, as in the grid.
  it.each([
    ['side by side, the left and right arrows, and down has nowhere to go', 400, 300, 'ArrowLeft', 'ArrowRight', 'ArrowDown', 1],
    ['stacked, the up and down arrows, and right goes on to the next', 300, 400, 'ArrowUp', 'ArrowDown', 'ArrowRight', 2],
  ])('moves between three panes %s', async (_, width, height, back, on, across, after) => {
    vi.stubGlobal('ResizeObserver', fixedSizeObserver(width, height))
    const { lib } = await comparing(['01.jpg', '02.jpg', '03.jpg'])
    const uninstall = installKeyboard(lib)
    const press = (key: string) => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key }))
      return lib.compare.active
    }
    expect(lib.compare.active).toBe(2)
    expect([press(back), press(back), press(back), press(on)]).toEqual([1, 0, 0, 1])
    expect(press(across)).toBe(after)
    uninstall()
  })
})
