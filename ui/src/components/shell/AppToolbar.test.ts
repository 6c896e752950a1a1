import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Photo } from '../../bridge/types'
import { useAccount } from '../../stores/account'
import { installFakeShell } from '../../stores/fakeShell'
import { useLibrary } from '../../stores/library'
import { fixedSizeObserver } from '../../stores/testLibrary'
import AppToolbar from './AppToolbar.vue'

const photos: Photo[] = Array.from({ length: 20 }, (_, i) => ({
  path: `/lib/IMG_${i}.JPG`,
  fileName: `IMG_${i}.JPG`,
  folder: '/lib',
  formats: ['JPG'],
  sizeBytes: 2048,
  modifiedMs: 1,
  takenAt: `2026-05-01 10:00:${String(i).padStart(2, '0')}`,
  model: `cam${i}`,
}))

beforeEach(() => {
  setActivePinia(createPinia())
  vi.stubGlobal('ResizeObserver', fixedSizeObserver(1200, 48))
})

afterEach(() => {
  vi.unstubAllGlobals()
  delete window.__TARNFELD_IPC__
})

describe('the toolbar during identification', () => {
  it('shows the stop at once while the service still holds the requests, and keeps the focus after it', async () => {
    const held: ((reason: unknown) => void)[] = []
    installFakeShell({
      library: () => ({ folders: [{ path: '/lib', missing: false }], photos, states: [] }),
      rescan_folder: () => ({ missing: false, changed: false, photos: null, states: [] }),
      recognize: () => new Promise((_, reject) => held.push(reject)),
    })
    const lib = useLibrary()
    await lib.restore()
    useAccount().loggedIn = true
    const wrapper = mount(AppToolbar, { attachTo: document.body })
    const run = lib.recognizeVisible()
    await flushPromises()
    expect(wrapper.find('[data-test="recognize-progress"]').text()).toBe('0/20')

    const stop = wrapper.find('[data-test="recognize-stop"]')
    ;(stop.element as HTMLButtonElement).focus()
    await stop.trigger('click')
    expect(wrapper.find('[data-test="recognize-stopping"]').text()).toBe('正在停止…')
    expect(wrapper.find('[data-test="recognize-stop"]').attributes('aria-label')).toBe('正在停止识别，等正在识别的照片返回')

    for (const reject of held) reject({ kind: 'network', message: '识别服务响应超时，请稍后再试' })
    await run
    await flushPromises()
    expect(held).toHaveLength(2)
    // The keyboard's focus moves from the stop button to the button that replaced it.
    expect(document.activeElement).toBe(wrapper.find('[data-test="recognize"]').element)
    expect(lib.toasts.map((t) => t.text)).toEqual(['已停止识别：识别了 0 张，还有 20 张没识别'])
    wrapper.unmount()
  })
})
