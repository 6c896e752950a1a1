import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Photo } from '../../bridge/types'
import { fixedSizeObserver, freshLibraryPerTest, loadLibrary } from '../../stores/testLibrary'
import { FULL_DELAY_MS } from './pictureLoad'
import PhotoViewer from './PhotoViewer.vue'

/** A detached image whose load the test finishes by hand, as a slow RAW decode would. */
class SlowImage {
  static made: SlowImage[] = []
  /** The full-size loads among the images made. */
  static fulls = () => SlowImage.made.filter((i) => i.address.includes('full=1'))
  onload: (() => void) | null = null
  onerror: (() => void) | null = null
  /** The first address given. */
  address = ''
  private current = ''
  get src() {
    return this.current
  }
  set src(v: string) {
    this.current = v
    if (!this.address) this.address = v
  }
  naturalWidth = 0
  naturalHeight = 0
  constructor() {
    SlowImage.made.push(this)
  }
  removeAttribute() {
    this.src = ''
  }
  decode() {
    return Promise.resolve()
  }
  arrive(width: number, height: number) {
    this.naturalWidth = width
    this.naturalHeight = height
    this.onload?.()
  }
}

const photo = (name: string): Photo => ({
  path: `/lib/${name}`,
  fileName: name,
  folder: '/lib',
  sizeBytes: 100,
  modifiedMs: 7,
  takenAt: `2026-05-01 10:00:${name.slice(0, 2)}`,
  model: name,
})

async function viewing(names: string[]) {
  const { store: lib } = await loadLibrary(names.map(photo))
  lib.openViewer(`/lib/${names[0]}`)
  const wrapper = mount(PhotoViewer, { attachTo: document.body })
  await flushPromises()
  return { lib, wrapper }
}

const picture = (w: ReturnType<typeof mount>) => w.find('[data-test="stage-picture"]')
const percent = (w: ReturnType<typeof mount>) => w.find('[data-test="viewer-percent"]')
/** The shown preview has loaded; the full-size load starts a moment later. */
async function previewLoaded(w: ReturnType<typeof mount>) {
  await picture(w).trigger('load')
  await vi.advanceTimersByTimeAsync(FULL_DELAY_MS)
}
const key = (k: string, target: EventTarget = window) => target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }))

enableAutoUnmount(afterEach)

freshLibraryPerTest()
beforeEach(() => {
  // The stage measures 1200 x 800 px.
  vi.stubGlobal('ResizeObserver', fixedSizeObserver(1200, 800))
  vi.stubGlobal('Image', SlowImage)
  SlowImage.made = []
})

describe('the photo viewer', () => {
  it('shows the preview, then swaps in the full-size picture once it has loaded, and Z shows 100%', async () => {
    const { wrapper } = await viewing(['01.jpg', '02.jpg'])
    expect(picture(wrapper).attributes('src')).toBe('thumb://localhost/%2Flib%2F01.jpg?s=1600&v=7&b=100')
    await previewLoaded(wrapper)
    expect(SlowImage.fulls()).toHaveLength(1)
    expect(SlowImage.fulls()[0].src).toBe('thumb://localhost/%2Flib%2F01.jpg?full=1&v=7&b=100')
    // The next photo's preview is fetched ahead for the arrow key.
    expect(SlowImage.made.map((i) => i.address)).toContain('thumb://localhost/%2Flib%2F02.jpg?s=1600&v=7&b=100')
    // Until it arrives, the preview stays.
    expect(picture(wrapper).attributes('src')).toContain('s=1600')
    SlowImage.fulls()[0].arrive(6000, 4000)
    await flushPromises()
    expect(picture(wrapper).attributes('src')).toContain('full=1')
    expect(percent(wrapper).text()).toBe('20%')
    key('z')
    await flushPromises()
    expect(percent(wrapper).text()).toBe('100%')
    expect(picture(wrapper).attributes('style')).toContain('width: 6000px')
    key('Z')
    await flushPromises()
    expect(percent(wrapper).text()).toBe('20%')
  })

  it('waits with a zoom asked for before the full-size picture, and zooms when it arrives', async () => {
    const { wrapper } = await viewing(['01.jpg'])
    key('z')
    await flushPromises()
    // The zoom asks for the full-size picture at once, without waiting for the preview.
    expect(SlowImage.fulls()).toHaveLength(1)
    SlowImage.fulls()[0].arrive(6000, 4000)
    await flushPromises()
    expect(percent(wrapper).text()).toBe('100%')
  })

  it('moves on at once while a full-size load is under way, and the abandoned load changes nothing', async () => {
    const { lib, wrapper } = await viewing(['01.jpg', '02.jpg'])
    key('z')
    await flushPromises()
    const slow = SlowImage.fulls()[0]
    lib.moveFocus(1)
    await flushPromises()
    expect(picture(wrapper).attributes('src')).toBe('thumb://localhost/%2Flib%2F02.jpg?s=1600&v=7&b=100')
    expect(slow.src).toBe('')
    slow.arrive(6000, 4000)
    await flushPromises()
    expect(picture(wrapper).attributes('src')).toContain('02.jpg?s=1600')
    expect(wrapper.find('[data-test="viewer-percent"]').exists()).toBe(false)
    // The next photo is shown fitted: its own full-size picture comes in the usual way.
    await previewLoaded(wrapper)
    SlowImage.fulls()[1].arrive(3000, 2000)
    await flushPromises()
    expect(percent(wrapper).text()).toBe('40%')
  })

  it('leaves Z typed into a text field to the field', async () => {
    const { wrapper } = await viewing(['01.jpg'])
    await previewLoaded(wrapper)
    SlowImage.fulls()[0].arrive(6000, 4000)
    await flushPromises()
    const field = document.createElement('input')
    document.body.appendChild(field)
    const passed = key('z', field)
    await flushPromises()
    expect(passed).toBe(true)
    expect(percent(wrapper).text()).toBe('20%')
  })

  it('shows "预览图" when the full-size picture fails, and the toggle then does nothing on the fitted preview', async () => {
    const { wrapper } = await viewing(['01.jpg'])
    await previewLoaded(wrapper)
    SlowImage.fulls()[0].onerror?.()
    await flushPromises()
    expect(wrapper.find('[data-test="viewer-zoom"]').text()).toBe('预览图')
    key('z')
    await flushPromises()
    expect(picture(wrapper).attributes('style')).toContain('width: 1200px')
  })
})
