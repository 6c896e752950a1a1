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

/**
 * Forgets the failures: a folder that reconnects or is added gets the
 * thumbnails that failed requested again. A picture that loaded stays known:
 * its cell keeps its picture element, whose address has not changed, so no
 * second load event would come to show it again.
 */
export function forgetThumbs() {
  failed.clear()
  thumbGeneration.value++
}
