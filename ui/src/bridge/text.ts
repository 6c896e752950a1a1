// Display texts shared by the views. The page names the desktop it runs on:
// on Linux shortcuts read "Ctrl+", the file manager and the trash have the
// names a Linux desktop gives them.
import type { ServiceError } from './types'

export const isMac = (userAgent: string = navigator.userAgent) => /mac/i.test(userAgent)

export function formatBytes(n: number): string {
  const gb = 1024 ** 3
  const mb = 1024 ** 2
  if (n >= gb) return `${(n / gb).toFixed(1)} GB`
  if (n >= mb) return `${(n / mb).toFixed(1)} MB`
  return `${Math.max(1, Math.round(n / 1024))} KB`
}

export const shortcutLabel = (key: string, mac = isMac()) => (mac ? `⌘${key}` : `Ctrl+${key}`)
export const fileManagerName = (mac = isMac()) => (mac ? '访达' : '文件管理器')
export const trashName = (mac = isMac()) => (mac ? '废纸篓' : '回收站')
/** The key that moves the selection to the trash, as its keyboard names it. */
export const trashShortcut = (mac = isMac()) => (mac ? '⌘⌫' : 'Ctrl+Del')

export const displayName = (species: { cn?: string | null; latin?: string | null }) =>
  species.cn ? species.cn : (species.latin ?? '')

export function asServiceError(e: unknown): ServiceError {
  if (e !== null && typeof e === 'object' && 'kind' in e && 'message' in e) return e as ServiceError
  return { kind: 'other', message: String(e) }
}

// One formatter for every count: the web view's toLocaleString builds a new
// formatter on each call, and a culling key formats a handful of counts.
const counts = new Intl.NumberFormat('zh-CN')

/** Counts in messages carry the locale's digit grouping (12,345). */
export const grouped = (n: number) => counts.format(n)

/** A command's failure value as the text shown to the user. */
export const failureText = (e: unknown) =>
  typeof e === 'string' ? e : e instanceof Error ? e.message : asServiceError(e).message
