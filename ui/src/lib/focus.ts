// Keys belong to the grid (or the view over it) again after a click on a
// button or a choice in a list: a focused control would keep the arrows, the
// letters and Enter for itself.
import { keyName } from './keymap'

/**
 * Lets go of the focus held inside the element that listens after a click
 * or a change on a button, a list or a slider in it; controls marked
 * `data-keeps-focus` keep it, and so does a control pressed with Enter or
 * Space (a click without a pointer, detail 0): the keyboard that reached it
 * goes on from there.
 */
export function releaseFocus(e: Event): void {
  const el = e.target as HTMLElement | null
  if (!el || typeof el.closest !== 'function' || el.closest('[data-keeps-focus]')) return
  if (e.type === 'click' && ((e as MouseEvent).detail === 0 || el.closest('select'))) return
  if (!el.closest('button, select, input[type="range"]')) return
  // Only a focus inside the element that listens is let go: what the control
  // opened may already have taken it (a dialog focuses itself before the
  // click reaches this element).
  const active = document.activeElement as HTMLElement | null
  const box = e.currentTarget as HTMLElement | null
  if (active && (!box || typeof box.contains !== 'function' || box.contains(active))) active.blur()
}

const TAB_STOPS = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])'

/** The shown controls inside `box` that Tab stops at, in document order. */
export function tabStops(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(TAB_STOPS)].filter((el) => el.offsetParent !== null)
}

/**
 * Tab and Shift+Tab go round the controls of `box`: from the last to the
 * first and back, and from `box` itself (or from outside it) to its first or
 * last control, instead of leaving for the page behind.
 */
export function keepTabInside(box: HTMLElement | null, e: KeyboardEvent): void {
  if (keyName(e) !== 'Tab' || !box) return
  const list = tabStops(box)
  if (list.length === 0) {
    e.preventDefault()
    return
  }
  const first = list[0]
  const last = list[list.length - 1]
  const active = document.activeElement
  const inside = active !== box && box.contains(active)
  if (e.shiftKey && (active === first || !inside)) {
    e.preventDefault()
    last.focus()
  } else if (!e.shiftKey && (active === last || !inside)) {
    e.preventDefault()
    first.focus()
  }
}
