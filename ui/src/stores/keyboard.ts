// Runs the keyboard map's actions on the library store, and keeps the web
// view's own context menu away from everything but text fields.
import { nextTick } from 'vue'
import { revealInFileManager } from '../bridge/platform'
import { failureText } from '../bridge/text'
import { enterRegion, leaveRegions, offered, regionHolding } from '../lib/keyboardVisit'
import { closesMenus, keyAction, keyName, visitTarget, type KeyAction } from '../lib/keymap'
import { layers } from '../lib/layers'
import { useAccount } from './account'
import type { LibraryStore } from './library'

// Inputs that take no typing: keys pressed on them still belong to the map.
const NOT_TYPED = new Set(['checkbox', 'radio', 'range', 'button', 'submit', 'reset', 'color', 'file', 'image'])

/** Text inputs, text areas, selection lists and editable content keep their keys. */
export function inTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null
  if (!el || typeof el.closest !== 'function') return false
  if (el.closest('textarea, select, [contenteditable="true"]')) return true
  const input = el.closest('input') as HTMLInputElement | null
  return input !== null && !NOT_TYPED.has(input.type)
}

function inEditable(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null
  if (!el || typeof el.closest !== 'function') return false
  return !!el.closest('input, textarea, [contenteditable]:not([contenteditable="false"])')
}

/** F6 and Shift+F6: the keyboard goes to the next region, or the one before. */
async function visitRegion(s: LibraryStore, back: boolean) {
  const checklist = s.rail === 'checklist'
  const panel = (region: 'side' | 'inspector', open: boolean) => (offered(region) ? 'shown' : open ? 'folded' : 'closed')
  const target = visitTarget(regionHolding(), back, { side: panel('side', s.leftOpen), inspector: panel('inspector', s.rightOpen) }, checklist)
  if (target.open) {
    // A closed panel opens first; it takes the focus once drawn.
    if (target.to === 'side') s.leftOpen = true
    else s.rightOpen = true
    await nextTick()
  }
  // The grid has the keys when no region holds the focus.
  if (target.to === 'main' && !checklist) leaveRegions()
  else if (!enterRegion(target.to)) leaveRegions()
}

export function runKeyAction(s: LibraryStore, a: KeyAction): void {
  const comparePaths = () => (s.compareActive ? [s.compareActive] : [])
  const targets = (t: 'selection' | 'compare') => (t === 'compare' ? comparePaths() : [...s.selected])
  switch (a.do) {
    case 'toggleSettings':
      s.settingsOpen = !s.settingsOpen
      break
    case 'closeSettings':
      s.settingsOpen = false
      break
    case 'openExport':
      s.openExport()
      break
    case 'openRename':
      s.openRename()
      break
    case 'moveSelectedTo':
      void s.moveSelectedTo()
      break
    case 'toggleLeft':
      s.leftOpen = !s.leftOpen
      break
    case 'toggleBothPanels': {
      const open = !(s.leftOpen || s.rightOpen)
      s.leftOpen = open
      s.rightOpen = open
      break
    }
    case 'visit':
      void visitRegion(s, a.back)
      break
    case 'closeCompare':
      s.closeCompare()
      break
    case 'compareActive':
      s.setCompareActive(a.index)
      break
    case 'viewCompareActive':
      if (s.compareActive) s.openViewer(s.compareActive)
      break
    case 'removeFromCompare':
      if (s.compareActive) s.removeFromCompare(s.compareActive)
      break
    case 'flag':
      s.setFlag(a.flag, targets(a.target))
      break
    case 'favorite':
      s.toggleFavorite(targets(a.target))
      break
    case 'rate':
      s.rate(a.rating, targets(a.target))
      break
    case 'selectAll':
      s.selectAll()
      break
    case 'clearSelection':
      s.clearSelection()
      break
    case 'invertSelection':
      s.invertSelection()
      break
    case 'trashSelected':
      void s.trashSelected()
      break
    case 'reveal':
      if (s.focus) revealInFileManager(s.focus).catch((e) => s.notify(failureText(e), 'error', 6000))
      break
    case 'moveFocus':
      s.moveFocus(a.delta, a.range)
      break
    case 'toggleViewer':
      if (s.viewerOpen) s.closeViewer()
      else s.openViewer()
      break
    case 'escape':
      if (s.viewerOpen) s.closeViewer()
      else s.clearSelection()
      break
    case 'openCompare':
      s.openCompare()
      break
  }
}

/** Installs the keyboard map on the window; the result removes it. */
export function installKeyboard(s: LibraryStore): () => void {
  const account = useAccount()
  const onKey = (e: KeyboardEvent) => {
    const action = keyAction(
      { key: keyName(e), ctrl: e.ctrlKey, meta: e.metaKey, shift: e.shiftKey, alt: e.altKey, inField: inTextField(e.target) },
      {
        settingsOpen: s.settingsOpen,
        exportOpen: s.exportOpen,
        renameOpen: s.renameOpen,
        accountOpen: account.dialogOpen,
        checklist: s.rail === 'checklist',
        compareOpen: s.compareOpen,
        compareCount: s.compare.paths.length,
        compareActive: s.compare.active,
        compareCols: s.compareCols,
        viewerOpen: s.viewerOpen,
        gridCols: s.gridCols,
      },
    )
    if (!action) return
    e.preventDefault()
    if (closesMenus(action)) layers.closeMenus()
    runKeyAction(s, action)
  }
  const onContextMenu = (e: MouseEvent) => {
    if (!inEditable(e.target)) e.preventDefault()
  }
  window.addEventListener('keydown', onKey)
  window.addEventListener('contextmenu', onContextMenu)
  return () => {
    window.removeEventListener('keydown', onKey)
    window.removeEventListener('contextmenu', onContextMenu)
  }
}
