import { describe, expect, it } from 'vitest'
import { viewTitle } from './viewTitle'

const clades = [{ clade: '鸟类', count: 1, species: [{ latin: 'Ardea alba', cn: '大白鹭', count: 1 }] }]

describe('view title', () => {
  it.each([
    ['all', '全部照片'],
    ['rating:0', '未评分'],
    ['rating:3', '★★★ (3 星)'],
    ['pick', '已选 (Picks)'],
    ['folder:/home/u/照片/2026', '2026'],
    ['day:2026-05-01', '2026-05-01'],
    ['species:Ardea alba', '大白鹭 (Ardea alba)'],
    ['species:Gone away', 'Gone away'],
    ['whatever', '全部照片'],
  ])('%s is titled %s', (key, want) => {
    expect(viewTitle(key, clades)).toBe(want)
  })
})
