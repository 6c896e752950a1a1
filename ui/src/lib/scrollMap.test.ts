import { describe, expect, it } from 'vitest'
import { gridLayout, renderedRows, scrollToShow } from './gridLayout'
import { bandTop, boxTop, contentTop, MAX_SCROLL_HEIGHT, scrollMap } from './scrollMap'

// The grid of the default window (1440 x 900, both panels open): four cards
// of 186 px a row, a row every 242 px, and a view 790 px high.
const WIDTH = 774
const VIEW = 790
const grid = (photos: number) => gridLayout(WIDTH, 180, 'card', photos)

describe('the scroll range of a grid of any size', () => {
  // Photos; the box laid out; content px per box px between the edges; the
  // box position of the middle photo's row; the box position at which the
  // last photo's row ends the view.
  it.each([
    [1_000, 60_490, 1, 29_692, 59_700],
    [100_000, 6_049_990, 1, 3_024_442, 6_049_200],
    [1_000_000, MAX_SCROLL_HEIGHT, 3.607, 8_388_169, MAX_SCROLL_HEIGHT - VIEW],
    [5_000_000, MAX_SCROLL_HEIGHT, 18.035, 8_388_204, MAX_SCROLL_HEIGHT - VIEW],
  ])('%i photos', (photos, box, scale, middleAt, lastAt) => {
    const l = grid(photos)
    const m = scrollMap(l, VIEW)
    expect(m.box).toBe(box)
    expect(m.box).toBeLessThan(2 ** 25)
    expect(m.scale).toBeCloseTo(scale, 3)
    // The first photo: the box at its start shows the first row at the top.
    expect(contentTop(m, 0, VIEW)).toBe(0)
    expect(boxTop(m, scrollToShow(l, 0, 1e9, VIEW)!, VIEW)).toBe(0)
    // The middle photo: scrolled down to, its row ends the view.
    const middle = scrollToShow(l, photos / 2, 0, VIEW)!
    expect(Math.round(boxTop(m, middle, VIEW))).toBe(middleAt)
    expect(contentTop(m, boxTop(m, middle, VIEW), VIEW)).toBeCloseTo(middle, 6)
    // The last photo: its row ends the view at the end of the box, which
    // every way of scrolling reaches (the scroll bar's end, End, the wheel).
    const last = scrollToShow(l, photos - 1, 0, VIEW)!
    expect(last).toBe(l.contentHeight - VIEW)
    expect(boxTop(m, last, VIEW)).toBe(lastAt)
    expect(contentTop(m, m.box - VIEW, VIEW)).toBe(last)
    expect(renderedRows(l, contentTop(m, m.box - VIEW, VIEW), VIEW)[1]).toBe(l.rows)
  })

  it('is the identity for every grid that fits, whatever the view', () => {
    for (const [photos, view] of [[100_000, VIEW], [270_000, 640], [10, 0]]) {
      const l = grid(photos)
      expect(l.contentHeight).toBeLessThanOrEqual(MAX_SCROLL_HEIGHT)
      const m = scrollMap(l, view)
      for (const top of [0, 1.5, l.contentHeight / 3, l.contentHeight - view]) {
        expect(contentTop(m, top, view)).toBe(top)
        expect(boxTop(m, top, view)).toBe(top)
        expect(bandTop(m, 242 * 7, top, top)).toBe(242 * 7)
      }
    }
  })

  // Every box position, the ends pixel by pixel: the content moves forward
  // with the box, the rows rendered there cover the view, and none of them
  // is laid out past the box's end, where it would lengthen the scroll range.
  it.each([1_000_000, 5_000_000, 2_000_000])('keeps the rendered rows of %i photos inside the box and over the view', (photos) => {
    const l = grid(photos)
    const m = scrollMap(l, VIEW)
    const end = m.box - VIEW
    const positions = new Set<number>()
    for (let top = 0; top <= 5000; top++) positions.add(top).add(end - top)
    for (let i = 0; i <= 20_000; i++) positions.add((end * i) / 20_000)
    const faults: string[] = []
    let before = -1
    for (const top of [...positions].sort((a, b) => a - b)) {
      const shown = contentTop(m, top, VIEW)
      const [first, last] = renderedRows(l, shown, VIEW)
      const bandStart = bandTop(m, first * l.pitch, shown, top)
      const bandEnd = bandStart + (last - first) * l.pitch - 10
      if (shown <= before) faults.push(`${top}: back to ${shown}`)
      if (bandStart < 0 || bandStart > top) faults.push(`${top}: rows from ${bandStart}`)
      if (bandEnd > m.box + 1e-6) faults.push(`${top}: rows past the box to ${bandEnd}`)
      if (bandEnd < top + VIEW - 1e-6) faults.push(`${top}: rows end at ${bandEnd}, above the view's end`)
      before = shown
    }
    expect(faults.slice(0, 5)).toEqual([])
  })

  it('moves the content by at most the scale for a box pixel, and one to one at the ends', () => {
    const m = scrollMap(grid(1_000_000), VIEW)
    const step = (top: number) => contentTop(m, top + 1, VIEW) - contentTop(m, top, VIEW)
    expect(step(0)).toBe(1)
    expect(step(m.box - VIEW - 1)).toBeCloseTo(1, 6)
    expect(step(m.box / 2)).toBeCloseTo(m.scale, 6)
  })
})
