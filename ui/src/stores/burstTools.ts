// The burst tools: sharpness scoring on this computer with a few calls in
// flight, and the automatic pick of every scored burst's sharpest frame.
import { ref, toRaw } from 'vue'
import * as commands from '../bridge/commands'
import { failureText } from '../bridge/text'
import { autoPickPlan, ownBox, sharpWorkers, subjectBox as burstSubjectBox } from '../lib/bursts'
import type { MarksState } from './marksState'
import type { ViewState } from './viewState'

export interface SharpJob {
  running: boolean
  done: number
  total: number
  failed: number
  cancelled: boolean
}

export function createBurstTools(view: ViewState, marks: MarksState) {
  const sharpJob = ref<SharpJob>({ running: false, done: 0, total: 0, failed: 0, cancelled: false })

  /** The subject box sent with a photo's sharpness request, or null. */
  function subjectBox(path: string): number[] | null {
    const own = toRaw(view.identifications.value)
    const boxOf = (p: string) => ownBox(own.get(p)?.result)
    return burstSubjectBox(path, view.burstInfo.value.get(path)?.burst, boxOf)
  }

  async function analyzeSharpness(paths: string[]) {
    if (sharpJob.value.running) return
    const scores = toRaw(view.sharpness.value)
    const unscored = [...new Set(paths)].filter((p) => !scores.has(p))
    const queue = view.dropOffline(unscored, '评清晰度')
    if (queue.length === 0) return
    const job: SharpJob = { running: true, done: 0, total: queue.length, failed: 0, cancelled: false }
    sharpJob.value = job
    const live = sharpJob.value
    let lastError = ''
    let next = 0
    const worker = async () => {
      while (next < queue.length && !live.cancelled) {
        const path = queue[next++]
        try {
          const score = await commands.sharpness(path, subjectBox(path))
          if (view.pathMap.value.has(path)) marks.storeScore(path, score)
        } catch (e) {
          live.failed++
          lastError = failureText(e)
        }
        live.done++
      }
    }
    const workers = Math.min(sharpWorkers(navigator.hardwareConcurrency), queue.length)
    await Promise.all(Array.from({ length: workers }, worker))
    live.running = false
    if (live.failed > 0) view.reportError(`${live.total} 张里有 ${live.failed} 张没能评出清晰度：${lastError}`)
  }

  function analyzeBursts() {
    return analyzeSharpness(view.bursts.value.flatMap((b) => b.paths))
  }

  function cancelAnalyze() {
    if (sharpJob.value.running) sharpJob.value.cancelled = true
  }

  /** Flags the sharpest frame of every fully scored burst, through the usual marks. */
  function autoPick(alsoRejectSoft: boolean) {
    const flags = toRaw(view.flags.value)
    const ratings = toRaw(view.ratings.value)
    const favorites = toRaw(view.favorites.value)
    const kept = (p: string) => (ratings.get(p) ?? 0) > 0 || favorites.has(p)
    const plan = autoPickPlan(view.bursts.value, toRaw(view.burstInfo.value), (p) => flags.has(p), alsoRejectSoft, kept)
    if (plan.pick.length > 0) marks.setFlag('pick', plan.pick)
    if (plan.reject.length > 0) marks.setFlag('reject', plan.reject)
    return { picked: plan.pick.length, rejected: plan.reject.length, skipped: plan.skipped }
  }

  return { sharpJob, subjectBox, analyzeSharpness, analyzeBursts, cancelAnalyze, autoPick }
}

export type BurstTools = ReturnType<typeof createBurstTools>
