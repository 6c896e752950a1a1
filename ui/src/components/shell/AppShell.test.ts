import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Photo } from '../../bridge/types'
import { installFakeShell } from '../../stores/fakeShell'
import { useLibrary } from '../../stores/library'
import { fixedSizeObserver } from '../../stores/testLibrary'
import AppShell from './AppShell.vue'

// The scroller measures 790 x 738 px: four card columns with a row pitch of 246 px.
const FixedResizeObserver = fixedSizeObserver(790, 738)

const photos = (n: number): Photo[] =>
  Array.from({ length: n }, (_, i) => ({
    path: `/lib/IMG_${String(i).padStart(5, '0')}.JPG`,
    fileName: `IMG_${String(i).padStart(5, '0')}.JPG`,
    folder: '/lib',
    formats: ['JPG'],
    sizeBytes: 2048,
    modifiedMs: 1,
    takenAt: `2026-05-01 ${String(Math.floor(i / 3600) % 24).padStart(2, '0')}:${String(Math.floor(i / 60) % 60).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}`,
    model: `cam${i}`,
  }))

beforeEach(() => {
  setActivePinia(createPinia())
  vi.stubGlobal('ResizeObserver', FixedResizeObserver)
})

afterEach(() => {
  vi.unstubAllGlobals()
  delete window.__TARNFELD_IPC__
})

async function mountWith(list: Photo[]) {
  const shell = installFakeShell({
    library: () => ({ folders: [{ path: '/lib', missing: false }], photos: list, states: [] }),
    rescan_folder: () => ({ missing: false, changed: false, photos: null, states: [] }),
  })
  const wrapper = mount(AppShell, { attachTo: document.body })
  await flushPromises()
  return { shell, wrapper }
}

describe('the application shell', () => {
  it('renders only the rows in view plus the overscan for 20,000 photos', async () => {
    const { wrapper } = await mountWith(photos(20000))
    const cells = wrapper.findAll('[data-test="photo-cell"]')
    // 738 px hold exactly 3 rows; two more below make 5 rows of 4.
    expect(cells).toHaveLength(20)
    expect(wrapper.find('[data-test="visible-count"]').text()).toBe('20,000')
    wrapper.unmount()
  })

  it('rates the selection from the keyboard and shows it on the cell', async () => {
    const { shell, wrapper } = await mountWith(photos(8))
    await wrapper.findAll('[data-test="photo-cell"]')[1].trigger('click')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: '4' }))
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'p' }))
    await flushPromises()
    expect(wrapper.findAll('[data-test="badge-rating"]').map((b) => b.text())).toEqual(['4'])
    expect(wrapper.findAll('[data-test="badge-pick"]')).toHaveLength(1)
    await new Promise((r) => setTimeout(r, 120))
    const saved = shell.named('save_states')
    expect(saved).toHaveLength(1)
    expect(saved[0].args.states).toEqual([
      { path: '/lib/IMG_00001.JPG', rating: 4, flag: 'pick', favorite: false, identification: null, sharpness: null },
    ])
    wrapper.unmount()
  })

  it('shows outside texts as text, never as markup', async () => {
    const list = photos(1)
    list[0].fileName = '<img src=x onerror=alert(1)>.jpg'
    const { wrapper } = await mountWith(list)
    expect(wrapper.find('[data-test="photo-cell"] img[src="x"]').exists()).toBe(false)
    expect(wrapper.text()).toContain('<img src=x onerror=alert(1)>.jpg')
    const lib = useLibrary()
    lib.notify('<b>粗</b>')
    await flushPromises()
    expect(wrapper.find('[data-test="notice-info"] b').exists()).toBe(false)
    wrapper.unmount()
  })

  it('shows the empty library with its add button', async () => {
    installFakeShell()
    const wrapper = mount(AppShell, { attachTo: document.body })
    await flushPromises()
    expect(wrapper.find('[data-test="grid-empty"]').text()).toContain('图库里还没有照片文件夹')
    wrapper.unmount()
  })

  it('opens and closes the settings and the export frame from the keyboard', async () => {
    const { wrapper } = await mountWith(photos(2))
    const key = async (key: string, ctrlKey = false) => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey }))
      await flushPromises()
    }
    await key(',', true)
    expect(document.body.querySelector('[aria-label="软件设置"]')).not.toBeNull()
    ;(document.body.querySelector('[data-test="theme-nord"]') as HTMLElement).click()
    expect(document.documentElement.getAttribute('data-theme')).toBe('nord')
    expect(JSON.parse(localStorage.getItem('tarn-feld:ui-prefs')!).theme).toBe('nord')
    await key('Escape')
    expect(document.body.querySelector('[aria-label="软件设置"]')).toBeNull()
    await key('e', true)
    expect(document.body.querySelector('[aria-label="导出照片"]')).not.toBeNull()
    await key('3')
    expect(useLibrary().ratings.size).toBe(0)
    await key('Escape')
    expect(document.body.querySelector('[aria-label="导出照片"]')).toBeNull()
    wrapper.unmount()
  })

  it('keeps the context menu to the photos it was opened for: keys that act close it, so does a new selection', async () => {
    const { wrapper } = await mountWith(photos(4))
    const lib = useLibrary()
    lib.setFilter('unreviewed')
    await flushPromises()
    const key = async (key: string) => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key, cancelable: true }))
      await flushPromises()
    }
    const menu = () => document.body.querySelector('[data-test="context-menu"]')
    const cell = (i: number) => wrapper.findAll('[data-test="photo-cell"]')[i]
    const [one, two, three] = [1, 2, 3].map((i) => `/lib/IMG_0000${i}.JPG`)

    await cell(1).trigger('contextmenu')
    expect(menu()).not.toBeNull()
    ;(menu()!.querySelectorAll('.relative')[1] as HTMLElement).dispatchEvent(new MouseEvent('mouseenter'))
    await flushPromises()
    ;[...menu()!.querySelectorAll('button')].find((b) => b.textContent!.startsWith('已选'))!.click()
    await flushPromises()
    expect([...lib.flags]).toEqual([[one, 'pick']])
    expect(menu()).toBeNull()

    // X rejects the photo, the next one becomes current, and the menu is gone.
    lib.setFilter('unreviewed')
    await flushPromises()
    await cell(0).trigger('contextmenu')
    await key('x')
    expect(menu()).toBeNull()
    expect(lib.flags.get('/lib/IMG_00000.JPG')).toBe('reject')
    expect(lib.focus).toBe(two)

    // A selection changed by other means than a key closes it too.
    await cell(0).trigger('contextmenu')
    expect(menu()).not.toBeNull()
    lib.select(three)
    await flushPromises()
    expect(menu()).toBeNull()
    wrapper.unmount()
  })

  it('closes the topmost thing first on Escape: menu, newest dialog, older dialog, then the selection', async () => {
    const { wrapper } = await mountWith(photos(4))
    const lib = useLibrary()
    const key = async (key: string, ctrlKey = false) => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey, cancelable: true }))
      await flushPromises()
    }
    const open = (selector: string) => document.body.querySelector(selector) !== null
    await wrapper.findAll('[data-test="photo-cell"]')[1].trigger('contextmenu')
    expect(open('[data-test="context-menu"]')).toBe(true)
    await key('Escape')
    expect(open('[data-test="context-menu"]')).toBe(false)
    expect([...lib.selected]).toEqual(['/lib/IMG_00001.JPG'])

    await key('e', true)
    await key(',', true)
    const zOf = (label: string) => Number((document.body.querySelector(`[aria-label="${label}"]`)!.parentElement as HTMLElement).style.zIndex)
    expect(zOf('软件设置')).toBeGreaterThan(zOf('导出照片'))
    await key('Escape')
    expect([open('[aria-label="软件设置"]'), open('[aria-label="导出照片"]')]).toEqual([false, true])
    await key('Escape')
    expect(open('[aria-label="导出照片"]')).toBe(false)
    expect(lib.selected.size).toBe(1)
    await key('Escape')
    expect(lib.selected.size).toBe(0)
    wrapper.unmount()
  })

  it('takes the keyboard round the grid, the inspector and the side panel with F6, and through the panel and the checklist with the arrows', async () => {
    const list = photos(3)
    list[2] = { ...list[2], path: '/lib/sub/IMG_00002.JPG', folder: '/lib/sub' }
    const { wrapper } = await mountWith(list)
    const lib = useLibrary()
    // Enter on a button presses it, as the web view does (the test's document does not).
    const key = async (key: string, shiftKey = false) => {
      const target = document.activeElement ?? document.body
      const e = new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true })
      target.dispatchEvent(e)
      if (key === 'Enter' && !e.defaultPrevented && target instanceof HTMLButtonElement) target.click()
      await flushPromises()
    }
    const at = () => {
      const el = document.activeElement as HTMLElement | null
      if (!el || el === document.body) return 'grid'
      const region = el.closest('[data-test="left-column"]') ? 'side' : el.closest('[data-test="photo-inspector"]') ? 'inspector' : el.closest('[data-test="checklist"]') ? 'checklist' : 'elsewhere'
      return `${region}: ${el.dataset.test ?? el.getAttribute('title') ?? el.getAttribute('placeholder') ?? el.textContent?.trim()}`
    }
    const seen: string[] = []
    for (const [k, back] of [['F6', false], ['F6', false], ['F6', false], ['F6', true], ['F6', true], ['F6', true]] as const) {
      await key(k, back)
      seen.push(at().split(':')[0])
    }
    expect(seen).toEqual(['inspector', 'side', 'grid', 'side', 'inspector', 'grid'])

    // In the side panel: the focus lands on the chosen row; the arrows step,
    // the root folder's buttons coming after its row; Enter shows a folder,
    // the right arrow opens its sub-folders.
    await key('F6', true)
    expect(at()).toBe('side: filter-all')
    const steps: string[] = []
    for (let i = 0; i < 5; i++) {
      await key('ArrowDown')
      steps.push(at())
    }
    expect(steps).toEqual([
      'side: filter-favorite',
      'side: 文件夹 · FOLDERS',
      'side: 检查所有文件夹里有没有新增或删除的照片',
      'side: folder-row',
      'side: folder-relocate',
    ])
    await key('ArrowUp')
    await key('ArrowRight')
    expect(wrapper.findAll('[data-test="folder-row"]').map((r) => r.attributes('title'))).toEqual(['/lib', '/lib/sub'])
    await key('Enter')
    expect([lib.filterKey, lib.viewerOpen, at()]).toEqual(['folder:/lib', false, 'side: folder-row'])
    await key('ArrowDown')
    await key('ArrowDown')
    await key('ArrowDown')
    await key(' ')
    expect([lib.filterKey, lib.viewerOpen]).toEqual(['folder:/lib/sub', false])
    // Tab goes round the panel and leaves the panels as they are; Escape gives the keys back.
    await key('Tab')
    expect([lib.leftOpen, lib.rightOpen, at().startsWith('side')]).toEqual([true, true, true])
    await key('Escape')
    expect(at()).toBe('grid')

    // The rail comes before the panel: up from the chosen row to the
    // checklist's mode, and Enter chooses it.
    await key('F6', true)
    expect(at()).toBe('side: folder-row')
    for (let i = 0; i < 12 && at() !== 'side: rail-checklist'; i++) await key('ArrowUp')
    await key('Enter')
    expect([lib.rail, lib.leftOpen, at()]).toEqual(['checklist', true, 'side: rail-checklist'])
    // From there F6 goes into the checklist, on its search field while it
    // has no species; the arrows go on to its buttons.
    await key('F6')
    expect(at()).toBe('checklist: 搜索物种名…')
    await key('ArrowUp')
    expect(at()).toMatch(/^checklist: 收起左侧面板/)
    await key('F6')
    expect(at().split(':')[0]).toBe('inspector')
    await key('F6')
    await key('F6')
    expect(at().split(':')[0]).toBe('checklist')
    // Escape lets it go; the first F6 then goes into the checklist again.
    await key('Escape')
    expect(at()).toBe('grid')
    await key('F6', true)
    expect(at().split(':')[0]).toBe('checklist')
    wrapper.unmount()
  })
})
