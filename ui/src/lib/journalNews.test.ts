import { describe, expect, it } from 'vitest'
import type { FolderInfo } from '../bridge/types'
import { applyWaits } from './journalNews'

describe('waits of moves cut short, per library folder', () => {
  const folders = (): FolderInfo[] => [
    { path: '/lib', missing: false },
    { path: '/library', missing: false },
    { path: '/card', missing: true },
    { path: '/gone', missing: true, waiting: 7 },
  ]
  it.each([
    ['a wait inside a library folder counts for it, with its own', [{ folder: '/lib/2026/card', photos: 3 }, { folder: '/lib', photos: 1 }], [4, 0, 0, 0]],
    ['a folder that only shares the beginning of a name is not inside', [{ folder: '/library/x', photos: 2 }], [0, 2, 0, 0]],
    ['a missing library folder', [{ folder: '/card', photos: 5 }], [0, 0, 5, 0]],
    ['an empty list: nothing waits any more', [], [0, 0, 0, 0]],
  ])('%s', (_what, waits, want) => {
    const list = folders()
    expect(applyWaits(list, waits)).toBe(true)
    expect(list.map((f) => f.waiting ?? 0)).toEqual(want)
    // No count is written as 0: a folder that waits for nothing has no count.
    expect(list.filter((f) => f.waiting === 0)).toEqual([])
  })

  it('tells whether a count changed', () => {
    const list = folders()
    expect(applyWaits(list, [{ folder: '/gone', photos: 7 }])).toBe(false)
    expect(applyWaits(list, [{ folder: '/gone', photos: 6 }])).toBe(true)
  })
})
