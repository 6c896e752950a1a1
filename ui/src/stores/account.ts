// The page's view of the 泽岚渡 account: the login, the user, the day's free
// quota, and the QR-code login that the account dialog shows. A login is
// done on the phone; the page polls for it. Every start or stop of a QR login
// begins a new generation, and answers for an older one are dropped.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import * as commands from '../bridge/commands'
import { listen } from '../bridge/platform'
import { asServiceError } from '../bridge/text'

export const POLL_MS = 1500
export const LOGIN_REASON = 'AI 识别需要登录泽岚渡账号，每天有免费次数'

export type QrStatus = 'loading' | 'waiting' | 'scanned' | 'done' | 'cancelled' | 'expired' | 'error'
export interface QrLogin {
  status: QrStatus
  image: string
  error: string
  ticket: string
  expiresAt: number
}

type Quota = Record<string, unknown> & { free_left?: number; free_daily?: number }
type User = Record<string, unknown> & { id?: unknown; nickname?: string; avatar?: string }

const freshQr = (): QrLogin => ({ status: 'loading', image: '', error: '', ticket: '', expiresAt: 0 })

export const useAccount = defineStore('account', () => {
  const loggedIn = ref(false)
  const user = ref<User | null>(null)
  const quota = ref<Quota | null>(null)
  const offline = ref(false)
  const dialogOpen = ref(false)
  const dialogReason = ref('')
  const qr = ref<QrLogin>(freshQr())
  let generation = 0
  let pollTimer: ReturnType<typeof setTimeout> | null = null
  let unlisten: (() => void) | null = null

  const freeText = computed(() =>
    quota.value ? `今日免费 ${quota.value.free_left ?? 0}/${quota.value.free_daily ?? 0}` : '',
  )

  async function init() {
    try {
      const s = await commands.accountState()
      loggedIn.value = s.loggedIn
      user.value = (s.user as User | null) ?? null
    } catch {
      // Without the back end's answer the page stays logged out.
    }
    if (!unlisten) {
      listen<Quota>('account-quota', applyQuota)
        .then((stop) => (unlisten = stop))
        .catch(() => {})
    }
    if (loggedIn.value) await refresh()
  }

  function forget() {
    loggedIn.value = false
    user.value = null
    quota.value = null
  }

  async function refresh() {
    if (!loggedIn.value) return
    try {
      const r = await commands.accountRefresh()
      user.value = (r.user as User) ?? null
      quota.value = (r.quota as Quota) ?? null
      offline.value = false
    } catch (e) {
      const err = asServiceError(e)
      if (err.kind === 'login') forget()
      offline.value = err.kind === 'network'
    }
  }

  function applyQuota(payload: Quota | null | undefined) {
    if (!payload || typeof payload !== 'object' || Object.keys(payload).length === 0) return
    quota.value = { ...(quota.value ?? { free_daily: 0, free_left: 0 }), ...payload }
  }

  function stopQr() {
    generation++
    if (pollTimer !== null) {
      clearTimeout(pollTimer)
      pollTimer = null
    }
  }

  function open(reason = '') {
    dialogReason.value = reason
    dialogOpen.value = true
    if (loggedIn.value) void refresh()
    else void startQr()
  }

  function close() {
    dialogOpen.value = false
    stopQr()
  }

  function needLogin(reason: string) {
    forget()
    open(reason)
  }

  async function startQr() {
    stopQr()
    const mine = generation
    qr.value = freshQr()
    try {
      const r = await commands.accountQrCreate()
      if (mine !== generation) return
      if (r && r.qr) {
        qr.value = {
          status: 'waiting',
          image: r.qr,
          error: '',
          ticket: r.ticket ?? '',
          expiresAt: Date.now() + (Number(r.expires_in) || 0) * 1000,
        }
        schedulePoll(mine)
      } else {
        qr.value = { ...freshQr(), status: 'error', error: r?.qr_error || '生成登录码失败' }
      }
    } catch (e) {
      if (mine !== generation) return
      const err = asServiceError(e)
      qr.value = { ...freshQr(), status: 'error', error: err.kind === 'network' ? '没联网，登录需要联网' : err.message }
    }
  }

  function schedulePoll(mine: number) {
    pollTimer = setTimeout(() => {
      pollTimer = null
      void poll(mine)
    }, POLL_MS)
  }

  async function poll(mine: number) {
    if (mine !== generation || !qr.value.ticket) return
    if (Date.now() > qr.value.expiresAt) {
      qr.value = { ...qr.value, status: 'expired' }
      return
    }
    let answer: { status: string; user?: Record<string, unknown> } | null = null
    try {
      answer = await commands.accountQrPoll(qr.value.ticket)
    } catch {
      // A failed poll changes nothing; the next one tries again until the code expires.
    }
    if (mine !== generation) return
    const status = answer?.status
    if (status === 'done') {
      qr.value = { ...qr.value, status: 'done' }
      loggedIn.value = true
      user.value = (answer?.user as User | undefined) ?? null
      await refresh()
      return
    }
    if (status === 'cancelled' || status === 'expired' || status === 'invalid') {
      qr.value = { ...qr.value, status: status === 'cancelled' ? 'cancelled' : 'expired' }
      return
    }
    if (answer) qr.value = { ...qr.value, status: status === 'scanned' ? 'scanned' : 'waiting' }
    schedulePoll(mine)
  }

  /** A failure of the back end's logout reaches the caller before anything is forgotten. */
  async function logout() {
    await commands.accountLogout()
    forget()
    await startQr()
  }

  return {
    loggedIn,
    user,
    quota,
    offline,
    dialogOpen,
    dialogReason,
    qr,
    freeText,
    init,
    refresh,
    applyQuota,
    open,
    close,
    needLogin,
    startQr,
    logout,
  }
})

export type AccountStore = ReturnType<typeof useAccount>

/** The user's name as the page shows it: the nickname, else "泽岚渡用户" and the id. */
export function displayUser(user: { nickname?: unknown; id?: unknown } | null | undefined): string {
  if (!user) return ''
  const nick = typeof user.nickname === 'string' ? user.nickname : ''
  return nick !== '' ? nick : `泽岚渡用户 ${user.id ?? ''}`
}
