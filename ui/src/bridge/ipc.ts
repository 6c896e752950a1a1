// The one place that talks to the desktop shell. The shell injects
// window.__TARNFELD_IPC__ before the page's script runs; every command, dialog
// and event of the page goes through the two functions it offers.

/** A value the shell accepts as a channel argument; messages arrive at its handler. */
export type ChannelValue = unknown

export interface TarnfeldIpc {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>
  channel(onMessage: (message: unknown) => void): ChannelValue
}

declare global {
  interface Window {
    __TARNFELD_IPC__?: TarnfeldIpc
  }
}

/** The text a call fails with when the page runs outside the application. */
export const NO_SHELL = '页面没有在岚渡集程序里运行，连不上后台'

function ipc(): TarnfeldIpc | undefined {
  return typeof window === 'undefined' ? undefined : window.__TARNFELD_IPC__
}

/** Whether the shell's bridge is present (false in a plain browser or a test). */
export function hasShell(): boolean {
  return ipc() !== undefined
}

/**
 * Sends one command. The promise rejects with the command's own failure value
 * unchanged (a Chinese text, or a service error object); nothing is caught here.
 */
export function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = ipc()
  if (!bridge) return Promise.reject(NO_SHELL)
  return bridge.invoke(name, args ?? {}) as Promise<T>
}

/** Makes a channel argument whose messages are handed to `onMessage`. */
export function channel<M>(onMessage: (message: M) => void): ChannelValue {
  const bridge = ipc()
  if (!bridge) return null
  return bridge.channel((m) => onMessage(m as M))
}
