import { describe, expect, it } from 'vitest'
import type { Photo } from '../bridge/types'
import { autoPickPlan, autoPickSummary, groupBursts, rankBursts, sharpWorkers, subjectBox, type Burst } from './bursts'
import { toSortedEntries } from './entries'

const frame = (name: string, takenAt: string | null, model: string | null = 'R5', subsecMs = 0): Photo => ({
  path: `/lib/${name}`,
  fileName: name,
  folder: '/lib',
  modifiedMs: 1,
  takenAt,
  subsecMs,
  model,
})

const grouped = (photos: Photo[], gap = 1) => groupBursts(toSortedEntries(photos), gap).map((b) => b.paths.map((p) => p.slice(5)))

describe('burst grouping', () => {
  it.each([
    ['exactly the gap apart', [frame('a', '2026-05-01 10:00:00'), frame('b', '2026-05-01 10:00:01')], [['a', 'b']]],
    ['1 ms over the gap', [frame('a', '2026-05-01 10:00:00'), frame('b', '2026-05-01 10:00:01', 'R5', 1)], []],
    ['same time, other models', [frame('a', '2026-05-01 10:00:00', 'R5'), frame('b', '2026-05-01 10:00:00', 'Z9')], []],
    ['two absent models are equal', [frame('a', '2026-05-01 10:00:00', null), frame('b', '2026-05-01 10:00:00', null)], [['a', 'b']]],
    [
      'a photo without capture time splits the run',
      // Its file time sorts it between the two frames.
      [frame('a', '2026-05-01 10:00:00'), { ...frame('b', null), modifiedMs: new Date('2026-05-01T10:00:00.500').getTime() }, frame('c', '2026-05-01 10:00:01')],
      [],
    ],
    [
      'steps of 0.8 s chain into one burst',
      [frame('a', '2026-05-01 10:00:00', 'R5', 0), frame('b', '2026-05-01 10:00:00', 'R5', 800), frame('c', '2026-05-01 10:00:01', 'R5', 600)],
      [['a', 'b', 'c']],
    ],
  ])('%s', (_, photos, want) => {
    expect(grouped(photos)).toEqual(want)
  })
})

describe('ranking', () => {
  const burst: Burst = { id: '/a', paths: ['/a', '/b', '/c'] }
  it.each([
    ['ties keep burst order; the second shows 99', [50, 50, 30], [100, 99, 60], [1, 2, 3], '/a'],
    ['best score 0 shows no relative values', [0, 0, 0], [null, null, null], [1, 2, 3], '/a'],
    ['the sharpest is the cover', [10, 40, 20], [25, 100, 50], [3, 1, 2], '/b'],
    ['unscored members have no rank', [null, 40, null], [null, 100, null], [null, 1, null], '/b'],
  ])('%s', (_, scores, relative, ranks, cover) => {
    const sharp = new Map<string, number>()
    burst.paths.forEach((p, i) => scores[i] !== null && sharp.set(p, scores[i] as number))
    const info = rankBursts([burst], sharp)
    expect(burst.paths.map((p) => info.get(p)?.relative)).toEqual(relative)
    expect(burst.paths.map((p) => info.get(p)?.rank)).toEqual(ranks)
    expect(info.get('/a')?.cover).toBe(cover)
  })
})

describe('the subject box', () => {
  const boxes: Record<string, number[] | null> = { '/a': null, '/b': [0.1, 0.2, 0.5, 0.6], '/c': [0, 0, 1, 1], '/x': [0.2, 0.2, 0.4, 0.4] }
  const boxOf = (p: string) => boxes[p] ?? null
  it('uses its own box outside bursts, unchanged', () => {
    expect(subjectBox('/x', undefined, boxOf)).toEqual([0.2, 0.2, 0.4, 0.4])
    expect(subjectBox('/a', undefined, boxOf)).toBeNull()
  })
  it('uses the first box of the burst, widened by 15 % on each side and clamped', () => {
    const widened = subjectBox('/a', { id: '/a', paths: ['/a', '/b', '/c'] }, boxOf) as number[]
    expect(widened.map((v) => Math.round(v * 1000) / 1000)).toEqual([0.04, 0.14, 0.56, 0.66])
    expect(subjectBox('/a', { id: '/a', paths: ['/a', '/c'] }, boxOf)).toEqual([0, 0, 1, 1])
    expect(subjectBox('/a', { id: '/a', paths: ['/a'] }, boxOf)).toBeNull()
  })
})

describe('scoring workers', () => {
  it.each([
    [undefined, 4],
    [0, 4],
    [2, 2],
    [8, 4],
    [9, 4],
    [16, 6],
  ])('%s logical processors give %i workers', (cores, want) => {
    expect(sharpWorkers(cores)).toBe(want)
  })
})

describe('automatic pick', () => {
  const b1: Burst = { id: '/a', paths: ['/a', '/b', '/c'] }
  const b2: Burst = { id: '/d', paths: ['/d', '/e'] }
  const info = rankBursts([b1, b2], new Map([['/a', 30], ['/b', 60], ['/c', 50], ['/d', 10]]))

  it('picks the sharpest, rejects soft frames when asked, never overrides a flag and skips unscored bursts', () => {
    expect(autoPickPlan([b1, b2], info, () => false, true)).toEqual({ pick: ['/b'], reject: ['/a'], skipped: 1 })
    expect(autoPickPlan([b1, b2], info, (p) => p === '/b' || p === '/a', true)).toEqual({ pick: [], reject: [], skipped: 1 })
    expect(autoPickPlan([b1], info, () => false, false)).toEqual({ pick: ['/b'], reject: [], skipped: 0 })
  })

  it('never rejects a rated or hearted frame, but still picks it when it is the sharpest', () => {
    const kept = (p: string) => p === '/a' || p === '/b'
    expect(autoPickPlan([b1, b2], info, () => false, true, kept)).toEqual({ pick: ['/b'], reject: [], skipped: 1 })
  })

  it.each([
    [{ picked: 0, rejected: 0, skipped: 2 }, '没有新的照片可以标记：评过清晰度的连拍组都已经标过了'],
    [{ picked: 3, rejected: 0, skipped: 0 }, '3 张标为已选'],
    [{ picked: 1200, rejected: 2, skipped: 1 }, '1200 张标为已选，2 张标为已排除，1 组还没评清晰度，已跳过'],
  ])('reports %o', (r, text) => {
    expect(autoPickSummary(r).text).toBe(text)
  })
})
