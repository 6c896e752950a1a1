// What bursts and identifications cost at 100,000 photos: regrouping after a
// gap change, one recognition answer (its burst's inheritance derived again,
// the list and the counts read), and a rating key right after an answer.
// Run with `npx vitest bench --run`.
import { createPinia, setActivePinia } from 'pinia'
import { afterAll, bench, describe } from 'vitest'
import { toRaw } from 'vue'
import type { Identification } from '../bridge/types'
import { deriveIds } from '../lib/species'
import { shootLibrary } from './benchLibrary'
import { installFakeShell } from './fakeShell'
import { useLibrary } from './library'

const COUNT = 100_000
const ROUNDS = 30
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

setActivePinia(createPinia())
const photos = shootLibrary(COUNT)
installFakeShell({ library: () => ({ folders: [{ path: '/lib', missing: false }], photos, states: [] }) })
const store = useLibrary()
await store.restore()
const readAll = () => void [store.bursts.length, store.burstInfo.size, store.ids.size, store.visible.length, store.visibleUnprocessed, store.stats.identified]
readAll()

const answer = (i: number): Identification => ({
  status: 'ai',
  species: { latin: `Species ${i % 50}`, cn: `物种${i % 50}`, clade: '鸟类' },
  result: { top: [] },
})

// Every third photo identified already, so inheritance has sources to choose from.
for (let i = 0; i < COUNT; i += 3) store.identifications.set(photos[i].path, answer(i))
store.marksChanged()
readAll()

// Regrouping: the bursts and their ranks; then the inheritance in them, the
// visible list and the counts follow.
const regroup: number[] = []
const regroupAll: number[] = []
for (let i = 0; i < 10; i++) {
  const start = performance.now()
  store.setBurstGap(i % 2 ? 1 : 0.5)
  void [store.bursts.length, store.burstInfo.size]
  regroup.push(performance.now() - start)
  void store.ids.size
  readAll()
  regroupAll.push(performance.now() - start)
}

const inherit: number[] = []
const answerAndRead: number[] = []
const keyAfterAnswer: number[] = []
for (let i = 0; i < ROUNDS; i++) {
  const path = photos[1 + i * 3001].path
  let start = performance.now()
  store.changeIds([path], () => store.identifications.set(path, answer(i)))
  void store.ids.get(path)
  inherit.push(performance.now() - start)
  readAll()
  answerAndRead.push(performance.now() - start)
  start = performance.now()
  store.rate(1 + (i % 5), [photos[2 + i * 3001].path])
  void [store.visible.length, store.stats.byRating[1]]
  keyAfterAnswer.push(performance.now() - start)
}

const fromScratch: number[] = []
for (let i = 0; i < 10; i++) {
  const start = performance.now()
  deriveIds(toRaw(store.bursts), toRaw(store.identifications))
  fromScratch.push(performance.now() - start)
}

describe(`bursts and identifications at ${COUNT} photos`, () => {
  bench('one answer: its burst derived again', () => {
    const path = photos[4].path
    store.changeIds([path], () => store.identifications.set(path, answer(4)))
    void store.ids.get(path)
  })
})

afterAll(() => {
  console.log(
    [
      `photos: ${COUNT}`,
      `bursts: ${store.bursts.length}`,
      `regroup_after_gap_change_p50_ms: ${median(regroup).toFixed(2)}`,
      `regroup_with_list_and_counts_p50_ms: ${median(regroupAll).toFixed(2)}`,
      `inheritance_after_answer_p50_ms: ${median(inherit).toFixed(3)}`,
      `answer_with_list_and_counts_p50_ms: ${median(answerAndRead).toFixed(2)}`,
      `rating_key_after_answer_p50_ms: ${median(keyAfterAnswer).toFixed(2)}`,
      `inheritance_from_scratch_p50_ms: ${median(fromScratch).toFixed(2)}`,
      `ratio: ${(median(inherit) / median(fromScratch)).toFixed(3)}`,
    ].join('\n'),
  )
})
