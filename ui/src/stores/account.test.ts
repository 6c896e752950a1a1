import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { displayUser, useAccount } from './account'
import { installFakeShell, type Handler } from './fakeShell'
import { updateBadge, useUpdater } from './updater'

beforeEach(() => {
  setActivePinia(createPinia())
  vi.useFakeTimers()
  vi.setSystemTime(new Date('2026-05-01T10:00:00'))
})

afterEach(() => {
  vi.useRealTimers()
  delete window.__TARNFELD_IPC__
})

const code = { qr: 'data:image/png;base64,AAAA', ticket: 'ab12', expires_in: 60 }

function shellWith(handlers: Record<string, Handler>) {
  return installFakeShell({
    account_state: () => ({ loggedIn: false, user: null }),
    account_qr_create: () => code,
    account_qr_poll: () => ({ status: 'waiting' }),
    account_refresh: () => ({ user: { id: 7, nickname: '青' }, quota: { free_left: 13, free_daily: 20 } }),
    'plugin:event|listen': () => 1,
    ...handlers,
  })
}

describe('QR login', () => {
  it('polls every 1500 ms through scanned to done, then refreshes', async () => {
    const answers = [{ status: 'waiting' }, { status: 'scanned' }, { status: 'done', user: { id: 7 } }]
    const shell = shellWith({ account_qr_poll: () => answers.shift() })
    const a = useAccount()
    a.open()
    await vi.advanceTimersByTimeAsync(0)
    expect(a.qr).toMatchObject({ status: 'waiting', image: code.qr, ticket: 'ab12', expiresAt: Date.now() + 60_000 })
    await vi.advanceTimersByTimeAsync(1499)
    expect(shell.named('account_qr_poll')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(shell.named('account_qr_poll')[0].args).toEqual({ ticket: 'ab12' })
    await vi.advanceTimersByTimeAsync(1500)
    expect(a.qr.status).toBe('scanned')
    await vi.advanceTimersByTimeAsync(1500)
    expect(a.loggedIn).toBe(true)
    expect(a.freeText).toBe('今日免费 13/20')
    expect(displayUser(a.user)).toBe('青')
    await vi.advanceTimersByTimeAsync(10_000)
    expect(shell.named('account_qr_poll')).toHaveLength(3)
  })

  it('drops the answer of a poll in flight when the dialog closes, and polls no more', async () => {
    let answer: (v: unknown) => void = () => {}
    const shell = shellWith({ account_qr_poll: () => new Promise((r) => (answer = r)) })
    const a = useAccount()
    a.open()
    await vi.advanceTimersByTimeAsync(1500)
    a.close()
    answer({ status: 'done', user: { id: 1 } })
    await vi.advanceTimersByTimeAsync(10_000)
    expect(a.loggedIn).toBe(false)
    expect(shell.named('account_qr_poll')).toHaveLength(1)
  })

  it('shows an expired code without another request once its time has passed', async () => {
    const shell = shellWith({ account_qr_create: () => ({ ...code, expires_in: 2 }), account_qr_poll: () => Promise.reject({ kind: 'network', message: 'x' }) })
    const a = useAccount()
    a.open()
    await vi.advanceTimersByTimeAsync(3000)
    expect(a.qr.status).toBe('expired')
    expect(shell.named('account_qr_poll')).toHaveLength(1)
  })

  it.each([
    [() => ({ qr_error: '今天生成太多次了' }), '今天生成太多次了'],
    [() => ({}), '生成登录码失败'],
    [() => Promise.reject({ kind: 'network', message: '连不上' }), '没联网，登录需要联网'],
    [() => Promise.reject({ kind: 'service', message: '服务忙' }), '服务忙'],
  ])('shows why no code was made', async (create, text) => {
    shellWith({ account_qr_create: create })
    const a = useAccount()
    a.open()
    await vi.advanceTimersByTimeAsync(0)
    expect(a.qr).toMatchObject({ status: 'error', error: text })
  })

  it('keeps only the newest generation of codes', async () => {
    const resolvers: ((v: unknown) => void)[] = []
    shellWith({ account_qr_create: () => new Promise((r) => resolvers.push(r)) })
    const a = useAccount()
    void a.startQr()
    void a.startQr()
    resolvers[1]({ ...code, ticket: 'cd34' })
    resolvers[0]({ ...code, ticket: 'ab12' })
    await vi.advanceTimersByTimeAsync(0)
    expect(a.qr.ticket).toBe('cd34')
  })
})

describe('account refresh and quota', () => {
  it('forgets the login on a login failure, and marks offline only for the network', async () => {
    const failures = [{ kind: 'network', message: 'x' }, { kind: 'login', message: 'y' }]
    shellWith({ account_refresh: () => Promise.reject(failures.shift()) })
    const a = useAccount()
    a.loggedIn = true
    a.quota = { free_left: 1, free_daily: 5 }
    await a.refresh()
    expect([a.offline, a.loggedIn, a.quota]).toEqual([true, true, { free_left: 1, free_daily: 5 }])
    await a.refresh()
    expect([a.offline, a.loggedIn, a.quota]).toEqual([false, false, null])
  })

  it('lays a quota event over zeros when there is no quota yet', () => {
    const a = useAccount()
    a.applyQuota({ free_left: 4 })
    expect(a.quota).toEqual({ free_daily: 0, free_left: 4 })
    a.applyQuota({})
    expect(a.quota).toEqual({ free_daily: 0, free_left: 4 })
  })

  it('names a user without a nickname by the id', () => {
    expect(displayUser({ id: 42, nickname: '' })).toBe('泽岚渡用户 42')
  })
})

describe('updates', () => {
  const release = { version: '0.2.0', currentVersion: '0.1.2', notes: '修好了', date: 0 }

  it('checks silently after 5 s and every 6 hours, keeping the state on a silent failure', async () => {
    const answers: Handler[] = [() => release, () => Promise.reject('连不上更新服务器')]
    const shell = shellWith({ 'plugin:app|version': () => '0.1.2', update_check: (a) => (answers.shift() as Handler)(a) })
    const u = useUpdater()
    await u.init()
    expect(u.currentVersion).toBe('0.1.2')
    await vi.advanceTimersByTimeAsync(5000)
    expect(u.status).toBe('available')
    await vi.advanceTimersByTimeAsync(21_600_000)
    expect(shell.named('update_check')).toHaveLength(2)
    expect([u.status, u.error]).toEqual(['available', ''])
  })

  it('shows an explicit check failure', async () => {
    shellWith({ update_check: () => Promise.reject('连不上更新服务器') })
    const u = useUpdater()
    await u.check()
    expect([u.status, u.error]).toEqual(['error', '连不上更新服务器'])
  })

  it('downloads with progress, saves the marks, installs, and ignores install while busy', async () => {
    let progress: ((m: unknown) => void) | null = null
    let finish: (v: unknown) => void = () => {}
    const shell = shellWith({
      update_check: () => release,
      update_download: (a) => {
        progress = (a.onProgress as { onMessage: (m: unknown) => void }).onMessage
        return new Promise((r) => (finish = r))
      },
      update_apply: () => null,
    })
    const order: string[] = []
    const u = useUpdater()
    await u.init(async () => void order.push('saved'))
    await u.check()
    void u.install()
    await vi.advanceTimersByTimeAsync(0)
    progress!({ event: 'downloading', data: { downloaded: 512, total: 2048 } })
    expect([u.status, updateBadge(u)]).toEqual(['downloading', '正在下载更新 25%'])
    void u.install()
    finish(null)
    await vi.advanceTimersByTimeAsync(0)
    expect(u.status).toBe('ready')
    expect(order).toEqual(['saved'])
    expect(shell.named('update_download')).toHaveLength(1)
    expect(shell.named('update_apply')).toHaveLength(1)
  })

  it('neither installs nor restarts when the waiting marks cannot be saved', async () => {
    const shell = shellWith({ update_check: () => release, update_download: () => null, update_apply: () => null, update_restart: () => null })
    const u = useUpdater()
    await u.init(() => Promise.reject('磁盘满了'))
    await u.check()
    await u.install()
    expect([u.status, u.error]).toEqual(['error', '还有标记没存下来，为了不丢标记没有继续：磁盘满了'])
    expect(shell.named('update_apply')).toHaveLength(0)
    await u.restart()
    expect(shell.named('update_restart')).toHaveLength(0)
  })

  it('lets a failed installation be tried again', async () => {
    const shell = shellWith({ update_check: () => release, update_download: () => null, update_apply: () => Promise.reject('安装包签名不对') })
    const u = useUpdater()
    await u.check()
    await u.install()
    expect([u.status, u.error]).toEqual(['error', '安装包签名不对'])
    shell.set('update_apply', () => null)
    await u.install()
    expect(u.status).toBe('ready')
  })
})
