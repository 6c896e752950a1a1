// Which thumbnail addresses have loaded or failed, shared by every cell: a
// cell made again for a photo seen before shows its picture at once instead
// of fading it in. Keyed by address (path, time, size and edge), so a file
// that changed gets a fresh try.
import { ref } from 'vue'

export type ThumbStatus = 'loading' | 'loaded' | 'failed'

const loaded = new Set<string>()
const failed = new Set<string>()
/** True while the grid scrolls too fast for pictures to be seen: cells made meanwhile ask for theirs when it ends. */
export const thumbsHeld = ref(false)

/** Moves on when the sets are emptied, so the cells look again. */
export const thumbGeneration = ref(0)

export const thumbStatus = (address: string): ThumbStatus =>
  loaded.has(address) ? 'loaded' : failed.has(address) ? 'failed' : 'loading'

export function recordThumb(address: string, status: 'loaded' | 'failed') {
  ;(status === 'loaded' ? loaded : failed).add(address)
}

/** Forgets every outcome: a folder that reconnects or is added gets its thumbnails requested again. */
export function forgetThumbs() {
  loaded.clear()
  failed.clear()
  thumbGeneration.value++
}
