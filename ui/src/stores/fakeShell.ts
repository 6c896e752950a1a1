// A recording stand-in for the desktop shell, for the stores' tests: every
// call is recorded, and each command answers from a table of handlers.
export interface RecordedCall {
  name: string
  args: Record<string, unknown>
}

export type Handler = (args: Record<string, unknown>) => unknown

export function installFakeShell(handlers: Record<string, Handler> = {}) {
  const calls: RecordedCall[] = []
  const defaults: Record<string, Handler> = {
    library: () => ({ folders: [], photos: [], states: [] }),
    initial_folder: () => null,
    save_states: () => null,
    sync_xmp: () => ({ written: 0, removed: 0, offline: 0, failed: 0, error: null }),
    'plugin:dialog|message': () => true,
  }
  const table = { ...defaults, ...handlers }
  window.__TARNFELD_IPC__ = {
    invoke: async (name, args = {}) => {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)) })
      const h = table[name]
      if (!h) throw `Command ${name} not found`
      return h(args)
    },
    channel: (onMessage) => ({ onMessage }),
  }
  return {
    calls,
    named: (name: string) => calls.filter((c) => c.name === name),
    set: (name: string, h: Handler) => {
      table[name] = h
    },
  }
}
