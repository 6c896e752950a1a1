// The keyboard's visits to the regions of the window: F6 (keyboard map) takes
// the keys from the grid or the checklist into the rail with the side panel
// and into the inspector, and back. Tab on the grid belongs to the panels, so
// inside a visited region Tab and Shift+Tab go round its controls instead,
// Enter and Space press the focused one, and Escape gives the keys back to
// the grid. A list (the rail with the side panel, the checklist) also steps
// through its controls with the up and down arrows; in the inspector the
// arrows stay the grid's, for the next photo.
import { nextTick, onBeforeUnmount, onMounted, ref, type Ref } from 'vue'
import { keepTabInside, tabStops } from './focus'
import { keyName, type Region } from './keymap'

/** A region that the keyboard can visit: the keyboard map moves the focus into it and back out. */
export interface KeyboardVisit {
  /** The focus is inside the region. */
  holds: () => boolean
  enter: () => void
  leave: () => void
}

const visits = new Map<Region, KeyboardVisit>()

/** Offers a region for keyboard visits while it is shown; the result withdraws it. */
export function offerVisit(region: Region, v: KeyboardVisit): () => void {
  visits.set(region, v)
  return () => {
    if (visits.get(region) === v) visits.delete(region)
  }
}

/** The region shown and open to visits. */
export const offered = (region: Region): boolean => visits.has(region)

/** The region that holds the focus, or null when none does (the grid then has the keys). */
export function regionHolding(): Region | null {
  for (const [region, v] of visits) if (v.holds()) return region
  return null
}

/** Takes the focus into a region; false when it is not shown. */
export function enterRegion(region: Region): boolean {
  const v = visits.get(region)
  if (!v) return false
  v.enter()
  return true
}

/** Gives the keys back to the grid: the region that holds the focus lets it go. */
export function leaveRegions(): void {
  for (const v of visits.values()) if (v.holds()) v.leave()
}

/** The control before or after the focused one in `box`, staying at the ends. */
function stepFocus(box: HTMLElement, step: number): void {
  const list = tabStops(box)
  if (list.length === 0) return
  const at = list.indexOf(document.activeElement as HTMLElement)
  const next = at < 0 ? (step > 0 ? 0 : list.length - 1) : Math.min(list.length - 1, Math.max(0, at + step))
  list[next].focus()
}

export interface VisitOptions {
  /** The up and down arrows step through the region's controls. */
  arrows?: boolean
  /** Where the focus lands on entering; the region itself when none. */
  first?: () => HTMLElement | null
}

/**
 * Makes the element `box` a region that F6 visits, while the component is
 * mounted. Bind `tabindex`, `onKey` (keydown) and `onFocusIn` (focusin) on it.
 */
export function useKeyboardVisit(box: Ref<HTMLElement | null>, region: Region, options: VisitOptions = {}) {
  const visiting = ref(false)
  let lastInputKeyboard = false

  const holds = () => !!box.value && box.value.contains(document.activeElement)

  async function enter() {
    visiting.value = true
    await nextTick()
    const first = options.first?.()
    if (first) first.focus()
    else box.value?.focus({ preventScroll: true })
  }

  function leave() {
    visiting.value = false
    if (holds()) (document.activeElement as HTMLElement).blur()
  }

  function onKey(e: KeyboardEvent) {
    if (!visiting.value || e.ctrlKey || e.metaKey || e.altKey) return
    const key = keyName(e)
    if (key === 'Tab') {
      keepTabInside(box.value, e)
      e.stopPropagation()
    } else if (key === 'Escape') {
      e.preventDefault()
      e.stopPropagation()
      leave()
    } else if (options.arrows && (key === 'ArrowUp' || key === 'ArrowDown') && box.value) {
      e.preventDefault()
      e.stopPropagation()
      stepFocus(box.value, key === 'ArrowUp' ? -1 : 1)
    } else if ((key === 'Enter' || key === ' ') && e.target !== box.value) {
      // The focused control's own press, not the grid's viewer key.
      e.stopPropagation()
    }
  }

  /** Tab from the toolbar's last control also arrives here. */
  function onFocusIn() {
    if (lastInputKeyboard) visiting.value = true
  }

  const onKeyInput = () => (lastInputKeyboard = true)
  // A pointer press ends a visit, so that a mouse user's Tab still toggles the panels.
  function onPointerInput() {
    lastInputKeyboard = false
    visiting.value = false
  }
  function onFocusElsewhere(e: FocusEvent) {
    if (!box.value?.contains(e.target as Node)) visiting.value = false
  }

  // A control that goes away under the focus (another photo, a folder that
  // left the library) leaves the focus on the page: it comes back to the region.
  const keepFocus = new MutationObserver(() => {
    const active = document.activeElement
    if (visiting.value && box.value && (!active || active === document.body)) box.value.focus({ preventScroll: true })
  })

  let withdraw: (() => void) | null = null
  onMounted(() => {
    withdraw = offerVisit(region, { holds, enter: () => void enter(), leave })
    window.addEventListener('keydown', onKeyInput, true)
    window.addEventListener('pointerdown', onPointerInput, true)
    window.addEventListener('mousedown', onPointerInput, true)
    window.addEventListener('focusin', onFocusElsewhere)
    if (box.value) keepFocus.observe(box.value, { childList: true, subtree: true })
  })
  onBeforeUnmount(() => {
    withdraw?.()
    keepFocus.disconnect()
    window.removeEventListener('keydown', onKeyInput, true)
    window.removeEventListener('pointerdown', onPointerInput, true)
    window.removeEventListener('mousedown', onPointerInput, true)
    window.removeEventListener('focusin', onFocusElsewhere)
  })

  return { visiting, onKey, onFocusIn }
}
