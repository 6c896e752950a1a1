import { describe, expect, it } from 'vitest'
import { gridLayout } from './gridLayout'
import { fitPanels, MIN_MAIN_WIDTH, RAIL_WIDTH, SPLITTERS_WIDTH, toolbarFoldLevel, toolbarNeeds, toolbarShows } from './shellFit'

const both = { left: true, right: true }
const defaults = { left: 232, right: 340 }

describe('side panels in a narrow window', () => {
  it.each([
    ['the default window keeps the chosen widths', 1440, both, defaults, { left: 232, right: 340 }],
    ['the least window narrows the inspector first', 1000, both, defaults, { left: 232, right: 284 }],
    ['then the side panel', 1000, both, { left: 320, right: 440 }, { left: 256, right: 260 }],
    ['a closed inspector gives the side panel its width', 1000, { left: true, right: false }, { left: 320, right: 440 }, { left: 320, right: null }],
    ['below the least widths the inspector folds', 800, both, defaults, { left: 232, right: null }],
    ['closed panels stay closed', 1000, { left: false, right: false }, defaults, { left: null, right: null }],
  ])('%s', (_name, width, open, wanted, want) => {
    expect(fitPanels(width, open, wanted)).toEqual(want)
  })

  it('leaves the grid two columns of the default size at the least window', () => {
    const p = fitPanels(1000, both, { left: 320, right: 440 })
    const main = 1000 - RAIL_WIDTH - SPLITTERS_WIDTH - (p.left ?? 0) - (p.right ?? 0)
    expect(main).toBeGreaterThanOrEqual(MIN_MAIN_WIDTH)
    // The scroller's content box: 12 px of padding each side and a 6 px scroll bar.
    expect(gridLayout(main - 24 - 6, 180, 'card', 100).columns).toBe(2)
  })
})

describe('toolbar folds', () => {
  // A recognition button "识别 75 张" is about 93 px wide at the default scale.
  const fold = (available: number, rem = 16) => toolbarFoldLevel(available, 93, rem)

  it.each([
    [700, 0],
    [685, 0],
    // The overflow button comes with the first fold.
    [640, 1],
    // Both panels open in the default window leave the controls about 580 px.
    [580, 2],
    [491, 2],
    [460, 3],
    [333, 3],
    [300, 4],
    [245, 4],
    [207, 5],
    [0, 5],
  ])('%i px of room folds to level %i', (available, level) => {
    expect(fold(available)).toBe(level)
  })

  it('folds in the fixed order: slider, view buttons, rating, search field, recognition label', () => {
    const shown = [0, 1, 2, 3, 4, 5].map((l) => toolbarShows(l))
    expect(shown.map((s) => s.overflow)).toEqual([false, true, true, true, true, true])
    expect(shown.map(({ overflow: _, ...s }) => Object.entries(s).filter(([, v]) => !v).map(([k]) => k))).toEqual([
      [],
      ['slider'],
      ['slider', 'viewButtons'],
      ['slider', 'viewButtons', 'rating'],
      ['slider', 'viewButtons', 'rating', 'searchField'],
      ['slider', 'viewButtons', 'rating', 'searchField', 'recognizeLabel'],
    ])
  })

  it('needs less room at every further fold, and scales with the interface', () => {
    const needs = [0, 1, 2, 3, 4, 5].map((l) => toolbarNeeds(l, 93, 16))
    for (let i = 1; i < needs.length; i++) expect(needs[i]).toBeLessThan(needs[i - 1])
    // At 116 % the same room holds fewer controls.
    expect(fold(500)).toBe(2)
    expect(fold(500, 16 * 1.16)).toBe(3)
  })
})
