// The page's view of self-update: the release found, the download and the
// installation with their progress, and the restart.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import * as commands from '../bridge/commands'
import { appVersion } from '../bridge/platform'
import { failureText } from '../bridge/text'
import type { UpdateInfo } from '../bridge/types'
import { useLibrary } from './library'

export type UpdateStatus = 'idle' | 'checking' | 'latest' | 'available' | 'downloading' | 'installing' | 'ready' | 'error'

const FIRST_CHECK_MS = 5000
const CHECK_EVERY_MS = 6 * 60 * 60 * 1000
const BUSY: UpdateStatus[] = ['checking', 'downloading', 'installing', 'ready']

export const useUpdater = defineStore('updater', () => {
  const currentVersion = ref('')
  const status = ref<UpdateStatus>('idle')
  const info = ref<UpdateInfo | null>(null)
  const downloaded = ref(0)
  const total = ref(0)
  const error = ref('')
  const openAbout = ref(false)

  async function init() {
    try {
      currentVersion.value = await appVersion()
    } catch {
      // The about tab shows its fallback version.
    }
    setTimeout(() => void check(true), FIRST_CHECK_MS)
    setInterval(() => void check(true), CHECK_EVERY_MS)
  }

  /** A silent check never shows its failure; an explicit one does. */
  async function check(silent = false) {
    if (BUSY.includes(status.value)) return
    const before = status.value
    status.value = 'checking'
    error.value = ''
    try {
      info.value = await commands.updateCheck()
      status.value = info.value ? 'available' : 'latest'
    } catch (e) {
      if (silent) status.value = before
      else {
        error.value = failureText(e)
        status.value = 'error'
      }
    }
  }

  async function install() {
    if ((status.value !== 'available' && status.value !== 'error') || !info.value) return
    status.value = 'downloading'
    downloaded.value = 0
    total.value = 0
    error.value = ''
    try {
      await commands.updateDownload((p) => {
        downloaded.value = p.data?.downloaded ?? downloaded.value
        total.value = p.data?.total ?? total.value
      })
      status.value = 'installing'
      await useLibrary().flush().catch(() => {})
      await commands.updateApply()
      status.value = 'ready'
    } catch (e) {
      error.value = failureText(e)
      status.value = 'error'
    }
  }

  async function restart() {
    await useLibrary().flush().catch(() => {})
    commands.updateRestart()
  }

  return { currentVersion, status, info, downloaded, total, error, openAbout, init, check, install, restart }
})
