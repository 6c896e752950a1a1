// The arithmetic of the virtualised photo grid: only the rows in view plus two
// above and two below are ever rendered.

export const GAP = 10
export const CAPTION = 46
export const OVERSCAN = 2
/**
 * Long edges, in device pixels, at which the grid asks for thumbnails. A few
 * steps only, so that a cell a little larger or smaller keeps using the
 * pictures the back end and the web view already hold.
 */
export const THUMB_EDGES = [160, 240, 320, 480, 640, 960, 1280]
export const MENU = { width: 220, height: 556, margin: 12 }

export interface GridLayout {
  columns: number
  cellWidth: number
  cellHeight: number
  pitch: number
  rows: number
  contentHeight: number
}

export function gridLayout(width: number, thumbSize: number, style: string, count: number): GridLayout {
  const columns = Math.max(1, Math.floor((width + GAP) / (thumbSize + GAP)))
  const cellWidth = Math.max(1, (width - GAP * (columns - 1)) / columns)
  const cellHeight = style === 'card' ? cellWidth + CAPTION : cellWidth
  const pitch = cellHeight + GAP
  const rows = Math.ceil(count / columns)
  return { columns, cellWidth, cellHeight, pitch, rows, contentHeight: Math.max(0, rows * pitch - GAP) }
}

/**
 * The thumbnail edge a cell needs: its picture box in device pixels, and for
 * a picture that covers the box, its long edge grown by the photo's aspect
 * (3:2 when unknown). Asking for 400 px where 320 fill the box decoded and
 * painted half again as many pixels in every scrolled frame.
 */
export function thumbEdge(box: number, cover: boolean, devicePixelRatio: number, width?: number | null, height?: number | null): number {
  const aspect = width && height ? Math.max(width, height) / Math.min(width, height) : 1.5
  const need = box * devicePixelRatio * (cover ? aspect : 1)
  return THUMB_EDGES.find((e) => e >= need) ?? THUMB_EDGES[THUMB_EDGES.length - 1]
}

/**
 * A scroll that carries a row through the view in less than this is too fast
 * for its pictures to be seen: the cells made meanwhile hold their requests,
 * which spares every such frame the decoding and painting of pictures that
 * leave the view before they show.
 */
export const HOLD_VIEW_MS = 250
/** Scrolled frames further apart than this are separate moves, never one fast scroll. */
export const SCROLL_FRAME_GAP_MS = 50
/** A held scroll that has sent no frame for this long has stopped. */
export const HOLD_RELEASE_MS = 120

/**
 * Follows the grid's scrolled frames and says whether the cells made now hold
 * their picture requests: only within a run of close frames that each move
 * the view fast. A single jump (a page key, a scroll to the current photo)
 * and a slow scroll never hold.
 */
export class ScrollPace {
  private top = 0
  private at = -Infinity

  frame(top: number, now: number, viewHeight: number): boolean {
    const elapsed = now - this.at
    const moved = Math.abs(top - this.top)
    this.top = top
    this.at = now
    return elapsed <= SCROLL_FRAME_GAP_MS && moved * HOLD_VIEW_MS > viewHeight * Math.max(elapsed, 1)
  }
}

/** The band of rows to render for a scroll offset and view height: [first, end). */
export function renderedRows(l: GridLayout, scrollTop: number, height: number): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / l.pitch) - OVERSCAN)
  const end = Math.min(l.rows, Math.ceil((scrollTop + height) / l.pitch) + OVERSCAN)
  return [first, Math.max(first, end)]
}

/** The scroll offset that brings a photo's row into view, or null when it is in view. */
export function scrollToShow(l: GridLayout, index: number, scrollTop: number, height: number): number | null {
  const top = Math.floor(index / l.columns) * l.pitch
  const bottom = top + l.cellHeight
  if (top < scrollTop) return top
  if (bottom > scrollTop + height) return bottom - height
  return null
}

/** Keeps the context menu inside the window. */
export function menuPosition(x: number, y: number, innerWidth: number, innerHeight: number) {
  return {
    x: Math.min(x, innerWidth - MENU.width - MENU.margin),
    y: Math.min(y, innerHeight - MENU.height - MENU.margin),
  }
}

/** The widest submenu of the context menu, for choosing the side it opens on. */
export const SUBMENU_WIDTH = 192

/**
 * Moves a drawn menu of the measured size left and up just enough to stay
 * inside the window, never past its margin at the top left; submenus open on
 * the left when the right has no room for them.
 */
export function fitMenu(x: number, y: number, width: number, height: number, innerWidth: number, innerHeight: number) {
  const left = Math.max(MENU.margin, Math.min(x, innerWidth - width - MENU.margin))
  const top = Math.max(MENU.margin, Math.min(y, innerHeight - height - MENU.margin))
  return { x: left, y: top, subLeft: left + width + SUBMENU_WIDTH > innerWidth - MENU.margin }
}
