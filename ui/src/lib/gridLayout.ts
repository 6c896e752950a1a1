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

/**
 * Where a photo of the grid lies, as far as the grid moves it: the grid's
 * view and the window, both sized, and the photo's cell within the view (the
 * scroll offset taken off), or no cell when the photo is not in the list.
 */
export interface GridPlace {
  viewWidth: number
  viewHeight: number
  windowWidth: number
  windowHeight: number
  cell: { left: number; top: number; width: number; height: number } | null
}

export function gridPlace(
  l: GridLayout,
  index: number,
  scrollTop: number,
  view: { width: number; height: number },
  win: { width: number; height: number },
): GridPlace {
  const cell =
    index < 0
      ? null
      : {
          left: (index % l.columns) * (l.cellWidth + GAP),
          top: Math.floor(index / l.columns) * l.pitch - scrollTop,
          width: l.cellWidth,
          height: l.cellHeight,
        }
  return { viewWidth: view.width, viewHeight: view.height, windowWidth: win.width, windowHeight: win.height, cell }
}

const near = (a: number, b: number) => Math.abs(a - b) < 0.5

/**
 * Whether a photo still lies where it lay: a menu opened on it points at it
 * only as long as this holds. Panels that open or close, a resized window, a
 * scroll or a new column count all move it; a list that changes around it
 * moves it when its place in the list changes.
 */
export function samePlace(a: GridPlace, b: GridPlace): boolean {
  if (!near(a.viewWidth, b.viewWidth) || !near(a.viewHeight, b.viewHeight)) return false
  if (!near(a.windowWidth, b.windowWidth) || !near(a.windowHeight, b.windowHeight)) return false
  if (!a.cell || !b.cell) return a.cell === b.cell
  return near(a.cell.left, b.cell.left) && near(a.cell.top, b.cell.top) && near(a.cell.width, b.cell.width) && near(a.cell.height, b.cell.height)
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
