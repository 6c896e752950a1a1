// Work that waits until the web view has painted the next frame.

/**
 * Runs `fn` once the next frame is painted: a task posted from the frame's
 * animation callback runs after the web view has laid the frame out and
 * painted it.
 */
export function afterNextPaint(fn: () => void): void {
  requestAnimationFrame(() => setTimeout(fn, 0))
}
