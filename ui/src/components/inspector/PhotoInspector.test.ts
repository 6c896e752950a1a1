import { flushPromises, mount } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { Photo, PhotoState } from '../../bridge/types'
import { installKeyboard } from '../../stores/keyboard'
import { freshLibraryPerTest, loadLibrary } from '../../stores/testLibrary'
import PhotoInspector from './PhotoInspector.vue'

const photo = (name: string, extra: Partial<Photo> = {}): Photo => ({
  path: `/lib/${name}`,
  fileName: name,
  folder: '/lib',
  formats: ['RAW', 'JPG'],
  sizeBytes: 25 * 1024 * 1024,
  modifiedMs: 1,
  takenAt: `2026-05-01 10:00:${name.slice(0, 2)}`,
  model: name,
  ...extra,
})

const unidentified: PhotoState = {
  path: '/lib/01.jpg',
  rating: 0,
  flag: null,
  favorite: false,
  sharpness: null,
  identification: {
    status: 'unidentified',
    species: null,
    result: {
      abstain: true,
      abstainWhy: '主体太小',
      confidence: 0.874,
      top: [
        { latin: 'Parus minor', cn: '远东山雀', clade: '鸟类', score: 0.41 },
        { latin: 'Parus major', cn: '大山雀', clade: '鸟类', score: 0.3 },
      ],
    },
  },
}

/** The panel follows the current photo once the next frame is painted: frames come with the fake timers here. */
async function painted() {
  await vi.advanceTimersByTimeAsync(1)
  await vi.advanceTimersByTimeAsync(1)
}

async function mounted(photos: Photo[], states: PhotoState[] = []) {
  const { shell, store: lib } = await loadLibrary(photos, states)
  const wrapper = mount(PhotoInspector)
  return { shell, lib, wrapper }
}

freshLibraryPerTest()
beforeEach(() => vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(performance.now()), 0)))

describe('the photo inspector', () => {
  it('asks for a photo when none is current', async () => {
    const { wrapper } = await mounted([photo('01.jpg')])
    expect(wrapper.text()).toContain('选中一张照片查看物种鉴定与拍摄参数')
  })

  it('shows the capture data of the current photo', async () => {
    const p = photo('01.jpg', {
      make: 'NIKON CORPORATION',
      model: 'NIKON Z 9',
      lens: 'NIKKOR Z 800mm f/6.3 VR S',
      focalLength: 800,
      fNumber: 6.3,
      exposure: '1/3200',
      iso: 1600,
      width: 8256,
      height: 5504,
      lat: -33.8568,
      lon: 151.2153,
    })
    const { lib, wrapper } = await mounted([p, photo('02.jpg', { takenAt: null, modifiedMs: new Date(2026, 0, 2, 12).getTime() })])
    lib.select(p.path)
    await painted()
    const rows = wrapper.findAll('[data-test="inspector-metadata"] dd').map((d) => d.text())
    expect(rows).toEqual([
      '01.jpg',
      '2026-05-01 10:00:01',
      'NIKON Z 9',
      'NIKKOR Z 800mm f/6.3 VR S',
      '800mm · f/6.3 · 1/3200s · ISO 1600',
      '8256 × 5504 · 1.50:1 (45.4 MP)',
      '25.0 MB',
      '33.85680° S，151.21530° E',
      '/lib',
    ])
    lib.select('/lib/02.jpg')
    await painted()
    const dated = wrapper.findAll('[data-test="inspector-metadata"] dd').map((d) => d.text())
    expect(dated[1]).toBe('2026-01-02 12:00:00 (修改时间)')
    expect(dated).toContain('无 GPS 记录')
    expect(dated).toHaveLength(6)
  })

  it('rates every selected photo from its stars and counts them in the culling header', async () => {
    const { lib, wrapper, shell } = await mounted(['01.jpg', '02.jpg', '03.jpg'].map((n) => photo(n)))
    lib.select('/lib/01.jpg')
    lib.select('/lib/02.jpg', { toggle: true })
    lib.select('/lib/03.jpg', { toggle: true })
    await painted()
    expect(wrapper.find('[data-test="inspector-batch"]').text()).toBe('批量选中 3 张')
    await wrapper.find('[data-test="mark-star-3"]').trigger('click')
    expect([1, 2, 3].map((i) => lib.ratings.get(`/lib/0${i}.jpg`))).toEqual([3, 3, 3])
    await vi.advanceTimersByTimeAsync(100)
    expect(shell.named('save_states')).toHaveLength(1)
    // The current photo has three stars: the third star clears all three.
    await wrapper.find('[data-test="mark-star-3"]').trigger('click')
    expect(lib.ratings.size).toBe(0)
  })

  it('lists the candidates of an unidentified photo and confirms one with a click', async () => {
    const { lib, wrapper, shell } = await mounted([photo('01.jpg')], [unidentified])
    lib.select('/lib/01.jpg')
    await painted()
    expect(wrapper.find('[data-test="inspector-status"]').text()).toBe('未识别出')
    expect(wrapper.find('[data-test="inspector-note"]').text()).toBe('模型没有给出结论：主体太小。下面是最接近的候选，仅供参考。')
    expect(wrapper.text()).toContain('把握度 87%')
    const buttons = wrapper.findAll('[data-test="inspector-candidate"]')
    expect(buttons.map((b) => b.text())).toEqual(['远东山雀Parus minor41%', '大山雀Parus major30%'])
    await buttons[1].trigger('click')
    expect(wrapper.find('[data-test="inspector-status"]').text()).toBe('已人工确认')
    expect(wrapper.find('[data-test="inspector-species"]').text()).toContain('大山雀')
    await vi.advanceTimersByTimeAsync(100)
    const saved = shell.named('save_states')[0].args.states as PhotoState[]
    expect(saved[0].identification).toEqual({
      status: 'confirmed',
      species: { latin: 'Parus major', cn: '大山雀', clade: '鸟类', score: 0.3 },
      result: unidentified.identification!.result,
    })
  })

  it('takes the keyboard in by F6, keeps Tab, Enter and Space for its controls, and gives the keys back on Escape', async () => {
    const { lib, wrapper } = await mounted([photo('01.jpg'), photo('02.jpg')], [unidentified])
    const removeKeyboard = installKeyboard(lib)
    wrapper.unmount()
    const attached = mount(PhotoInspector, { attachTo: document.body })
    const key = (key: string, target: Element = document.activeElement ?? document.body) => {
      const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })
      target.dispatchEvent(e)
      return e
    }
    const panel = attached.find('[data-test="photo-inspector"]').element
    lib.select('/lib/01.jpg')
    await painted()

    key('F6')
    await flushPromises()
    expect(document.activeElement).toBe(panel)
    // Tab and Enter there are the panel's: the panels stay, the viewer stays shut.
    key('Tab')
    const star = attached.find('[data-test="mark-star-2"]').element as HTMLButtonElement
    star.focus()
    key('Enter')
    key(' ')
    expect([lib.leftOpen, lib.rightOpen, lib.viewerOpen]).toEqual([true, true, false])
    // A control pressed from the keyboard keeps the focus; the grid's keys
    // still rate. (The clock moves on first: the page's handlers ignore an
    // event stamped no later than their own attachment.)
    vi.advanceTimersByTime(1)
    star.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 0 }))
    key('4')
    expect([lib.ratings.get('/lib/01.jpg'), document.activeElement]).toEqual([4, star])

    // A candidate that goes with its photo hands the focus back to the panel.
    ;(attached.find('[data-test="inspector-candidate"]').element as HTMLElement).focus()
    key('ArrowRight')
    await painted()
    expect([lib.focus, document.activeElement]).toEqual(['/lib/02.jpg', panel])

    key('Escape')
    expect([document.activeElement, lib.selected.size]).toEqual([document.body, 1])
    key('F6')
    await flushPromises()
    key('F6')
    await flushPromises()
    expect(document.activeElement).toBe(document.body)
    // A mouse press ends a visit: Tab toggles the panels again.
    key('F6')
    await flushPromises()
    window.dispatchEvent(new MouseEvent('mousedown'))
    key('Tab')
    expect([lib.leftOpen, lib.rightOpen]).toEqual([false, false])
    attached.unmount()
    removeKeyboard()
  })
})

