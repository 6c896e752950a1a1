// Self-update as the page sees it: a silent check shortly after start and
// every six hours, an explicit check from the about tab, and the download,
// installation and restart of a release found. The marks still waiting are
// saved before the installation and before the restart; when that save
// fails nothing is installed or restarted, so the last marks are not lost.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import * as commands from '../bridge/commands'
import { appVersion } from '../bridge/platform'
import { failureText } from '../bridge/text'
import type { UpdateInfo } from '../bridge/types'
import { useLibrary } from './library'

export const FIRST_CHECK_MS = 5000
export const CHECK_EVERY_MS = 21_600_000

export type UpdateStatus = 'idle' | 'checking' | 'latest' | 'available' | 'downloading' | 'installing' | 'ready' | 'error'

/** Saves the marks still waiting; rejects with the failure text when they could not be saved. */
export type SaveMarks = () => Promise<void>

export const useUpdater = defineStore('updater', () => {
  const currentVersion = ref('')
  const status = ref<UpdateStatus>('idle')
  const info = ref<UpdateInfo | null>(null)
  const downloaded = ref(0)
  const total = ref(0)
  const error = ref('')
  const openAbout = ref(false)
  let saveMarks: SaveMarks = () => useLibrary().saveAllMarks()
  let timers: ReturnType<typeof setTimeout>[] = []

  const busy = computed(() => ['checking', 'downloading', 'installing', 'ready'].includes(status.value))

  /** Starts the silent checks; `save` stands in for the library's saving of the waiting marks. */
  async function init(save?: SaveMarks) {
    if (save) saveMarks = save
    try {
      currentVersion.value = await appVersion()
    } catch {
      // The version only labels the about tab.
    }
    for (const t of timers) clearTimeout(t)
    timers = [setTimeout(() => void check(true), FIRST_CHECK_MS)]
    const every = setInterval(() => void check(true), CHECK_EVERY_MS)
    timers.push(every as unknown as ReturnType<typeof setTimeout>)
  }

  async function check(silent = false) {
    if (busy.value) return
    const before = status.value
    status.value = 'checking'
    error.value = ''
    try {
      const found = await commands.updateCheck()
      info.value = found ?? null
      status.value = found ? 'available' : 'latest'
    } catch (e) {
      if (silent) status.value = before
      else {
        error.value = failureText(e)
        status.value = 'error'
      }
    }
  }

  /** Saves the waiting marks; on failure shows it and answers false. */
  async function marksSaved(): Promise<boolean> {
    try {
      await saveMarks()
      return true
    } catch (e) {
      error.value = `还有标记没存下来，为了不丢标记没有继续：${failureText(e)}`
      status.value = 'error'
      return false
    }
  }

  async function install() {
    if ((status.value !== 'available' && status.value !== 'error') || !info.value) return
    status.value = 'downloading'
    downloaded.value = 0
    total.value = 0
    error.value = ''
    try {
      await commands.updateDownload((m) => {
        downloaded.value = m.data?.downloaded ?? 0
        total.value = m.data?.total ?? 0
      })
      status.value = 'installing'
      if (!(await marksSaved())) return
      await commands.updateApply()
      status.value = 'ready'
    } catch (e) {
      error.value = failureText(e)
      status.value = 'error'
    }
  }

  async function restart() {
    if (!(await marksSaved())) return
    commands.updateRestart()
  }

  return { currentVersion, status, info, downloaded, total, error, openAbout, busy, init, check, install, restart }
})

export type UpdaterStore = ReturnType<typeof useUpdater>

/** The status bar's update badge, or null while the updater has nothing to say. */
export function updateBadge(u: { status: UpdateStatus; info: UpdateInfo | null; downloaded: number; total: number }): string | null {
  switch (u.status) {
    case 'available':
      return u.info ? `新版本 v${u.info.version}` : null
    case 'downloading':
      return u.total > 0 ? `正在下载更新 ${Math.floor((u.downloaded / u.total) * 100)}%` : '正在下载更新'
    case 'installing':
      return '正在安装更新'
    case 'ready':
      return '更新已装好，重启生效'
    default:
      return null
  }
}
