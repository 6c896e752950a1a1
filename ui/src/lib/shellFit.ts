// How the shell fits a window: the side panels give way to keep two columns
// of photos, and the toolbar folds its controls, in a fixed order, before any
// of them would be cut.
import { GAP } from './gridLayout'
import { DEFAULT_PREFS, LEFT_WIDTH, RIGHT_WIDTH } from './prefs'

export const RAIL_WIDTH = 56
/** The two splitters beside the main area. */
export const SPLITTERS_WIDTH = 8
/**
 * The least width of the main area: two cells of the default thumbnail size
 * with their gap, the grid's padding (2 × 12 px) and its scroll bar (6 px),
 * and a little room so that rounding never drops the second column.
 */
export const MIN_MAIN_WIDTH = 2 * DEFAULT_PREFS.thumbSize + GAP + 24 + 6 + 20

export interface PanelFit {
  /** The side panel's width as drawn, or null when it is not shown. */
  left: number | null
  /** The inspector's width as drawn, or null when it is not shown. */
  right: number | null
}

/**
 * The panel widths as drawn in a window: the chosen widths when they leave
 * the main area its least width; else the inspector narrows, then the side
 * panel, within their ranges; when that is still not enough the inspector
 * folds. The chosen widths themselves are kept for a wider window.
 */
export function fitPanels(windowWidth: number, open: { left: boolean; right: boolean }, wanted: { left: number; right: number }): PanelFit {
  const room = windowWidth - RAIL_WIDTH - SPLITTERS_WIDTH - MIN_MAIN_WIDTH
  let left = open.left ? wanted.left : 0
  let right = open.right ? wanted.right : 0
  let excess = left + right - room
  if (excess > 0 && open.right) {
    const give = Math.min(excess, Math.max(0, right - RIGHT_WIDTH.min))
    right -= give
    excess -= give
  }
  if (excess > 0 && open.left) {
    const give = Math.min(excess, Math.max(0, left - LEFT_WIDTH.min))
    left -= give
    excess -= give
  }
  if (excess > 0 && open.right) {
    // Without the inspector the side panel may take back what it gave.
    const alone = fitPanels(windowWidth, { left: open.left, right: false }, wanted)
    return { left: alone.left, right: null }
  }
  return { left: open.left ? left : null, right: open.right ? right : null }
}

/**
 * The folds of the toolbar, from none to all: the thumbnail slider goes first,
 * then the grid-style, compare, export and scaling buttons, then the
 * minimum-rating choice; then the search field becomes a button that opens
 * it, and last the recognition button keeps only its icon. What folds away
 * whole (the slider, the view buttons, the rating choice) moves into the
 * overflow menu, whose button shows from the first fold on.
 */
export const TOOLBAR_FOLDS = ['none', 'slider', 'viewButtons', 'rating', 'search', 'recognizeLabel'] as const
export type ToolbarFold = (typeof TOOLBAR_FOLDS)[number]

export interface ToolbarShows {
  slider: boolean
  viewButtons: boolean
  rating: boolean
  searchField: boolean
  recognizeLabel: boolean
  /** The overflow menu's button: something is folded into it. */
  overflow: boolean
}

export function toolbarShows(level: number): ToolbarShows {
  return {
    slider: level < 1,
    viewButtons: level < 2,
    rating: level < 3,
    searchField: level < 4,
    recognizeLabel: level < 5,
    overflow: level >= 1,
  }
}

/** Widths of the controls in rem, as the style sheet draws them. */
export const CONTROL_REM = {
  gap: 0.375,
  iconButton: 2,
  slider: 5,
  /** Four icon buttons 0.25 rem apart. */
  viewButtons: 4 * 2 + 3 * 0.25,
  /** Wide enough for its longest choice, "★★★★ 4 星及以上", whole. */
  rating: 9.5,
  /** The search field narrows to this and no further: typed text stays readable. */
  searchMin: 7.5,
}

/**
 * The width in px that the controls need at a fold level: `recognizeWidth` is
 * the recognition button's width with its label, `rem` the root font size.
 */
export function toolbarNeeds(level: number, recognizeWidth: number, rem: number): number {
  const s = toolbarShows(level)
  const items = [
    s.recognizeLabel ? recognizeWidth / rem : CONTROL_REM.iconButton,
    s.searchField ? CONTROL_REM.searchMin : CONTROL_REM.iconButton,
    CONTROL_REM.iconButton, // order
    CONTROL_REM.iconButton, // bursts
  ]
  if (s.rating) items.push(CONTROL_REM.rating)
  if (s.slider) items.push(CONTROL_REM.slider)
  if (s.viewButtons) items.push(CONTROL_REM.viewButtons)
  if (s.overflow) items.push(CONTROL_REM.iconButton)
  const rems = items.reduce((a, b) => a + b, 0) + CONTROL_REM.gap * (items.length - 1)
  return rems * rem
}

/** The least fold level at which the controls fit the width they have (px). */
export function toolbarFoldLevel(available: number, recognizeWidth: number, rem: number): number {
  for (let level = 0; level < TOOLBAR_FOLDS.length - 1; level++) {
    if (toolbarNeeds(level, recognizeWidth, rem) <= available) return level
  }
  return TOOLBAR_FOLDS.length - 1
}
