import { afterEach, describe, expect, it } from 'vitest'
import * as commands from './commands'
import { confirmWarning, pickFolder, saveTextFile } from './platform'

type Call = { name: string; args: Record<string, unknown> }

function fakeShell(answer: (name: string) => unknown = () => null) {
  const calls: Call[] = []
  window.__TARNFELD_IPC__ = {
    invoke: async (name, args) => {
      calls.push({ name, args: args ?? {} })
      const a = answer(name)
      if (a instanceof Error) throw a.message
      return a
    },
    channel: (onMessage) => ({ channel: onMessage }),
  }
  return calls
}

afterEach(() => {
  delete window.__TARNFELD_IPC__
})

describe('command wrappers', () => {
  it.each([
    [() => commands.library(), 'library', {}],
    [() => commands.addFolder('/p'), 'add_folder', { path: '/p' }],
    [() => commands.removeFolder('/p'), 'remove_folder', { path: '/p' }],
    [() => commands.rescanFolder('/p'), 'rescan_folder', { path: '/p' }],
    [() => commands.relocateFolder('/a', '/b'), 'relocate_folder', { old: '/a', new: '/b' }],
    [() => commands.initialFolder(), 'initial_folder', {}],
    [() => commands.sharpness('/p', null), 'sharpness', { path: '/p', subject: null }],
    [() => commands.syncXmp([], true, false), 'sync_xmp', { items: [], full: true, force: false }],
    [() => commands.trashPhotos(['/p']), 'trash_photos', { paths: ['/p'] }],
    [() => commands.movePhotos([{ from: '/a', to: '/b' }]), 'move_photos', { moves: [{ from: '/a', to: '/b' }] }],
    [() => commands.cancelExport(), 'cancel_export', {}],
    [() => commands.saveText('/t.csv', 'x'), 'save_text', { path: '/t.csv', contents: 'x' }],
    [() => commands.recognize('/p'), 'recognize', { path: '/p', rect: null }],
    [() => commands.accountState(), 'account_state', {}],
    [() => commands.accountRefresh(), 'account_refresh', {}],
    [() => commands.accountQrCreate(), 'account_qr_create', {}],
    [() => commands.accountQrPoll('t1'), 'account_qr_poll', { ticket: 't1' }],
    [() => commands.accountLogout(), 'account_logout', {}],
    [() => commands.updateCheck(), 'update_check', {}],
    [() => commands.updateApply(), 'update_apply', {}],
  ])('sends %#: %s with exactly its keys', async (call, name, args) => {
    const calls = fakeShell()
    await call()
    expect(calls).toEqual([{ name, args }])
  })

  it('never sends save_states with an empty list', async () => {
    const calls = fakeShell()
    await commands.saveStates([])
    expect(calls).toEqual([])
    const state = { path: '/p', rating: 3, flag: null, favorite: false, identification: null, sharpness: null }
    await commands.saveStates([state])
    expect(calls).toEqual([{ name: 'save_states', args: { states: [state] } }])
  })

  it('hands export progress to the callback as (done, total)', async () => {
    const calls = fakeShell()
    const seen: number[][] = []
    await commands.exportPhotos([], {}, (d, t) => seen.push([d, t]))
    const progress = calls[0].args.progress as { channel: (m: unknown) => void }
    progress.channel({ done: 1, total: 3 })
    expect(Object.keys(calls[0].args)).toEqual(['items', 'options', 'progress'])
    expect(seen).toEqual([[1, 3]])
  })

  it('rejects with the failure value unchanged', async () => {
    fakeShell(() => new Error('数据库出错：磁盘满了'))
    await expect(commands.library()).rejects.toBe('数据库出错：磁盘满了')
  })
})

describe('dialog wrappers', () => {
  it.each([
    ['/photos', '/photos'],
    [null, null],
    [['/a'], null],
  ])('pickFolder answers %j as %j', async (answer, want) => {
    fakeShell(() => answer)
    expect(await pickFolder()).toBe(want)
  })

  it.each([
    [true, true],
    ['Yes', true],
    [false, false],
    ['No', false],
  ])('confirmWarning answers %j as %s', async (answer, want) => {
    fakeShell(() => answer)
    expect(await confirmWarning('把它移走？', '移到回收站')).toBe(want)
  })

  it('saves the text only when a path is chosen', async () => {
    let calls = fakeShell((n) => (n === 'plugin:dialog|save' ? null : undefined))
    expect(await saveTextFile('名录.csv', 'a,b', { name: 'CSV', extensions: ['csv'] })).toBeNull()
    expect(calls.map((c) => c.name)).toEqual(['plugin:dialog|save'])
    calls = fakeShell((n) => (n === 'plugin:dialog|save' ? '/home/u/名录.csv' : null))
    expect(await saveTextFile('名录.csv', 'a,b', { name: 'CSV', extensions: ['csv'] })).toBe('/home/u/名录.csv')
    expect(calls[1]).toEqual({ name: 'save_text', args: { path: '/home/u/名录.csv', contents: 'a,b' } })
  })
})
