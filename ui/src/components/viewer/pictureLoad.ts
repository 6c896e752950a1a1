// The load sequence of a photo shown large (the viewer and each compare
// pane): the cached 1600 px preview at once, then the full-size picture
// fetched by a detached image and swapped in only once it is loaded and
// decoded. A load for a photo that is no longer shown changes nothing.
import { onBeforeUnmount, ref, watch, type Ref } from 'vue'
import { fullImageUrl, thumbUrl } from '../../bridge/thumb'
import type { PhotoEntry } from '../../lib/entries'
import { INITIAL_ASPECT, PREVIEW_SIZE, type Size } from '../../lib/zoom'

/**
 * How long a photo must stay current before its full-size picture is asked
 * for. A RAW file takes seconds to decode on the thumbnail pool, and a large
 * picture takes the web view a while to decode and draw: stepping through
 * photos with the arrow keys would otherwise queue a full decode per photo
 * passed, ahead of the previews still to come, and meet the drawing of the
 * last one. Fitted, the preview shows all the stage can; a zoom asks at once.
 */
export const FULL_DELAY_MS = 500

export interface PictureLoad {
  /** The address the picture element shows. */
  source: Ref<string>
  aspect: Ref<number>
  natural: Ref<Size | null>
  fullFailed: Ref<boolean>
  /** The shown picture finished loading: before the full size is known, its own shape is the aspect. */
  shownLoaded: (img: HTMLImageElement) => void
  /** The shown picture failed; the full-size load is not held back for it. */
  shownFailed: () => void
  /** Asks for the full-size picture now (a zoom waits for it). */
  hurry: () => void
}

/** The aspect a record promises before any picture arrives: its EXIF size, turned for orientations 5 to 8. */
function recordAspect(p: PhotoEntry): number {
  if (!p.width || !p.height) return INITIAL_ASPECT
  const turned = (p.orientation ?? 1) >= 5 && (p.orientation ?? 1) <= 8
  return turned ? p.height / p.width : p.width / p.height
}

/**
 * Keeps the previews of the given photos (the current one's neighbours)
 * fetched in detached images, so that the next arrow key finds its picture
 * in the web view's memory instead of waiting for the scheme. Each call
 * replaces the photos held before.
 */
export function usePreviewPrefetch() {
  let held: HTMLImageElement[] = []
  function prefetch(photos: PhotoEntry[]) {
    held = photos.map((p) => {
      const img = new Image()
      img.src = thumbUrl(p, PREVIEW_SIZE)
      return img
    })
  }
  onBeforeUnmount(() => (held = []))
  return prefetch
}

export function usePictureLoad(photo: () => PhotoEntry | null, onFull: () => void): PictureLoad {
  const source = ref('')
  const aspect = ref(INITIAL_ASPECT)
  const natural = ref<Size | null>(null)
  const fullFailed = ref(false)
  let token = 0
  let current: PhotoEntry | null = null
  let detached: HTMLImageElement | null = null
  let timer: ReturnType<typeof setTimeout> | null = null
  let fullAsked = false

  function abandon() {
    token++
    if (timer !== null) clearTimeout(timer)
    timer = null
    if (detached) {
      // Dropping the address lets the web view give up the request.
      detached.onload = detached.onerror = null
      detached.removeAttribute('src')
      detached = null
    }
  }

  function startFull() {
    if (timer !== null) clearTimeout(timer)
    timer = null
    if (fullAsked || !current) return
    fullAsked = true
    const mine = token
    const address = fullImageUrl(current)
    const img = new Image()
    detached = img
    img.onload = () => {
      // Decoding before the swap keeps a large picture from flashing blank.
      img
        .decode()
        .catch(() => {})
        .then(() => {
          if (mine !== token) return
          detached = null
          natural.value = { width: img.naturalWidth, height: img.naturalHeight }
          if (img.naturalHeight > 0) aspect.value = img.naturalWidth / img.naturalHeight
          source.value = address
          onFull()
        })
    }
    img.onerror = () => {
      if (mine !== token) return
      detached = null
      fullFailed.value = true
    }
    img.src = address
  }

  function schedule() {
    if (fullAsked || timer !== null) return
    timer = setTimeout(startFull, FULL_DELAY_MS)
  }

  function load(p: PhotoEntry | null) {
    abandon()
    current = p
    fullAsked = false
    natural.value = null
    fullFailed.value = false
    if (!p) {
      source.value = ''
      return
    }
    aspect.value = recordAspect(p)
    source.value = thumbUrl(p, PREVIEW_SIZE)
  }

  // A changed file of the same path has a new address, and loads afresh too.
  watch(
    () => {
      const p = photo()
      return p ? fullImageUrl(p) : null
    },
    () => load(photo()),
    { immediate: true },
  )
  onBeforeUnmount(abandon)

  return {
    source,
    aspect,
    natural,
    fullFailed,
    shownLoaded(img) {
      if (!natural.value && img.naturalHeight > 0) aspect.value = img.naturalWidth / img.naturalHeight
      schedule()
    },
    shownFailed: schedule,
    hurry: startFull,
  }
}
