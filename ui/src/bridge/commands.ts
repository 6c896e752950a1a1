// One function per back-end command, sending exactly the argument keys the
// command reads. None of them catches: a failure reaches the caller unchanged.
import { channel, invoke } from './ipc'
import type {
  AccountStateResult,
  DownloadProgress,
  ExportResult,
  FolderRegistration,
  LibraryResult,
  Move,
  MoveResult,
  PhotoState,
  RecognitionResult,
  RelocateResult,
  RemoveResult,
  RescanResult,
  TrashResult,
  UpdateInfo,
  XmpItem,
  XmpSyncResult,
} from './types'

export const library = () => invoke<LibraryResult>('library')
export const addFolder = (path: string) => invoke<FolderRegistration>('add_folder', { path })
export const removeFolder = (path: string) => invoke<RemoveResult>('remove_folder', { path })
export const rescanFolder = (path: string) => invoke<RescanResult>('rescan_folder', { path })
export const relocateFolder = (oldPath: string, newPath: string) =>
  invoke<RelocateResult>('relocate_folder', { old: oldPath, new: newPath })
export const initialFolder = () => invoke<string | null>('initial_folder')

/** `subject` is [x0, y0, x1, y1] as fractions of width and height, or null. */
export const sharpness = (path: string, subject: number[] | null = null) =>
  invoke<number>('sharpness', { path, subject })

/** Saving nothing is never sent: the back end would open a transaction for no row. */
export async function saveStates(states: PhotoState[]): Promise<void> {
  if (states.length === 0) return
  await invoke<null>('save_states', { states })
}

export const syncXmp = (items: XmpItem[], full: boolean, force: boolean) =>
  invoke<XmpSyncResult>('sync_xmp', { items, full, force })
export const trashPhotos = (paths: string[]) => invoke<TrashResult>('trash_photos', { paths })
export const movePhotos = (moves: Move[]) => invoke<MoveResult>('move_photos', { moves })

export function exportPhotos(
  items: object[],
  options: object,
  onProgress: (done: number, total: number) => void,
): Promise<ExportResult> {
  const progress = channel<{ done: number; total: number }>((m) => onProgress(m.done, m.total))
  return invoke<ExportResult>('export_photos', { items, options, progress })
}

export const cancelExport = () => invoke<null>('cancel_export')
export const saveText = (path: string, contents: string) =>
  invoke<null>('save_text', { path, contents })
export const recognize = (path: string) =>
  invoke<RecognitionResult>('recognize', { path, rect: null })
export const accountState = () => invoke<AccountStateResult>('account_state')
export const accountRefresh = () =>
  invoke<{ user: Record<string, unknown>; quota: Record<string, unknown> }>('account_refresh')
export const accountQrCreate = () =>
  invoke<{ qr?: string; qr_error?: string; ticket?: string; expires_in?: number }>(
    'account_qr_create',
  )
export const accountQrPoll = (ticket: string) =>
  invoke<{ status: string; user?: Record<string, unknown> }>('account_qr_poll', { ticket })
export const accountLogout = () => invoke<null>('account_logout')
export const updateCheck = () => invoke<UpdateInfo | null>('update_check')

export function updateDownload(onProgress: (p: DownloadProgress) => void): Promise<null> {
  return invoke<null>('update_download', { onProgress: channel<DownloadProgress>(onProgress) })
}

export const updateApply = () => invoke<null>('update_apply')

/** The program restarts and never answers, so the call is not awaited. */
export function updateRestart(): void {
  invoke('update_restart').catch(() => {})
}
