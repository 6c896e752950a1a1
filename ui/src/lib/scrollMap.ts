// The grid's scroll range fitted into a box the web view can lay out. WebKit
// cannot lay out an element taller than 2^25 px (its layout units keep a
// 1/64 px fraction in a 32-bit integer): a grid that asks for more is cut off
// there, and at a million photos nearly half of it could never be scrolled to.
// A taller grid is laid out in a box of a fixed height instead, and the box's
// scroll position is mapped onto the grid's content.
//
// The mapping is the identity for a grid that fits, and for one that does not
// it is the identity along the first and the last stretch of the box, a view
// and a few rows long, and linear in between. The rows below the view are
// then always laid out inside the box: a linear mapping along the whole range
// would place the rows rendered below the view past the box's end as the view
// nears it, which would lengthen the scroll range by their overhang, and the
// first and last rows answer the wheel and the keys as they always did.

import type { GridLayout } from './gridLayout'
import { OVERSCAN } from './gridLayout'

/**
 * The tallest box the grid is laid out in: half of WebKit's limit, so that
 * every whole pixel of the scroll range, and the translation of the rendered
 * rows, stays exact in the 32-bit floats the compositor moves layers by.
 */
export const MAX_SCROLL_HEIGHT = 2 ** 24

export interface ScrollMap {
  /** The height of the grid's content, px. */
  content: number
  /** The height the content is laid out at: the content's own up to the cap. */
  box: number
  /** The length of the box's first and last stretch, where it scrolls the content one to one. */
  edge: number
  /** Content px per box px in the stretch between; 1 when the content fits. */
  scale: number
}

/** The map for a layout's content in a view of the given height. */
export function scrollMap(l: GridLayout, view: number): ScrollMap {
  const content = l.contentHeight
  if (content <= MAX_SCROLL_HEIGHT) return { content, box: content, edge: 0, scale: 1 }
  const box = MAX_SCROLL_HEIGHT
  // A view and the rows rendered below it, with a row to spare.
  const edge = Math.min(view + (OVERSCAN + 2) * l.pitch, box / 4)
  const scale = (content - view - 2 * edge) / (box - view - 2 * edge)
  return { content, box, edge, scale }
}

/** The grid's content offset shown when the box is scrolled to `top`. */
export function contentTop(m: ScrollMap, top: number, view: number): number {
  if (m.scale === 1) return top
  const end = m.box - view
  const at = Math.min(Math.max(0, top), end)
  if (at <= m.edge) return at
  if (at >= end - m.edge) return at + (m.content - m.box)
  return m.edge + (at - m.edge) * m.scale
}

/** The box's scroll position that shows the grid's content from `offset`. */
export function boxTop(m: ScrollMap, offset: number, view: number): number {
  if (m.scale === 1) return offset
  const end = m.content - view
  const at = Math.min(Math.max(0, offset), end)
  if (at <= m.edge) return at
  if (at >= end - m.edge) return at - (m.content - m.box)
  return m.edge + (at - m.edge) / m.scale
}

/**
 * Where in the box the rendered band of rows goes, whose first row lies at
 * `rowTop` of the content, with the content shown from `offset` while the
 * box is scrolled to `top`. For a grid that fits, the row's own place, so
 * that a scrolled frame moves the band only when a row comes or goes.
 */
export function bandTop(m: ScrollMap, rowTop: number, offset: number, top: number): number {
  return m.scale === 1 ? rowTop : top + (rowTop - offset)
}
