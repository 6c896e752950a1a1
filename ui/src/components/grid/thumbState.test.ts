import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { fixedSizeObserver, freshLibraryPerTest, gridPhoto, loadLibrary } from '../../stores/testLibrary'
import PhotoGrid from './PhotoGrid.vue'

freshLibraryPerTest()
enableAutoUnmount(afterEach)

beforeEach(() => {
  vi.stubGlobal('ResizeObserver', fixedSizeObserver(790, 800))
})

it('keeps loaded pictures on screen and asks again for failed ones when the folder list changes', async () => {
  const { store: lib } = await loadLibrary(Array.from({ length: 12 }, (_, i) => gridPhoto(i)))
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
