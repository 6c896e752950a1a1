import { describe, expect, it } from 'vitest'
import { keyAction, keyName, visitTarget, type KeyPress, type KeyState, type PanelState } from './keymap'

const press = (key: string, over: Partial<KeyPress> = {}): KeyPress => ({
  key,
  ctrl: false,
  meta: false,
  shift: false,
  alt: false,
  inField: false,
  ...over,
})

const grid: KeyState = {
  settingsOpen: false,
  exportOpen: false,
  renameOpen: false,
  checklist: false,
  compareOpen: false,
  compareCount: 0,
  compareActive: 0,
  compareCols: 2,
  viewerOpen: false,
  gridCols: 5,
}

describe('keyboard map', () => {
  it.each([
    ['grid', press('3'), grid, { do: 'rate', rating: 3, target: 'selection' }],
    ['grid', press('0'), grid, { do: 'rate', rating: 0, target: 'selection' }],
    ['grid', press('P', { shift: true }), grid, { do: 'flag', flag: 'pick', target: 'selection' }],
    ['grid', press('x'), grid, { do: 'flag', flag: 'reject', target: 'selection' }],
    ['grid', press('u'), grid, { do: 'flag', flag: null, target: 'selection' }],
    ['grid', press('f'), grid, { do: 'favorite', target: 'selection' }],
    ['grid', press('6'), grid, null],
    ['grid', press('p', { inField: true }), grid, null],
    ['grid', press('ArrowDown'), grid, { do: 'moveFocus', delta: 5, range: false }],
    ['grid', press('ArrowUp', { shift: true }), grid, { do: 'moveFocus', delta: -5, range: true }],
    ['grid', press('ArrowRight', { shift: true }), grid, { do: 'moveFocus', delta: 1, range: true }],
    ['viewer', press('ArrowRight', { shift: true }), { ...grid, viewerOpen: true }, { do: 'moveFocus', delta: 1, range: false }],
    ['viewer', press('ArrowDown'), { ...grid, viewerOpen: true }, null],
    ['grid', press('Enter'), grid, { do: 'toggleViewer' }],
    ['grid', press(' '), grid, { do: 'toggleViewer' }],
    ['grid', press('Escape'), grid, { do: 'escape' }],
    ['grid', press('Tab'), grid, { do: 'toggleBothPanels' }],
    ['grid', press('c'), grid, { do: 'openCompare' }],
    ['grid', press('F6'), grid, { do: 'visit', back: false }],
    ['viewer', press('F6', { shift: true }), { ...grid, viewerOpen: true }, { do: 'visit', back: true }],
    ['compare', press('F6'), { ...grid, compareOpen: true, compareCount: 2 }, { do: 'visit', back: false }],
    ['grid', press('F6', { ctrl: true }), grid, null],
    ['grid', press('F6', { alt: true }), grid, null],
    ['export', press('F6'), { ...grid, exportOpen: true }, null],
    ['settings', press('F6'), { ...grid, settingsOpen: true }, null],
    ['checklist', press('F6'), { ...grid, checklist: true }, { do: 'visit', back: false }],
    ['checklist', press('F6', { shift: true }), { ...grid, checklist: true }, { do: 'visit', back: true }],
    ['checklist', press('ArrowDown'), { ...grid, checklist: true }, null],
    ['checklist', press('F6', { inField: true }), { ...grid, checklist: true }, { do: 'visit', back: false }],
    ['grid', press('F6', { inField: true, ctrl: true }), grid, null],
    ['grid', press('a', { ctrl: true }), grid, { do: 'selectAll' }],
    ['grid', press('a', { meta: true }), grid, { do: 'selectAll' }],
    ['grid', press('d', { ctrl: true }), grid, { do: 'clearSelection' }],
    ['grid', press('i', { ctrl: true }), grid, { do: 'invertSelection' }],
    ['grid', press('b', { ctrl: true }), grid, { do: 'toggleLeft' }],
    ['grid', press('Delete', { ctrl: true }), grid, { do: 'trashSelected' }],
    ['grid', press('Backspace', { meta: true }), grid, { do: 'trashSelected' }],
    ['grid', press('r', { ctrl: true }), grid, { do: 'reveal' }],
    ['grid', press('a', { ctrl: true, alt: true }), grid, null],
    ['grid', press('3', { alt: true }), grid, null],
    ['grid', press('e', { ctrl: true }), grid, { do: 'openExport' }],
    ['grid', press('e', { ctrl: true, shift: true }), grid, null],
    ['grid', press('F2'), grid, { do: 'openRename' }],
    ['grid', press('M', { ctrl: true, shift: true }), grid, { do: 'moveSelectedTo' }],
    ['grid', press(',', { ctrl: true }), grid, { do: 'toggleSettings' }],
    ['export', press(',', { ctrl: true }), { ...grid, exportOpen: true }, { do: 'toggleSettings' }],
    ['export', press('3'), { ...grid, exportOpen: true }, null],
    ['account', press('Tab'), { ...grid, accountOpen: true }, null],
    ['account', press('3'), { ...grid, accountOpen: true }, null],
    ['settings', press('Escape'), { ...grid, settingsOpen: true }, { do: 'closeSettings' }],
    ['settings', press('3'), { ...grid, settingsOpen: true }, null],
    ['checklist', press('b', { ctrl: true }), { ...grid, checklist: true }, { do: 'toggleLeft' }],
    ['checklist', press('Tab'), { ...grid, checklist: true }, { do: 'toggleBothPanels' }],
    ['checklist', press('3'), { ...grid, checklist: true }, null],
  ])('%s: %j', (_where, e, s, want) => {
    expect(keyAction(e, s)).toEqual(want)
  })

  // Panes side by side: as many columns as panes, two for four.
  const compare = (count: number, active: number, cols = count === 4 ? 2 : count): KeyState => ({
    ...grid,
    compareOpen: true,
    compareCount: count,
    compareActive: active,
    compareCols: cols,
  })

  it.each([
    [press('ArrowUp'), compare(2, 1), { do: 'compareActive', index: 1 }],
    [press('ArrowDown'), compare(3, 0), { do: 'compareActive', index: 0 }],
    [press('ArrowUp'), compare(4, 3), { do: 'compareActive', index: 1 }],
    [press('ArrowDown'), compare(4, 0), { do: 'compareActive', index: 2 }],
    [press('ArrowDown'), compare(4, 2), { do: 'compareActive', index: 2 }],
    [press('ArrowRight'), compare(3, 2), { do: 'compareActive', index: 2 }],
    [press('ArrowLeft'), compare(3, 2), { do: 'compareActive', index: 1 }],
    // Panes stacked in one column, in a view taller than wide.
    [press('ArrowDown'), compare(2, 0, 1), { do: 'compareActive', index: 1 }],
    [press('ArrowDown'), compare(3, 1, 1), { do: 'compareActive', index: 2 }],
    [press('ArrowUp'), compare(3, 2, 1), { do: 'compareActive', index: 1 }],
    [press('ArrowUp'), compare(3, 0, 1), { do: 'compareActive', index: 0 }],
    [press('ArrowDown'), compare(3, 2, 1), { do: 'compareActive', index: 2 }],
    [press('c'), compare(2, 0), { do: 'closeCompare' }],
    [press('Delete'), compare(3, 0), { do: 'removeFromCompare' }],
    [press('Enter'), compare(3, 0), { do: 'viewCompareActive' }],
    [press('4'), compare(3, 0), { do: 'rate', rating: 4, target: 'compare' }],
    [press('a', { ctrl: true }), compare(3, 0), null],
  ])('compare view: %j', (e, s, want) => {
    expect(keyAction(e, s)).toEqual(want)
  })
})

describe('F6 visits', () => {
  const both: Record<'side' | 'inspector', PanelState> = { side: 'shown', inspector: 'shown' }
  // From each place, F6 and Shift+F6 with the panels as they are: the regions
  // stand side panel, main area, inspector, and F6 goes right round the ends.
  it.each([
    ['the grid', null, false, both, false, { to: 'inspector', open: false }],
    ['the grid', null, true, both, false, { to: 'side', open: false }],
    ['the inspector', 'inspector', false, both, false, { to: 'side', open: false }],
    ['the inspector', 'inspector', true, both, false, { to: 'main', open: false }],
    ['the side panel', 'side', false, both, false, { to: 'main', open: false }],
    ['the side panel', 'side', true, both, false, { to: 'inspector', open: false }],
    // A closed panel beside the main area opens when F6 goes its way from there...
    ['the grid', null, false, { side: 'shown', inspector: 'closed' }, false, { to: 'inspector', open: true }],
    ['the grid', null, true, { side: 'closed', inspector: 'shown' }, false, { to: 'side', open: true }],
    // ... and is passed over from a panel.
    ['the side panel', 'side', true, { side: 'shown', inspector: 'closed' }, false, { to: 'main', open: false }],
    ['the inspector', 'inspector', false, { side: 'closed', inspector: 'shown' }, false, { to: 'main', open: false }],
    // An inspector folded away in a narrow window is passed over, and opens nothing.
    ['the grid', null, false, { side: 'shown', inspector: 'folded' }, false, { to: 'side', open: false }],
    ['the grid', null, false, { side: 'closed', inspector: 'folded' }, false, { to: 'main', open: false }],
    // The checklist takes the keyboard first, then is a region like the grid.
    ['nothing in checklist mode', null, false, both, true, { to: 'main', open: false }],
    ['nothing in checklist mode', null, true, both, true, { to: 'main', open: false }],
    ['the checklist', 'main', false, both, true, { to: 'inspector', open: false }],
    ['the checklist', 'main', true, both, true, { to: 'side', open: false }],
    ['the side panel in checklist mode', 'side', false, both, true, { to: 'main', open: false }],
  ] as const)('from %s (at %s), back %s, panels %j, checklist %s: %j', (_from, at, back, panels, checklist, want) => {
    expect(visitTarget(at, back, panels, checklist)).toEqual(want)
  })
})

describe('key names', () => {
  it('reads the Shift+Tab of WebKitGTK, an unidentified key with the code Tab, as Tab', () => {
    expect([keyName({ key: 'Unidentified', code: 'Tab' }), keyName({ key: 'Unidentified', code: 'F13' }), keyName({ key: 'a', code: 'KeyA' })]).toEqual(['Tab', 'Unidentified', 'a'])
  })
})
