// The geometry of a picture on a stage, shared by the viewer and the panes of
// the compare view: fitting, actual size, zoom about a point, pan limits, the
// fitted/actual toggle, and the shared view of the compare panes. Points and
// pans are in px from the stage's centre.

/** The aspect ratio assumed until the picture tells its own. */
export const INITIAL_ASPECT = 1.5
/** The long side of the preview shown while the full-size picture loads. */
export const PREVIEW_SIZE = 1600
/** Zoom above this counts as zoomed: rounding never leaves a fitted picture "zoomed". */
export const ZOOM_THRESHOLD = 1.001
/** Zoom factor per unit of wheel delta, as an exponent. */
export const WHEEL_FACTOR = 0.0025
/** A press that travels less than this (px) is a click. */
export const CLICK_TOLERANCE = 4
/** The toggle's zoom for a picture that is already shown at its actual size when fitted. */
export const FALLBACK_TOGGLE_ZOOM = 2
/** The maximum zoom is never below this. */
export const LEAST_MAX_ZOOM = 4

export interface Size {
  width: number
  height: number
}

export interface Point {
  x: number
  y: number
}

/** A picture on its stage: the stage size, the aspect, and the full-size pixels once known. */
export interface Picture {
  stage: Size
  aspect: number
  natural: Size | null
}

export interface View {
  zoom: number
  pan: Point
}

/** The compare panes' one view: the pan as fractions of each pane's shown size. */
export interface SharedView {
  zoom: number
  nx: number
  ny: number
}

export const FITTED: View = { zoom: 1, pan: { x: 0, y: 0 } }
export const SHARED_FITTED: SharedView = { zoom: 1, nx: 0, ny: 0 }

export const isZoomed = (zoom: number) => zoom > ZOOM_THRESHOLD

/** The picture fitted to the stage, never enlarged past its natural width once that is known. */
export function fitSize(p: Picture): Size {
  let width = Math.min(p.stage.width, p.stage.height * p.aspect)
  if (p.natural) width = Math.min(width, p.natural.width)
  width = Math.max(0, width)
  return { width, height: p.aspect > 0 ? width / p.aspect : 0 }
}

/** The zoom at which one picture pixel is one CSS pixel; 1 until the natural size is known. */
export function actualFactor(p: Picture): number {
  const fit = fitSize(p).width
  return p.natural && fit > 0 ? p.natural.width / fit : 1
}

export const maxZoom = (p: Picture) => Math.max(2 * actualFactor(p), LEAST_MAX_ZOOM)

export function shownSize(p: Picture, zoom: number): Size {
  const fit = fitSize(p)
  return { width: fit.width * zoom, height: fit.height * zoom }
}

/** The shown width against the natural width in whole percent; null until the natural size is known. */
export function percentage(p: Picture, zoom: number): number | null {
  if (!p.natural || p.natural.width <= 0) return null
  return Math.round((shownSize(p, zoom).width / p.natural.width) * 100)
}

/** A picture no larger than the stage along an axis is centred on it; a larger one leaves no gap at an edge. */
export function clampPan(p: Picture, zoom: number, pan: Point): Point {
  const shown = shownSize(p, zoom)
  const limit = (size: number, stage: number) => Math.max(0, (size - stage) / 2)
  const clamp = (v: number, l: number) => (l === 0 ? 0 : Math.min(l, Math.max(-l, v)))
  return { x: clamp(pan.x, limit(shown.width, p.stage.width)), y: clamp(pan.y, limit(shown.height, p.stage.height)) }
}

/** Zooms to `target` about `at`, keeping the picture point under it in place unless the clamp moves it. */
export function zoomAt(p: Picture, view: View, at: Point, target: number): View {
  const zoom = Math.min(maxZoom(p), Math.max(1, target))
  const ratio = zoom / view.zoom
  const pan = { x: at.x - (at.x - view.pan.x) * ratio, y: at.y - (at.y - view.pan.y) * ratio }
  return { zoom, pan: clampPan(p, zoom, pan) }
}

/** The zoom a wheel turn asks for: a delta of 100 multiplies the zoom by e^-0.25. */
export const wheelZoom = (zoom: number, deltaY: number) => zoom * Math.exp(-WHEEL_FACTOR * deltaY)

/** Moves the picture by a drag; a fitted picture does not move. */
export function panBy(p: Picture, view: View, dx: number, dy: number): View {
  if (!isZoomed(view.zoom)) return view
  return { zoom: view.zoom, pan: clampPan(p, view.zoom, { x: view.pan.x + dx, y: view.pan.y + dy }) }
}

/**
 * What the fitted/actual toggle does at a point: a new view, or waiting for
 * the full-size picture (`pending`), or nothing when that picture failed and
 * the view is fitted.
 */
export type Toggle = { view: View } | { pending: Point } | null

export function toggleAt(p: Picture, view: View, at: Point, fullFailed: boolean): Toggle {
  if (isZoomed(view.zoom)) return { view: FITTED }
  if (p.natural) {
    const actual = actualFactor(p)
    return { view: zoomAt(p, view, at, actual > ZOOM_THRESHOLD ? actual : FALLBACK_TOGGLE_ZOOM) }
  }
  return fullFailed ? null : { pending: at }
}

/** The toggle that waited for the full-size picture, once it has arrived: to the actual size at the point. */
export const resolvePending = (p: Picture, view: View, at: Point): View => zoomAt(p, view, at, actualFactor(p))

/** A pane's view as the shared view of the compare panes, from the pane's own zoom and pan in px. */
export function shareView(p: Picture, view: View): SharedView {
  if (!isZoomed(view.zoom)) return SHARED_FITTED
  const shown = shownSize(p, view.zoom)
  const pan = clampPan(p, view.zoom, view.pan)
  return { zoom: view.zoom, nx: shown.width > 0 ? pan.x / shown.width : 0, ny: shown.height > 0 ? pan.y / shown.height : 0 }
}

/** The shared view as one pane draws it: the fractions made px of its own shown size, clamped to its stage. */
export function paneView(p: Picture, shared: SharedView): View {
  const shown = shownSize(p, shared.zoom)
  return { zoom: shared.zoom, pan: clampPan(p, shared.zoom, { x: shared.nx * shown.width, y: shared.ny * shown.height }) }
}

/** A point of a pointer event as px from the centre of the element's box. */
export function fromCentre(box: { left: number; top: number; width: number; height: number }, clientX: number, clientY: number): Point {
  return { x: clientX - box.left - box.width / 2, y: clientY - box.top - box.height / 2 }
}

/**
 * The compare panes' grid: four in 2 x 2; two or three side by side, or,
 * in a view taller than wide (a narrow window with both side panels open),
 * one above the other, where each picture gets far more room.
 */
export function compareGrid(count: number, area: Size): { columns: number; rows: number } {
  if (count === 4) return { columns: 2, rows: 2 }
  return area.height > area.width ? { columns: 1, rows: count } : { columns: count, rows: 1 }
}
