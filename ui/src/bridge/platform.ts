// Native dialogs, the file-manager reveal, links, the version and events: the
// shell's own operations besides the program's commands. Their names and
// argument shapes are agreed with src/shell/ and live only in this file.
import { channel, invoke } from './ipc'
import { saveText } from './commands'

export const PLATFORM_COMMANDS = {
  version: 'plugin:app|version',
  listen: 'plugin:event|listen',
  unlisten: 'plugin:event|unlisten',
  open: 'plugin:dialog|open',
  save: 'plugin:dialog|save',
  message: 'plugin:dialog|message',
  reveal: 'plugin:opener|reveal_item_in_dir',
  openUrl: 'plugin:opener|open_url',
} as const

export const DEFAULT_PICK_TITLE = '选择照片文件夹'

/** A folder chosen in the native open dialog, or null when cancelled. */
export async function pickFolder(title: string = DEFAULT_PICK_TITLE): Promise<string | null> {
  const chosen = await invoke<unknown>(PLATFORM_COMMANDS.open, {
    options: { directory: true, multiple: false, title },
  })
  return typeof chosen === 'string' ? chosen : null
}

/** Asks a yes/no question in a native warning dialog; true means yes. */
export async function confirmWarning(message: string, title: string): Promise<boolean> {
  const answer = await invoke<unknown>(PLATFORM_COMMANDS.message, {
    message,
    title,
    kind: 'warning',
    buttons: 'YesNo',
  })
  return answer === true || answer === 'Yes' || answer === 'yes'
}

export interface FileFilter {
  name: string
  extensions: string[]
}

/**
 * Asks where to save a text file and writes it there. The chosen path is the
 * result; a cancelled dialog gives null; a failed write rejects.
 */
export async function saveTextFile(
  suggestedName: string,
  contents: string,
  filter: FileFilter,
): Promise<string | null> {
  const chosen = await invoke<unknown>(PLATFORM_COMMANDS.save, {
    options: { defaultPath: suggestedName, filters: [filter] },
  })
  if (typeof chosen !== 'string' || chosen === '') return null
  await saveText(chosen, contents)
  return chosen
}

/** Shows the one path selected in the desktop's file manager. */
export async function revealInFileManager(path: string): Promise<void> {
  await invoke(PLATFORM_COMMANDS.reveal, { paths: [path] })
}

/** Opens an http, https, mailto or tel address in the desktop's handler. */
export async function openUrl(url: string): Promise<void> {
  await invoke(PLATFORM_COMMANDS.openUrl, { url })
}

export function appVersion(): Promise<string> {
  return invoke<string>(PLATFORM_COMMANDS.version)
}

/**
 * Listens to a back-end event (such as "account-quota"); the handler receives
 * the payload. Resolves to a function that stops listening.
 */
export async function listen<P>(event: string, handler: (payload: P) => void): Promise<() => void> {
  const ch = channel<unknown>((message) => {
    const m = message as { event?: string; payload?: P } | null
    handler(m && typeof m === 'object' && 'payload' in m ? (m.payload as P) : (message as P))
  })
  const id = await invoke<unknown>(PLATFORM_COMMANDS.listen, { event, target: { kind: 'Any' }, handler: ch })
  return () => {
    invoke(PLATFORM_COMMANDS.unlisten, { event, eventId: id }).catch(() => {})
  }
}

declare global {
  interface Window {
    /** Called by the shell before the window closes; the close waits for the promise. */
    __TARNFELD_BEFORE_CLOSE__?: () => Promise<void>
  }
}

/** Registers what must run before the window closes (saving the waiting marks). */
export function onBeforeClose(run: () => Promise<void>): void {
  window.__TARNFELD_BEFORE_CLOSE__ = run
  window.addEventListener('pagehide', () => void run())
}
