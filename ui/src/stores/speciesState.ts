// Species identification through the online service: a queue worked by two
// requests at a time that stops cleanly when the login, the day's quota or
// the network fails, each answer turned into the photo's identification, and
// the user's confirmation. Culling never waits for any of it.
import { computed, ref, toRaw } from 'vue'
import * as commands from '../bridge/commands'
import { asServiceError, grouped } from '../bridge/text'
import type { RecognitionResult, ServiceError, SpeciesCandidate } from '../bridge/types'
import { recognizePausedText, recognizeStoppedText } from '../lib/messages'
import { answerIdentification } from '../lib/species'
import { LOGIN_REASON } from './account'
import type { MarksState } from './marksState'
import type { ViewState } from './viewState'

export interface RecognizeJob {
  running: boolean
  done: number
  total: number
  failed: number
  cancelled: boolean
  lastError: string
}

/** What the queue needs of the account: whether someone is logged in, and its dialog. */
export interface AccountAccess {
  loggedIn: boolean
  open: (reason?: string) => void
  needLogin: (reason: string) => void
}

export interface Recognizer {
  name: string
  concurrency: number
  recognize: (photo: { path: string }) => Promise<RecognitionResult>
}

export const serviceRecognizer: Recognizer = {
  name: '泽岚渡',
  concurrency: 2,
  recognize: (photo) => commands.recognize(photo.path),
}

/** Failures after which no further photo is sent. */
const STOPPING = new Set(['login', 'quota', 'network'])

export function createSpeciesState(
  view: ViewState,
  marks: MarksState,
  account: () => AccountAccess,
  recognizer: Recognizer = serviceRecognizer,
) {
  const job = ref<RecognizeJob>({ running: false, done: 0, total: 0, failed: 0, cancelled: false, lastError: '' })

  const unprocessedVisible = computed(() => {
    const ids = toRaw(view.ids.value)
    return view.visible.value.filter((p) => !ids.has(p.path) && !view.isOffline(p.path))
  })

  /** Turns an answer into the photo's own identification, replacing any it had. */
  function applyAnswer(path: string, answer: RecognitionResult) {
    const id = answerIdentification(answer)
    view.changeIds([path], () => view.identifications.value.set(path, id))
    marks.schedule([path])
  }

  async function recognize(paths: string[]) {
    if (job.value.running) return
    const acc = account()
    if (!acc.loggedIn) {
      acc.open(LOGIN_REASON)
      return
    }
    const queue = view.dropOffline([...new Set(paths)], '识别')
    if (queue.length === 0) return
    job.value = { running: true, done: 0, total: queue.length, failed: 0, cancelled: false, lastError: '' }
    const live = job.value
    let stop: ServiceError | null = null
    let next = 0
    let identified = 0
    const worker = async () => {
      while (next < queue.length && !live.cancelled && stop === null) {
        const path = queue[next++]
        if (!view.pathMap.value.has(path)) {
          live.done++
          continue
        }
        try {
          const answer = await recognizer.recognize({ path })
          if (view.pathMap.value.has(path)) {
            applyAnswer(path, answer)
            identified++
          }
          live.done++
        } catch (e) {
          const err = asServiceError(e)
          if (STOPPING.has(err.kind)) {
            stop ??= err
            continue
          }
          live.failed++
          live.lastError = err.message
          live.done++
        }
      }
    }
    await Promise.all(Array.from({ length: Math.min(recognizer.concurrency, queue.length) }, worker))
    live.running = false
    const stopped = stop as ServiceError | null
    const left = live.total - live.done
    if (stopped?.kind === 'login') account().needLogin(stopped.message)
    else if (stopped?.kind === 'quota') account().open(`${stopped.message}（还有 ${grouped(left)} 张没识别）`)
    const failures = live.failed > 0 ? `${live.total} 张里有 ${live.failed} 张识别失败：${live.lastError}` : ''
    if (live.cancelled) {
      // The user's stop is what ended the queue: a request in flight that
      // failed on the network meanwhile is part of it, not a pause.
      const text = recognizeStoppedText(identified, live.total)
      if (failures) view.reportError(`${text}。${failures}`)
      else view.notify(text, 'info', 6000)
      return
    }
    if (stopped?.kind === 'network') view.reportError(recognizePausedText(stopped.message, left))
    if (live.failed > 0) {
      const text = live.failed === live.total ? `识别失败：${live.lastError}` : failures
      // A network stop has already taken the error line; this one still shows.
      if (stopped?.kind === 'network') view.notify(text, 'error', 6000)
      else view.reportError(text)
    }
  }

  function recognizeVisible() {
    return recognize(unprocessedVisible.value.map((p) => p.path))
  }

  /**
   * Stops the queue: no further photo is sent, at once, and the job shows
   * that it is stopping until the requests in flight have come back.
   */
  function cancelRecognize() {
    if (job.value.running) job.value.cancelled = true
  }

  /** The user's choice: the photo's entry (own or inherited) becomes its own confirmed identification. */
  function confirmSpecies(path: string, species: SpeciesCandidate) {
    const entry = view.ids.value.get(path)
    if (!entry) return
    const id = { result: entry.result, status: 'confirmed' as const, species }
    view.changeIds([path], () => view.identifications.value.set(path, id))
    marks.schedule([path])
  }

  return {
    job,
    recognizerName: recognizer.name,
    recognizerIsMock: false,
    unprocessedVisible,
    recognize,
    recognizeVisible,
    cancelRecognize,
    confirmSpecies,
  }
}

export type SpeciesState = ReturnType<typeof createSpeciesState>
