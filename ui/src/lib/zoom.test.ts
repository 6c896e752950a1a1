import { describe, expect, it } from 'vitest'
import {
  actualFactor,
  compareGrid,
  clampPan,
  FITTED,
  fitSize,
  maxZoom,
  panBy,
  paneView,
  percentage,
  resolvePending,
  shareView,
  shownSize,
  toggleAt,
  wheelZoom,
  zoomAt,
  type Picture,
  type View,
} from './zoom'

const stage = { width: 1200, height: 800 }
const picture = (width: number, height: number, stageSize = stage): Picture => ({
  stage: stageSize,
  aspect: width / height,
  natural: { width, height },
})
const big = picture(6000, 4000)
const small = picture(800, 600)
const centre = { x: 0, y: 0 }
const viewOf = (t: ReturnType<typeof toggleAt>): View => {
  if (!t || !('view' in t)) throw new Error(`no view: ${JSON.stringify(t)}`)
  return t.view
}

describe('fit and actual size', () => {
  it.each([
    // name, picture, fitted size, actual factor, maximum zoom
    ['6000 x 4000', big, [1200, 800], 5, 10],
    ['800 x 600, never enlarged', small, [800, 600], 1, 4],
    ['before the natural size, by the first aspect', { stage, aspect: 1.5, natural: null }, [1200, 800], 1, 4],
    ['a tall picture fits the height', picture(3000, 4000), [600, 800], 5, 10],
  ] as const)('%s', (_, p, fit, actual, max) => {
    expect(fitSize(p)).toEqual({ width: fit[0], height: fit[1] })
    expect(actualFactor(p)).toBeCloseTo(actual)
    expect(maxZoom(p)).toBeCloseTo(max)
  })

  it('gives the percentage only once the natural size is known', () => {
    expect(percentage(big, 1)).toBe(20)
    expect(percentage(big, 5)).toBe(100)
    expect(percentage(small, 1)).toBe(100)
    expect(percentage({ stage, aspect: 1.5, natural: null }, 3)).toBeNull()
  })
})

describe('the fitted/actual toggle', () => {
  it('takes 6000 x 4000 to 100 % and back to fitted with the pan at 0', () => {
    const actual = viewOf(toggleAt(big, FITTED, centre, false))
    expect(actual.zoom).toBeCloseTo(5)
    expect(percentage(big, actual.zoom)).toBe(100)
    expect(toggleAt(big, actual, centre, false)).toEqual({ view: FITTED })
  })

  it('takes 800 x 600 to 200 %, and no further than 4 times with the wheel', () => {
    const v = viewOf(toggleAt(small, FITTED, centre, false))
    expect(v.zoom).toBe(2)
    expect(percentage(small, v.zoom)).toBe(200)
    expect(zoomAt(small, v, centre, 50).zoom).toBe(4)
  })

  it('waits for the full-size picture, then zooms to its actual size at the point clicked', () => {
    const loading: Picture = { stage, aspect: 1.5, natural: null }
    const at = { x: 300, y: -200 }
    expect(toggleAt(loading, FITTED, at, false)).toEqual({ pending: at })
    const arrived = resolvePending(big, FITTED, at)
    expect(arrived.zoom).toBeCloseTo(5)
    // The picture point under the click stays under it.
    expect(arrived.pan.x).toBeCloseTo(300 - 300 * 5)
    expect(arrived.pan.y).toBeCloseTo(-200 + 200 * 5)
    // A picture no larger than the stage stays fitted.
    expect(resolvePending(small, FITTED, at)).toEqual(FITTED)
  })

  it('does nothing on a fitted preview whose full-size picture failed, but still returns a zoomed one', () => {
    const failed: Picture = { stage, aspect: 1.5, natural: null }
    expect(toggleAt(failed, FITTED, centre, true)).toBeNull()
    expect(toggleAt(failed, { zoom: 3, pan: { x: 10, y: 0 } }, centre, true)).toEqual({ view: FITTED })
    // The wheel still zooms the preview, up to 4 times its fitted size.
    expect(zoomAt(failed, FITTED, centre, 9).zoom).toBe(4)
  })
})

describe('zoom at a point and the pan', () => {
  it('keeps the picture point under the pointer when the clamp allows', () => {
    const at = { x: 200, y: 100 }
    const v1 = zoomAt(big, FITTED, at, 2)
    const v2 = zoomAt(big, v1, at, wheelZoom(v1.zoom, -100))
    // The picture point under the pointer, in fitted px from the picture's centre.
    const under = (v: View) => ({ x: (at.x - v.pan.x) / v.zoom, y: (at.y - v.pan.y) / v.zoom })
    expect(under(v1).x).toBeCloseTo(200)
    expect(under(v1).y).toBeCloseTo(100)
    expect(under(v2).x).toBeCloseTo(200)
    expect(under(v2).y).toBeCloseTo(100)
  })

  it('turns the wheel by e^(-0.0025 delta)', () => {
    expect(wheelZoom(1, 100)).toBeCloseTo(0.7788, 4)
    expect(wheelZoom(1, -100)).toBeCloseTo(1.284, 3)
    // Below fitted, the zoom stays at 1 and the pan at 0.
    expect(zoomAt(big, FITTED, { x: 400, y: 300 }, wheelZoom(1, 100))).toEqual(FITTED)
  })

  it('stops the pan at the picture edges and centres an axis no larger than the stage', () => {
    // At zoom 2 the 1200 x 800 fit is 2400 x 1600: 600 px of slack each side, 400 up and down.
    expect(clampPan(big, 2, { x: 5000, y: -5000 })).toEqual({ x: 600, y: -400 })
    // 800 x 600 at zoom 1.2 is 960 x 720 on 1200 x 800: both axes centred.
    expect(clampPan(small, 1.2, { x: 100, y: 100 })).toEqual({ x: 0, y: 0 })
    // A fitted picture does not move with a drag.
    expect(panBy(big, FITTED, 50, 50)).toBe(FITTED)
    expect(panBy(big, { zoom: 2, pan: { x: 590, y: 0 } }, 50, -30)).toEqual({ zoom: 2, pan: { x: 600, y: -30 } })
  })
})

describe('the shared view of the compare panes', () => {
  // Three panes of 400 x 700 each, with pictures of other pixel sizes and shapes.
  const pane = { width: 400, height: 700 }
  const wide = picture(6000, 4000, pane)
  const narrow = picture(2000, 3000, pane)
  const tiny = picture(300, 200, pane)

  it('zooms every pane by the same factor of its own fit, each with its own percentage', () => {
    const shared = shareView(wide, viewOf(toggleAt(wide, FITTED, centre, false)))
    expect(percentage(wide, shared.zoom)).toBe(100)
    // 6000 px fitted to 400: zoom 15. The narrow picture fits 400 x 600 of its 2000 x 3000.
    expect(shared.zoom).toBeCloseTo(15)
    expect(percentage(narrow, paneView(narrow, shared).zoom)).toBe(300)
    expect(percentage(tiny, paneView(tiny, shared).zoom)).toBe(1500)
  })

  it('pans every pane by the same fraction of its own shown size', () => {
    // The wide picture at zoom 3 is 1200 x 800 in a 400 x 700 pane: 400 px of slack left and right, 50 up and down.
    const shared = shareView(wide, { zoom: 3, pan: { x: 240, y: 40 } })
    expect(shared.nx).toBeCloseTo(240 / 1200)
    expect(shared.ny).toBeCloseTo(40 / 800)
    const n = paneView(narrow, shared)
    // The narrow picture at zoom 3 is 1200 x 1800: the same fraction, 240 px and 90 px.
    expect(n.pan.x).toBeCloseTo(240)
    expect(n.pan.y).toBeCloseTo(90)
    // The tiny one at zoom 3 is 900 x 600: the x fraction gives 180 px; it is lower than its pane, so stays centred vertically.
    const t = paneView(tiny, shared)
    expect(t.pan.x).toBeCloseTo(180)
    expect(t.pan.y).toBe(0)
  })

  it('holds a pane back at its edge without changing the others', () => {
    const shared = shareView(narrow, { zoom: 1.5, pan: { x: 0, y: 400 } })
    // The narrow picture at 1.5 is 600 x 900 in 400 x 700: its pan clamps to 100 down, sent as 100 / 900.
    expect(shared.ny).toBeCloseTo(100 / 900)
    // The wide one at 1.5 is 600 x 400, lower than its pane: centred.
    expect(paneView(wide, shared).pan.y).toBe(0)
  })

  it('sends the fitted view as zoom 1 at the centre', () => {
    expect(shareView(wide, { zoom: 1.0005, pan: { x: 3, y: 3 } })).toEqual({ zoom: 1, nx: 0, ny: 0 })
    expect(shownSize(wide, 1)).toEqual({ width: 400, height: 400 / 1.5 })
  })
})

describe('the compare panes grid', () => {
  it.each([
    [4, 1200, 800, { columns: 2, rows: 2 }],
    [4, 420, 540, { columns: 2, rows: 2 }],
    [3, 1200, 800, { columns: 3, rows: 1 }],
    [2, 1200, 800, { columns: 2, rows: 1 }],
    [3, 420, 540, { columns: 1, rows: 3 }],
    [2, 420, 540, { columns: 1, rows: 2 }],
  ])('%i panes in %i x %i', (count, width, height, want) => {
    expect(compareGrid(count, { width, height })).toEqual(want)
  })
})
