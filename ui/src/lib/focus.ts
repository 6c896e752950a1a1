// Keys belong to the grid (or the view over it) again after a click on a
// button or a choice in a list: a focused control would keep the arrows, the
// letters and Enter for itself.

/**
 * Lets go of the focus after a click or a change on a button, a list or a
 * slider inside the element that listens; controls marked
 * `data-keeps-focus` keep it.
 */
export function releaseFocus(e: Event): void {
  const el = e.target as HTMLElement | null
  if (!el || typeof el.closest !== 'function' || el.closest('[data-keeps-focus]')) return
  if (e.type === 'click' && el.closest('select')) return
  if (el.closest('button, select, input[type="range"]')) (document.activeElement as HTMLElement | null)?.blur()
}
