import { describe, expect, it } from 'vitest'
import type { Identification, RecognitionResult } from '../bridge/types'
import { answerIdentification, deriveIds, normalizeCandidate, normalizeClade, normalizeLatin, reinherit } from './species'

describe('name normalisation', () => {
  it.each([
    ['  PICA  PICA ', 'Pica pica'],
    ['passer montanus SUBSP', 'Passer montanus subsp'],
    ['   ', ''],
  ])('latin %j becomes %j', (text, want) => {
    expect(normalizeLatin(text)).toBe(want)
  })

  it.each([
    ['Insecta', '昆虫'],
    [' birds ', '鸟类'],
    ['MAMMALIA', '哺乳动物'],
    ['plantae', '植物'],
    ['Fungi', '真菌'],
    [' 雀形目 ', '雀形目'],
    [undefined, ''],
  ])('clade %j becomes %j', (text, want) => {
    expect(normalizeClade(text)).toBe(want)
  })

  it('keeps a candidate that needs no change as the same object', () => {
    const c = { latin: 'Pica pica', cn: '喜鹊', clade: '鸟类' }
    expect(normalizeCandidate(c)).toBe(c)
    expect(normalizeCandidate({ latin: 'pica PICA', cn: '喜鹊', clade: 'aves' })).toEqual(c)
  })
})

describe('applying an answer', () => {
  const answer = (score: number, rankLevel?: string | null, abstain = false): RecognitionResult => ({
    abstain,
    rankLevel,
    top: [{ latin: 'PICA PICA', cn: '喜鹊', clade: 'Aves', score }],
  })
  it.each([
    ['0.8 without a rank level', answer(0.8), 'ai'],
    ['0.79 without a rank level', answer(0.79), 'pending'],
    ['a null rank level reads as absent', answer(0.9, null), 'ai'],
    ['rank level genus at any score', answer(0.99, 'genus'), 'pending'],
    ['rank level species at a low score', answer(0.1, 'species'), 'ai'],
    ['abstain with candidates', answer(0.99, 'species', true), 'unidentified'],
    ['no candidates', { top: [] }, 'unidentified'],
  ])('%s gives %s', (_, a, status) => {
    const id = answerIdentification(a)
    expect(id.status).toBe(status)
    expect(id.species).toEqual(status === 'ai' ? { latin: 'Pica pica', cn: '喜鹊', clade: '鸟类', score: expect.any(Number) } : null)
    expect(id.result?.top?.[0]?.latin ?? 'Pica pica').toBe('Pica pica')
  })
})

describe('inheritance within bursts', () => {
  const sp = (latin: string): Identification => ({ status: 'ai', species: { latin, cn: latin }, result: null })
  const burst = { id: '/1', paths: ['/1', '/2', '/3', '/4', '/5'] }

  it('takes the nearest source, the earlier on a tie, and keeps own pending ones', () => {
    const own = new Map<string, Identification>([
      ['/2', sp('A')],
      ['/4', sp('B')],
      ['/5', { status: 'pending', species: null, result: null }],
    ])
    const ids = deriveIds([burst], own)
    expect(burst.paths.map((p) => [ids.get(p)?.species?.latin ?? null, ids.get(p)?.from ?? null])).toEqual([
      ['A', '/2'],
      ['A', null],
      ['A', '/2'],
      ['B', null],
      [null, null],
    ])
    expect(ids.get('/5')?.status).toBe('pending')
  })

  it('inherits nothing in a burst without a species', () => {
    const ids = deriveIds([burst], new Map([['/3', { status: 'unidentified', species: null, result: null } as Identification]]))
    expect([...ids.keys()]).toEqual(['/3'])
  })

  it('derives one burst again in place after an answer, telling who had an entry', () => {
    const own = new Map<string, Identification>()
    const other = { id: '/x', paths: ['/x', '/y'] }
    const ids = deriveIds([burst, other], own)
    own.set('/3', sp('C'))
    const had = reinherit(ids, ['/3'], (p) => (p.startsWith('/x') || p === '/y' ? other : burst), own)
    expect([...had]).toEqual(burst.paths.map((p) => [p, undefined]))
    expect(burst.paths.map((p) => ids.get(p)?.species?.latin)).toEqual(['C', 'C', 'C', 'C', 'C'])
    // A new answer with the same species leaves the inherited entries as they are.
    own.set('/3', { ...(own.get('/3') as Identification) })
    expect([...reinherit(ids, ['/3'], () => burst, own).keys()]).toEqual(['/3'])
    own.set('/3', sp('D'))
    const before = burst.paths.map((p) => ids.get(p))
    expect([...reinherit(ids, ['/3'], () => burst, own).values()]).toEqual(before)
    expect(ids.has('/x')).toBe(false)
  })
})
