import { describe, expect, it, vi } from 'vitest'
import type { Photo, PhotoState } from '../bridge/types'
import { libraryStats } from '../lib/stats'
import { useAccount } from './account'
import type { Handler } from './fakeShell'
import type { useLibrary } from './library'
import { freshLibraryPerTest, loadLibrary } from './testLibrary'

// Two bursts of three (a*, b*) a minute apart, and a single photo.
const at = (name: string, second: number, minute = 0): Photo => ({
  path: `/lib/${name}`,
  fileName: name,
  folder: '/lib',
  formats: ['JPG'],
  sizeBytes: 100,
  modifiedMs: 1,
  takenAt: `2026-05-01 10:0${minute}:0${second}`,
  model: 'R5',
})
const photos = [at('a1.jpg', 0), at('a2.jpg', 1), at('a3.jpg', 2), at('b1.jpg', 0, 2), at('b2.jpg', 1, 2), at('b3.jpg', 2, 2), at('s.jpg', 0, 5)]
const P = (name: string) => `/lib/${name}`

const loaded = (extra: Record<string, Handler> = {}, states: PhotoState[] = []) => loadLibrary(photos, states, extra)

/** A command handler that answers when the test says so. */
function deferred<T>() {
  const waiting: { args: Record<string, unknown>; resolve: (v: T) => void; reject: (e: unknown) => void }[] = []
  const handler: Handler = (args) => new Promise<T>((resolve, reject) => waiting.push({ args, resolve, reject }))
  return { waiting, handler }
}

freshLibraryPerTest()

describe('opening and closing bursts', () => {
  it('returns to the remembered filter on close and when a gap change removes the burst', async () => {
    const { store } = await loaded()
    store.setFilter('rating:0')
    store.openBurst(P('a1.jpg'))
    expect(store.filterKey).toBe(`burst:${P('a1.jpg')}`)
    expect([...store.selected]).toEqual([P('a1.jpg')])
    store.closeBurst()
    expect(store.filterKey).toBe('rating:0')
    store.openBurst(P('b1.jpg'))
    store.setBurstGap(0.5)
    expect(store.filterKey).toBe('rating:0')
    expect(store.openedBurst).toBeNull()
    expect(store.selected.size).toBe(0)
  })

  it('closes the opened burst when another filter is chosen', async () => {
    const { store } = await loaded()
    store.setFilter('rating:0')
    store.openBurst(P('a1.jpg'))
    store.setFilter('pick')
    expect(store.openedBurst).toBeNull()
    // The gap change dissolves the burst and no longer touches the chosen filter.
    store.setBurstGap(0.5)
    expect(store.filterKey).toBe('pick')
    // Another burst opens and closes back to the filter chosen last.
    store.setBurstGap(1)
    store.openBurst(P('b1.jpg'))
    expect(store.openedBurst?.id).toBe(P('b1.jpg'))
    store.closeBurst()
    expect(store.filterKey).toBe('pick')
  })
})

describe('scoring sharpness', () => {
  it('runs a bounded number of calls, sends the subject box, stores scores and reports failures', async () => {
    vi.stubGlobal('navigator', { ...navigator, hardwareConcurrency: 4 })
    const d = deferred<number>()
    const box = { status: 'ai', species: { latin: 'Pica pica', cn: '喜鹊' }, result: { size: [100, 100], boxes: [{ box: [20, 20, 60, 60] }], top: [] } }
    const { store, shell } = await loaded({ sharpness: d.handler }, [
      { path: P('a2.jpg'), rating: 0, flag: null, favorite: false, identification: box as never, sharpness: null },
      { path: P('b3.jpg'), rating: 0, flag: null, favorite: false, identification: null, sharpness: 7 },
    ])
    const run = store.analyzeBursts()
    await vi.advanceTimersByTimeAsync(0)
    expect(d.waiting).toHaveLength(2)
    expect(store.sharpJob).toMatchObject({ running: true, total: 5, done: 0 })
    expect(d.waiting[0].args.path).toBe(P('a1.jpg'))
    expect((d.waiting[0].args.subject as number[]).map((v) => Math.round(v * 100) / 100)).toEqual([0.14, 0.14, 0.66, 0.66])
    expect(d.waiting[1].args.subject).toEqual(d.waiting[0].args.subject)
    d.waiting[0].resolve(10)
    d.waiting[1].reject('解不开这张照片')
    await vi.advanceTimersByTimeAsync(0)
    expect(d.waiting).toHaveLength(4)
    expect(d.waiting[2].args).toEqual({ path: P('a3.jpg'), subject: d.waiting[0].args.subject })
    expect(d.waiting[3].args).toEqual({ path: P('b1.jpg'), subject: null })
    for (const w of d.waiting.slice(2)) w.resolve(20)
    await vi.advanceTimersByTimeAsync(0)
    d.waiting[4].resolve(5)
    await run
    expect(store.sharpJob).toMatchObject({ running: false, done: 5, failed: 1 })
    expect(store.error).toBe('5 张里有 1 张没能评出清晰度：解不开这张照片')
    expect(store.sharpness.get(P('a1.jpg'))).toBe(10)
    expect(store.burstInfo.get(P('a3.jpg'))?.best).toBe(true)
    await vi.advanceTimersByTimeAsync(100)
    const saved = shell.named('save_states').flatMap((c) => c.args.states as PhotoState[])
    expect(saved.find((s) => s.path === P('a1.jpg'))?.sharpness).toBe(10)
    vi.unstubAllGlobals()
  })

  it('stops sending after cancel and keeps the scores so far', async () => {
    const d = deferred<number>()
    const { store } = await loaded({ sharpness: d.handler })
    const run = store.analyzeSharpness([P('a1.jpg'), P('a2.jpg'), P('a3.jpg'), P('b1.jpg'), P('b2.jpg'), P('b3.jpg'), P('s.jpg')])
    await vi.advanceTimersByTimeAsync(0)
    const first = d.waiting.length
    store.cancelAnalyze()
    for (const w of d.waiting) w.resolve(1)
    await run
    expect(d.waiting).toHaveLength(first)
    expect(store.sharpness.size).toBe(first)
    expect(store.sharpJob.cancelled).toBe(true)
  })

  it('auto-picks through the marks, leaving flagged frames alone', async () => {
    const scored = (name: string, s: number, flag: 'pick' | 'reject' | null = null): PhotoState => ({
      path: P(name), rating: 0, flag, favorite: false, identification: null, sharpness: s,
    })
    const { store } = await loaded({}, [scored('a1.jpg', 9), scored('a2.jpg', 3), scored('a3.jpg', 8, 'reject'), scored('b1.jpg', 1)])
    expect(store.autoPick(true)).toEqual({ picked: 1, rejected: 1, skipped: 1 })
    expect(store.flags.get(P('a1.jpg'))).toBe('pick')
    expect(store.flags.get(P('a2.jpg'))).toBe('reject')
    expect(store.flags.get(P('a3.jpg'))).toBe('reject')
    expect(store.autoPick(true)).toEqual({ picked: 0, rejected: 0, skipped: 1 })
  })

  it('leaves soft frames with a rating or a heart off the reject list', async () => {
    const scored = (name: string, s: number, rating = 0, favorite = false): PhotoState => ({
      path: P(name), rating, flag: null, favorite, identification: null, sharpness: s,
    })
    const { store } = await loaded({}, [scored('a1.jpg', 9), scored('a2.jpg', 3, 0, true), scored('a3.jpg', 2, 1)])
    expect(store.autoPick(true)).toEqual({ picked: 1, rejected: 0, skipped: 1 })
    expect(store.flags.has(P('a2.jpg'))).toBe(false)
    expect(store.flags.has(P('a3.jpg'))).toBe(false)
  })
})

describe('the recognition queue', () => {
  const answer = (latin: string, score = 0.95) => ({ abstain: false, top: [{ latin, cn: latin, clade: 'Aves', score }] })

  async function loggedIn(extra: Record<string, Handler> = {}) {
    const env = await loaded({ account_refresh: () => ({ user: { id: 1 }, quota: { free_left: 3, free_daily: 5 } }), ...extra })
    const account = useAccount()
    account.loggedIn = true
    return { ...env, account }
  }

  it('sends nothing when logged out and opens the account dialog', async () => {
    const { store, shell } = await loaded({ account_qr_create: () => ({ qr: 'data:x', ticket: 'ab', expires_in: 60 }) })
    await store.recognize([P('s.jpg')])
    expect(shell.named('recognize')).toHaveLength(0)
    const account = useAccount()
    expect(account.dialogOpen).toBe(true)
    expect(account.dialogReason).toBe('AI 识别需要登录泽岚渡账号，每天有免费次数')
  })

  it.each([
    ['quota', { kind: 'quota', message: '今天的识别次数用完了' }, (s: ReturnType<typeof useLibrary>, a: ReturnType<typeof useAccount>) => {
      expect(a.dialogOpen).toBe(true)
      expect(a.loggedIn).toBe(true)
      expect(a.dialogReason).toBe('今天的识别次数用完了（还有 6 张没识别）')
    }],
    ['login', { kind: 'login', message: '登录过期了，请重新登录' }, (s: ReturnType<typeof useLibrary>, a: ReturnType<typeof useAccount>) => {
      expect(a.loggedIn).toBe(false)
      expect(a.dialogReason).toBe('登录过期了，请重新登录')
    }],
    ['network', { kind: 'network', message: '连接不上识别服务，请检查网络' }, (s: ReturnType<typeof useLibrary>) => {
      expect(s.error).toBe('没联网，识别暂停了，还有 6 张没识别。浏览和选片不受影响。')
    }],
    ['time-out', { kind: 'network', message: '识别服务响应超时，请稍后再试' }, (s: ReturnType<typeof useLibrary>) => {
      expect(s.error).toBe('识别服务一直没有回应，识别暂停了，还有 6 张没识别。浏览和选片不受影响。')
    }],
  ])('stops on a %s failure after the request in flight, with the number left', async (_, failure, check) => {
    const d = deferred<unknown>()
    const { store, account } = await loggedIn({ recognize: d.handler, account_qr_create: () => ({ qr: 'data:x', ticket: 'ab', expires_in: 60 }) })
    const run = store.recognize(photos.map((p) => p.path))
    await vi.advanceTimersByTimeAsync(0)
    expect(d.waiting).toHaveLength(2)
    d.waiting[0].reject(failure)
    await vi.advanceTimersByTimeAsync(0)
    d.waiting[1].resolve(answer('Pica pica'))
    await run
    expect(d.waiting).toHaveLength(2)
    expect(store.job).toMatchObject({ running: false, total: 7, done: 1 })
    expect(store.identifications.has(P('a1.jpg'))).toBe(false)
    expect(store.ids.get(P('a1.jpg'))?.from).toBe(P('a2.jpg'))
    check(store, account)
  })

  it('shows the stop at once, sends nothing more, and tells the stop and its counts, not a network pause', async () => {
    const d = deferred<unknown>()
    const { store } = await loggedIn({ recognize: d.handler })
    const run = store.recognize(photos.map((p) => p.path))
    await vi.advanceTimersByTimeAsync(0)
    d.waiting[0].resolve(answer('Pica pica'))
    await vi.advanceTimersByTimeAsync(0)
    expect(d.waiting).toHaveLength(3)
    store.cancelRecognize()
    // Stopping from the moment it is asked, while the service holds two requests.
    expect(store.job).toMatchObject({ running: true, cancelled: true, done: 1 })
    for (const w of d.waiting.slice(1)) w.reject({ kind: 'network', message: '识别服务响应超时，请稍后再试' })
    await run
    expect(d.waiting).toHaveLength(3)
    expect(store.job.running).toBe(false)
    expect(store.error).toBeNull()
    expect(store.toasts.map((t) => [t.type, t.text])).toEqual([['info', '已停止识别：识别了 1 张，还有 6 张没识别']])
  })

  it('tells a stop with failures among the answers as one notice', async () => {
    const d = deferred<unknown>()
    const { store } = await loggedIn({ recognize: d.handler })
    const run = store.recognize(photos.map((p) => p.path))
    await vi.advanceTimersByTimeAsync(0)
    store.cancelRecognize()
    d.waiting[0].reject({ kind: 'service', message: '服务出错了' })
    d.waiting[1].resolve(answer('Pica pica'))
    await run
    const told = '已停止识别：识别了 1 张，还有 6 张没识别。7 张里有 1 张识别失败：服务出错了'
    expect(store.error).toBe(told)
    expect(store.toasts.map((t) => [t.type, t.text])).toEqual([['error', told]])
  })

  it('counts other failures and goes on, then names the last one', async () => {
    let n = 0
    const { store } = await loggedIn({
      recognize: () => {
        if (n++ % 2 === 0) throw { kind: 'service', message: '服务出错了' }
        return answer('Pica pica')
      },
    })
    await store.recognize([P('a1.jpg'), P('b1.jpg'), P('s.jpg')])
    expect(store.job).toMatchObject({ done: 3, failed: 2, lastError: '服务出错了' })
    expect(store.error).toBe('3 张里有 2 张识别失败：服务出错了')
    n = 0
    await store.recognize([P('a1.jpg')])
    expect(store.error).toBe('识别失败：服务出错了')
  })

  it('lets burst mates inherit, keeps the counts, saves only own identifications and confirms', async () => {
    const { store, shell } = await loggedIn({ recognize: (a) => (a.path === P('a1.jpg') ? answer('PICA PICA') : answer('Parus major', 0.5)) })
    const visibleBefore = store.visible.length
    await store.recognize([P('a1.jpg'), P('b2.jpg')])
    expect(store.ids.get(P('a3.jpg'))).toMatchObject({ status: 'ai', from: P('a1.jpg'), species: { latin: 'Pica pica', clade: '鸟类' } })
    expect(store.ids.get(P('b2.jpg'))?.status).toBe('pending')
    expect(store.ids.has(P('b1.jpg'))).toBe(false)
    expect(store.stats).toMatchObject({ identified: 3, pending: 1, unprocessed: 3 })
    expect(store.stats.clades).toEqual([{ clade: '鸟类', count: 3, species: [{ latin: 'Pica pica', cn: 'PICA PICA', count: 3 }] }])
    expect(store.unprocessedVisible.map((p) => p.fileName)).toEqual(['b1.jpg', 'b3.jpg', 's.jpg'])
    expect(store.visible.length).toBe(visibleBefore)
    store.setFilter('unprocessed')
    expect(store.visible.map((p) => p.fileName)).toEqual(['b1.jpg', 'b3.jpg', 's.jpg'])
    store.confirmSpecies(P('a2.jpg'), { latin: 'Pica serica', cn: '东亚喜鹊' })
    expect(store.ids.get(P('a2.jpg'))).toMatchObject({ status: 'confirmed', species: { latin: 'Pica serica' } })
    expect(store.ids.get(P('a2.jpg'))?.from).toBeUndefined()
    await vi.advanceTimersByTimeAsync(100)
    const saved = shell.named('save_states').flatMap((c) => c.args.states as PhotoState[])
    expect(saved.map((s) => s.path).sort()).toEqual([P('a1.jpg'), P('a2.jpg'), P('b2.jpg')])
    expect(saved.find((s) => s.path === P('a2.jpg'))?.identification?.result?.top?.[0].latin).toBe('Pica pica')
  })

  it('keeps the species counts equal to a full count as answers, confirmations and regrouping change them', async () => {
    const answers = new Map<string, unknown>()
    const { store } = await loggedIn({ recognize: (a) => answers.get(a.path as string) })
    const send = async (name: string, reply: unknown) => {
      answers.set(P(name), reply)
      await store.recognize([P(name)])
    }
    const full = () =>
      libraryStats(
        store.photos,
        { ratings: store.ratings, flags: store.flags, favorites: store.favorites, ids: store.ids, burstInfo: store.burstInfo },
        store.sharpness,
      )
    const named = (latin: string, cn: string, clade = 'Aves') => ({ abstain: false, top: [{ latin, cn, clade, score: 0.95 }] })
    const steps: [string, () => unknown][] = [
      ['a middle frame answers: its mates inherit', () => send('a2.jpg', named('Pica pica', '喜鹊'))],
      ['the first frame answers another name of that species', () => send('a1.jpg', named('Pica pica', '鹊'))],
      ['the first frame is confirmed under a third name', () => store.confirmSpecies(P('a1.jpg'), { latin: 'Pica pica', cn: '花喜鹊', clade: '鸟类' })],
      ['the first frame becomes a pending guess', () => send('a1.jpg', { abstain: false, rankLevel: 'genus', top: [{ latin: 'Pica', score: 0.4 }] })],
      ['another burst answers a species of another clade', () => send('b3.jpg', named('Papilio machaon', '金凤蝶', 'Insecta'))],
      ['the lone photo is not identifiable', () => send('s.jpg', { abstain: true, top: [] })],
      ['a frame of the second burst answers the first species', () => send('b1.jpg', named('Pica pica', '喜鹊'))],
      ['the gap grows: the bursts join and inherit anew', () => store.setBurstGap(5)],
      ['the middle frame answers another species', () => send('a2.jpg', named('Parus major', '大山雀'))],
      ['the gap shrinks again', () => store.setBurstGap(1)],
    ]
    expect(store.stats).toEqual(full())
    for (const [name, step] of steps) {
      await step()
      expect(store.stats, name).toEqual(full())
    }
    expect(store.stats.clades.map((c) => c.clade)).toEqual(['鸟类', '昆虫'])
  })

  it('leaves culling alone while answers arrive: a rating key still patches the list', async () => {
    const d = deferred<unknown>()
    const { store } = await loggedIn({ recognize: d.handler })
    store.setFilter('rating:0')
    const run = store.recognize([P('a1.jpg'), P('s.jpg')])
    await vi.advanceTimersByTimeAsync(0)
    d.waiting[0].resolve(answer('Pica pica'))
    await vi.advanceTimersByTimeAsync(0)
    store.rate(3, [P('s.jpg')])
    expect(store.visible.map((p) => p.fileName)).not.toContain('s.jpg')
    d.waiting[1].resolve(answer('Pica pica'))
    await run
    expect(store.stats.identified).toBe(4)
  })
})
