// The keyboard map as a pure function of the key press and the page's state:
// it names the action to run, and the shell runs it. Precedence: settings,
// the open dialogs, the checklist, the compare view, then the grid.

export interface KeyPress {
  key: string
  ctrl: boolean
  meta: boolean
  shift: boolean
  alt: boolean
  /** The target is a text field, a selection list or editable content. */
  inField: boolean
}

export interface KeyState {
  settingsOpen: boolean
  exportOpen: boolean
  renameOpen: boolean
  /** The account dialog: like the export and rename dialogs, it keeps its keys. */
  accountOpen?: boolean
  checklist: boolean
  compareOpen: boolean
  compareCount: number
  compareActive: number
  /** The columns the compare panes are laid out in: one when they stack. */
  compareCols: number
  viewerOpen: boolean
  gridCols: number
}

export type KeyAction =
  | { do: 'toggleSettings' | 'closeSettings' | 'openExport' | 'openRename' | 'moveSelectedTo' }
  | { do: 'toggleLeft' | 'toggleBothPanels' }
  | { do: 'visit'; back: boolean }
  | { do: 'closeCompare' | 'removeFromCompare' | 'viewCompareActive' }
  | { do: 'compareActive'; index: number }
  | { do: 'flag'; flag: 'pick' | 'reject' | null; target: 'selection' | 'compare' }
  | { do: 'favorite'; target: 'selection' | 'compare' }
  | { do: 'rate'; rating: number; target: 'selection' | 'compare' }
  | { do: 'selectAll' | 'clearSelection' | 'invertSelection' | 'trashSelected' | 'reveal' }
  | { do: 'moveFocus'; delta: number; range: boolean }
  | { do: 'toggleViewer' | 'escape' | 'openCompare' }

/**
 * The name of a pressed key. WebKitGTK names Shift+Tab (GTK's ISO_Left_Tab)
 * "Unidentified", with the code "Tab": it is Tab with Shift, as elsewhere.
 */
export const keyName = (e: { key: string; code?: string }) => (e.key === 'Unidentified' && e.code === 'Tab' ? 'Tab' : e.key)

/** Mod is Command or Control on every system; letters ignore Shift. */
export const normalKey = (key: string) => (key.length === 1 ? key.toLowerCase() : key)

function markKey(k: string, target: 'selection' | 'compare'): KeyAction | null {
  if (k === 'p') return { do: 'flag', flag: 'pick', target }
  if (k === 'x') return { do: 'flag', flag: 'reject', target }
  if (k === 'u') return { do: 'flag', flag: null, target }
  if (k === 'f') return { do: 'favorite', target }
  if (k.length === 1 && k >= '0' && k <= '5') return { do: 'rate', rating: Number(k), target }
  return null
}

function compareKey(k: string, s: KeyState): KeyAction | null {
  const n = s.compareCount
  const to = (i: number): KeyAction | null => (i >= 0 && i < n ? { do: 'compareActive', index: i } : null)
  // Up and down go to the pane above or below, as the panes are laid out:
  // along a column of stacked panes, between the rows of four, and nowhere
  // when they stand in one row.
  const rowStep = Math.max(1, s.compareCols)
  switch (k) {
    case 'Escape':
    case 'c':
      return { do: 'closeCompare' }
    case 'ArrowLeft':
      return to(s.compareActive - 1) ?? { do: 'compareActive', index: s.compareActive }
    case 'ArrowRight':
      return to(s.compareActive + 1) ?? { do: 'compareActive', index: s.compareActive }
    case 'ArrowUp':
      return to(s.compareActive - rowStep) ?? { do: 'compareActive', index: s.compareActive }
    case 'ArrowDown':
      return to(s.compareActive + rowStep) ?? { do: 'compareActive', index: s.compareActive }
    case 'Enter':
    case ' ':
      return { do: 'viewCompareActive' }
    case 'Backspace':
    case 'Delete':
      return { do: 'removeFromCompare' }
    default:
      return markKey(k, 'compare')
  }
}

function modKey(k: string): KeyAction | null {
  switch (k) {
    case 'a':
      return { do: 'selectAll' }
    case 'd':
      return { do: 'clearSelection' }
    case 'i':
      return { do: 'invertSelection' }
    case 'b':
      return { do: 'toggleLeft' }
    case 'Backspace':
    case 'Delete':
      return { do: 'trashSelected' }
    case 'r':
      return { do: 'reveal' }
    default:
      return null
  }
}

function plainKey(k: string, shift: boolean, s: KeyState): KeyAction | null {
  switch (k) {
    case 'Tab':
      return { do: 'toggleBothPanels' }
    case 'ArrowLeft':
    case 'ArrowRight':
      return { do: 'moveFocus', delta: k === 'ArrowLeft' ? -1 : 1, range: shift && !s.viewerOpen }
    case 'ArrowUp':
    case 'ArrowDown':
      if (s.viewerOpen) return null
      return { do: 'moveFocus', delta: (k === 'ArrowUp' ? -1 : 1) * s.gridCols, range: shift }
    case 'Enter':
    case ' ':
      return { do: 'toggleViewer' }
    case 'Escape':
      return { do: 'escape' }
    case 'c':
      return { do: 'openCompare' }
    default:
      return markKey(k, 'selection')
  }
}

// Actions that only show or hide the panels or the settings: an open menu
// stays for the photos it was opened for.
const LEAVES_MENUS = new Set<KeyAction['do']>(['toggleSettings', 'closeSettings', 'toggleLeft', 'toggleBothPanels', 'visit'])

/** The action acts on photos or moves the focus, so an open menu closes before it runs. */
export const closesMenus = (a: KeyAction): boolean => !LEAVES_MENUS.has(a.do)

/** The action a key press asks for, or null when the press passes on. */
export function keyAction(e: KeyPress, s: KeyState): KeyAction | null {
  const mod = e.ctrl || e.meta
  const k = normalKey(e.key)
  // F6 types nothing: from a text field too it goes to the next region.
  if (e.inField && k !== 'F6') return null
  if (mod && k === ',') return { do: 'toggleSettings' }
  if (s.settingsOpen) return k === 'Escape' ? { do: 'closeSettings' } : null
  if (s.exportOpen || s.renameOpen || s.accountOpen) return null
  if (mod && k === 'e' && !e.shift && !e.alt) return { do: 'openExport' }
  if (!mod && k === 'F2') return { do: 'openRename' }
  if (mod && e.shift && k === 'm') return { do: 'moveSelectedTo' }
  // F6 takes the keyboard to the next region (Shift+F6 to the one before):
  // the grid or the checklist, the rail with the side panel, the inspector. Tab there goes
  // round the region's controls, since Tab on the grid belongs to the panels.
  if (!mod && !e.alt && k === 'F6') return { do: 'visit', back: e.shift }
  if (s.checklist) {
    if (mod && k === 'b') return { do: 'toggleLeft' }
    if (!mod && !e.alt && k === 'Tab') return { do: 'toggleBothPanels' }
    return null
  }
  if (s.compareOpen) return mod || e.alt ? null : compareKey(k, s)
  if (mod) return e.alt ? null : modKey(k)
  if (e.alt) return null
  return plainKey(k, e.shift, s)
}

/** The regions of the window that F6 visits: the rail with the side panel, the main area (grid or checklist), the inspector. */
export type Region = 'side' | 'main' | 'inspector'
/** A panel as F6 finds it: drawn, closed, or open but folded away in a narrow window. */
export type PanelState = 'shown' | 'closed' | 'folded'

/** The regions as they stand, left to right: F6 goes right and Shift+F6 left, round the ends. */
const REGIONS: Region[] = ['side', 'main', 'inspector']

/**
 * Where F6 (`back`: Shift+F6) takes the keyboard from the region `at` that
 * holds it; null when none does, and the grid has the keys. The checklist
 * (`mainTakesFocus`) takes no key until the keyboard is in it, so the first
 * F6 goes there. From the main area, the closed panel beside it the way F6
 * goes opens (F6 on the grid always went into the inspector, opening it);
 * otherwise a panel that is not drawn is passed over.
 */
export function visitTarget(
  at: Region | null,
  back: boolean,
  panels: Record<Exclude<Region, 'main'>, PanelState>,
  mainTakesFocus: boolean,
): { to: Region; open: boolean } {
  if (at === null && mainTakesFocus) return { to: 'main', open: false }
  const from = at ?? 'main'
  let i = REGIONS.indexOf(from)
  for (let n = 0; n < REGIONS.length - 1; n++) {
    i = (i + (back ? REGIONS.length - 1 : 1)) % REGIONS.length
    const region = REGIONS[i]
    if (region === 'main') break
    if (panels[region] === 'shown') return { to: region, open: false }
    if (from === 'main' && n === 0 && panels[region] === 'closed') return { to: region, open: true }
  }
  return { to: 'main', open: false }
}
