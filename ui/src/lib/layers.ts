// The things laid over the page (menus and dialogs), newest on top. The
// newest is drawn above the others and Escape closes only it; only when none
// is open does Escape reach the keyboard map (viewer, then selection).
import { onBeforeUnmount, onMounted, ref, type Ref } from 'vue'

export interface Layer {
  /** Asks the layer to close; a dialog whose operation runs may refuse. */
  close: () => void
  /** A menu acts on what it was opened for: it gives way to a key that acts elsewhere. */
  menu?: boolean
}

/** Menus and dialogs sit above every view; each layer takes two steps (backdrop, panel). */
export const LAYER_BASE_Z = 40

export class LayerStack {
  private layers: Layer[] = []

  push(layer: Layer): void {
    this.layers.push(layer)
  }

  remove(layer: Layer): void {
    const at = this.layers.indexOf(layer)
    if (at >= 0) this.layers.splice(at, 1)
  }

  get size(): number {
    return this.layers.length
  }

  /** The stacking order of a layer: a newer one is always above. */
  zIndex(layer: Layer): number {
    const at = this.layers.indexOf(layer)
    return LAYER_BASE_Z + 2 * Math.max(0, at)
  }

  /** Closes every open menu, the newest first; dialogs stay. */
  closeMenus(): void {
    for (const layer of [...this.layers].reverse()) if (layer.menu) layer.close()
  }

  /** Escape: closes the topmost layer; false when there is none and the key passes on. */
  escape(): boolean {
    const top = this.layers[this.layers.length - 1]
    if (!top) return false
    top.close()
    return true
  }
}

export const layers = new LayerStack()

/**
 * Installs the one Escape handler of the layers: on the window in the capture
 * phase, so it runs before the keyboard map and before any single dialog.
 */
export function installEscape(stack: LayerStack = layers): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape' || e.isComposing) return
    if (!stack.escape()) return
    e.preventDefault()
    e.stopImmediatePropagation()
  }
  window.addEventListener('keydown', onKey, true)
  return () => window.removeEventListener('keydown', onKey, true)
}

/** Registers a component as a layer while it is mounted; the answer is its z-index. */
export function useLayer(close: () => void, kind: 'menu' | 'dialog' = 'dialog', stack: LayerStack = layers): Ref<number> {
  const layer: Layer = { close, menu: kind === 'menu' }
  const z = ref(LAYER_BASE_Z)
  onMounted(() => {
    stack.push(layer)
    z.value = stack.zIndex(layer)
  })
  // Off the stack as soon as it starts to fade out, so the next Escape goes on.
  onBeforeUnmount(() => stack.remove(layer))
  return z
}
