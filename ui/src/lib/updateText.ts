// The texts of the software-update block in the settings dialog.
import type { UpdateInfo } from '../bridge/types'

export interface UpdateView {
  status: string
  info: UpdateInfo | null
  downloaded: number
  total: number
  error: string
}

const pad = (n: number) => String(n).padStart(2, '0')
const megabytes = (bytes: number) => (bytes / 1048576).toFixed(1)

/** A release date in Unix seconds as the local YYYY-MM-DD. */
export function releaseDay(seconds: number): string {
  const d = new Date(seconds * 1000)
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}

/** The status line of the update block. */
export function updateStatusText(u: UpdateView): string {
  switch (u.status) {
    case 'checking':
      return '正在检查…'
    case 'latest':
      return '已是最新版本'
    case 'available': {
      const date = u.info && u.info.date ? `（${releaseDay(u.info.date)} 发布）` : ''
      return ` 发现新版本 v${u.info?.version ?? ''}${date}`
    }
    case 'downloading':
      return ` 正在下载 ${megabytes(u.downloaded)}${u.total > 0 ? ` / ${megabytes(u.total)}` : ''} MB `
    case 'installing':
      return '正在安装…'
    case 'ready':
      return `新版本 v${u.info?.version ?? ''} 已装好，重启后生效`
    case 'error':
      return u.error
    default:
      return '启动后会自动检查，有新版会在底部状态栏提示'
  }
}

/** The download's share in whole percent, 0 while its size is unknown. */
export const downloadPercent = (downloaded: number, total: number) =>
  total > 0 ? Math.min(100, Math.floor((downloaded / total) * 100)) : 0

/** Release notes show from the moment a release is found until it is installed or failed. */
export const showsNotes = (u: UpdateView) =>
  !!u.info?.notes && ['available', 'downloading', 'installing', 'ready', 'error'].includes(u.status)
