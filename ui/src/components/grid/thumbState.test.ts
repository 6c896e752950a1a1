import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import type { Photo } from '../../bridge/types'
import { fixedSizeObserver, freshLibraryPerTest, loadLibrary } from '../../stores/testLibrary'
import PhotoGrid from './PhotoGrid.vue'

freshLibraryPerTest()
enableAutoUnmount(afterEach)

const photo = (i: number): Photo => ({
  path: `/lib/P${String(i).padStart(3, '0')}.jpg`,
  fileName: `P${i}.jpg`,
  folder: '/lib',
  sizeBytes: 100,
  modifiedMs: 7,
  takenAt: `2026-05-01 10:00:00`,
  model: 'M',
})

beforeEach(() => {
  vi.stubGlobal('ResizeObserver', fixedSizeObserver(790, 800))
})

it('keeps loaded pictures on screen and asks again for failed ones when the folder list changes', async () => {
  const { store: lib } = await loadLibrary(Array.from({ length: 12 }, (_, i) => photo(i)))
  const wrapper = mount(PhotoGrid, { attachTo: document.body })
  await flushPromises()
  const cells = () => wrapper.findAll('[data-test="photo-cell"]')
  for (const [i, cell] of cells().entries()) await cell.get('img').trigger(i === 1 ? 'error' : 'load')
  expect(cells()[1].find('img').exists()).toBe(false)
  const shown = () => cells().filter((c) => c.find('img').exists() && !c.get('img').classes('opacity-0')).length
  expect(shown()).toBe(cells().length - 1)

  // Another folder comes, goes missing and is removed: each change of the
  // list leaves the loaded pictures as they are.
  for (const folders of [
    [{ path: '/lib', missing: false }, { path: '/other', missing: false }],
    [{ path: '/lib', missing: false }, { path: '/other', missing: true }],
    [{ path: '/lib', missing: false }],
  ]) {
    lib.folders = folders
    await flushPromises()
    expect(shown()).toBe(cells().length - 1)
    // The failed one has a picture element again, loading.
    expect(cells()[1].get('img').classes('opacity-0')).toBe(true)
    await cells()[1].get('img').trigger('error')
  }
})
