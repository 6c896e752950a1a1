// The key Z of the viewer and the compare view: fitted and actual size.
import { layers } from '../../lib/layers'
import { inTextField } from '../../stores/keyboard'

interface Overlays {
  settingsOpen: boolean
  exportOpen: boolean
  renameOpen: boolean
}

/**
 * Whether a key press is the zoom toggle: Z in either case without Cmd, Ctrl
 * or Alt, not typed into a text field, and with no dialog or menu over the
 * view (those take the keys while they are open).
 */
export function zoomKey(e: KeyboardEvent, page: Overlays): boolean {
  if (e.key !== 'z' && e.key !== 'Z') return false
  if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing || e.defaultPrevented) return false
  if (inTextField(e.target)) return false
  return layers.size === 0 && !page.settingsOpen && !page.exportOpen && !page.renameOpen
}
