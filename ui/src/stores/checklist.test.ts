import { describe, expect, it } from 'vitest'
import type { Photo, PhotoState } from '../bridge/types'
import { freshLibraryPerTest, loadLibrary } from './testLibrary'

const photo = (name: string, takenAt: string): Photo => ({ path: `/lib/${name}`, fileName: name, folder: '/lib', sizeBytes: 1, modifiedMs: 1, takenAt, model: name })
const heron = { latin: 'Ardea cinerea', cn: '苍鹭', clade: '鸟类' }
const identified = (name: string, status: 'ai' | 'confirmed' = 'ai'): PhotoState => ({
  path: `/lib/${name}`, rating: 0, flag: null, favorite: false, sharpness: null, identification: { status, species: heron, result: null },
})

freshLibraryPerTest()

describe('the checklist members of the library store', () => {
  it('follow marks, confirmations and the choices of the side panel', async () => {
    const { store } = await loadLibrary(
      [photo('a.jpg', '2024-06-01 08:00:00'), photo('b.jpg', '2025-06-01 08:00:00')],
      [identified('a.jpg'), identified('b.jpg')],
    )
    expect(store.checklist.map((e) => [e.latin, e.cover, e.confirmed])).toEqual([[heron.latin, '/lib/a.jpg', false]])
    store.rate(4, ['/lib/b.jpg'])
    expect(store.checklist[0].cover).toBe('/lib/b.jpg')
    store.confirmSpecies('/lib/b.jpg', heron)
    expect(store.checklist[0].confirmed).toBe(true)
    store.checklistView.confirmedOnly = true
    expect(store.checklist[0].all.count).toBe(1)
    store.checklistView.year = '2025'
    store.checklistView.mode = 'new'
    expect([store.checklistYears.map((y) => y.year), store.checklistRows.length]).toEqual([['2025'], 1])
  })
})
