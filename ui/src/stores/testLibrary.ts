// What the page's tests share: a library loaded through the recording stand-in
// of the shell, and a size observer that reports one fixed size.
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, vi } from 'vitest'
import type { Photo, PhotoState } from '../bridge/types'
import { installFakeShell, type Handler } from './fakeShell'
import { useLibrary } from './library'

/**
 * The library store started on one folder "/lib" holding the given photos
 * and marks; the calls of the start are forgotten. Needs fake timers.
 */
export async function loadLibrary(photos: Photo[], states: PhotoState[] = [], extra: Record<string, Handler> = {}) {
  const shell = installFakeShell({
    library: () => ({ folders: [{ path: '/lib', missing: false }], photos, states }),
    rescan_folder: () => ({ missing: false, changed: false, photos: null, states: [] }),
    ...extra,
  })
  const store = useLibrary()
  await store.restore()
  await vi.runAllTimersAsync()
  shell.calls.length = 0
  return { shell, store }
}

/**
 * Photo number `i` of "/lib" for the grid's tests: /lib/P00042.jpg, all of
 * them taken at one moment with one camera.
 */
export const gridPhoto = (i: number): Photo => ({
  path: `/lib/P${String(i).padStart(5, '0')}.jpg`,
  fileName: `P${i}.jpg`,
  folder: '/lib',
  sizeBytes: 100,
  modifiedMs: 7,
  takenAt: `2026-05-01 10:00:00`,
  model: 'M',
})

/** A size observer under which every observed element measures width x height px at once. */
export function fixedSizeObserver(width: number, height: number) {
  return class {
    constructor(private cb: ResizeObserverCallback) {}
    observe() {
      this.cb([{ contentRect: { width, height } } as ResizeObserverEntry], this as unknown as ResizeObserver)
    }
    disconnect() {}
    unobserve() {}
  }
}

/**
 * Each test of the file starts with a fresh store, fake timers and an empty
 * local storage, and leaves no stand-in shell, stubbed global or element behind.
 */
export function freshLibraryPerTest() {
  beforeEach(() => {
    setActivePinia(createPinia())
    vi.useFakeTimers()
    localStorage.clear()
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
    document.body.innerHTML = ''
    delete window.__TARNFELD_IPC__
  })
}
