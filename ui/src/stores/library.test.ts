import { describe, expect, it, vi } from 'vitest'
import { computed, watch } from 'vue'
import type { Photo, PhotoState } from '../bridge/types'
import { groupBursts, rankBursts } from '../lib/bursts'
import { visiblePhotos } from '../lib/filters'
import { libraryStats } from '../lib/stats'
import { installFakeShell } from './fakeShell'
import { useLibrary } from './library'
import { SAVE_RETRY_MS } from './marksState'
import { ERROR_NOTICE_MS } from './viewState'
import { freshLibraryPerTest, loadLibrary } from './testLibrary'

const photo = (folder: string, name: string, takenAt = `2026-05-01 10:00:${name.slice(0, 2)}`): Photo => ({
  path: `${folder}/${name}`,
  fileName: name,
  folder,
  formats: ['JPG'],
  sizeBytes: 100,
  modifiedMs: 1,
  takenAt,
  model: name, // distinct models keep these photos out of bursts
})

/** Every notice as it is told, in order, as [type, text]. */
function noticesTold(store: ReturnType<typeof useLibrary>): [string, string][] {
  const told: [string, string][] = []
  const seen = new Set<number>()
  watch(
    () => store.toasts.map((t) => t.id),
    () => {
      for (const t of store.toasts) if (!seen.has(t.id)) (seen.add(t.id), told.push([t.type, t.text]))
    },
    { flush: 'sync' },
  )
  return told
}

const names = (n: number) => Array.from({ length: n }, (_, i) => `${String(i).padStart(2, '0')}.jpg`)

const loaded = loadLibrary

freshLibraryPerTest()

describe('saving marks', () => {
  it('sends one save_states with every selected photo 80 ms after the key', async () => {
    const { shell, store } = await loaded(names(50).map((n) => photo('/lib', n)))
    store.selectAll()
    store.rate(3)
    await vi.advanceTimersByTimeAsync(79)
    expect(shell.named('save_states')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    const saves = shell.named('save_states')
    expect(saves).toHaveLength(1)
    const states = saves[0].args.states as PhotoState[]
    expect(states).toHaveLength(50)
    expect(states[0]).toEqual({ path: '/lib/00.jpg', rating: 3, flag: null, favorite: false, identification: null, sharpness: null })
  })

  it.each([
    ['3 then 4', (s: ReturnType<typeof useLibrary>) => (s.rate(3), s.rate(4)), { rating: 4 }],
    ['3 then 0', (s: ReturnType<typeof useLibrary>) => (s.rate(3), s.rate(0)), { rating: 0 }],
    ['pick', (s: ReturnType<typeof useLibrary>) => s.setFlag('pick'), { flag: 'pick' }],
    ['reject then unflag', (s: ReturnType<typeof useLibrary>) => (s.setFlag('reject'), s.setFlag(null)), { flag: null }],
    ['favourite', (s: ReturnType<typeof useLibrary>) => s.toggleFavorite(), { favorite: true }],
  ])('%s within the window sends one save with the last value', async (_n, act, want) => {
    const { shell, store } = await loaded([photo('/lib', '01.jpg')])
    store.select('/lib/01.jpg')
    act(store)
    await vi.advanceTimersByTimeAsync(100)
    const saves = shell.named('save_states')
    expect(saves).toHaveLength(1)
    expect((saves[0].args.states as PhotoState[])[0]).toMatchObject(want)
  })

  it('makes every photo a favourite when only some are', async () => {
    const { store } = await loaded([photo('/lib', '01.jpg'), photo('/lib', '02.jpg')], [
      { path: '/lib/01.jpg', rating: 0, flag: null, favorite: true, identification: null, sharpness: null },
    ])
    store.selectAll()
    store.toggleFavorite()
    expect([...store.favorites].sort()).toEqual(['/lib/01.jpg', '/lib/02.jpg'])
    store.toggleFavorite()
    expect(store.favorites.size).toBe(0)
  })

  it('reports a failing save, anew for new marks but with one notice, and retries its paths with the next save', async () => {
    const { shell, store } = await loaded([photo('/lib', '01.jpg'), photo('/lib', '02.jpg')])
    shell.set('save_states', () => {
      throw '数据库出错：disk I/O error'
    })
    const told = noticesTold(store)
    store.rate(2, ['/lib/01.jpg'])
    await vi.advanceTimersByTimeAsync(100)
    expect(store.error).toBe('保存失败，刚才的标记可能没有存下来：数据库出错：disk I/O error')
    store.rate(4, ['/lib/02.jpg'])
    await vi.advanceTimersByTimeAsync(100)
    expect(told.filter(([type]) => type === 'error')).toHaveLength(2)
    expect(store.toasts.filter((t) => t.type === 'error')).toHaveLength(1)
    shell.set('save_states', () => null)
    store.rate(5, ['/lib/02.jpg'])
    await vi.advanceTimersByTimeAsync(100)
    const last = shell.named('save_states').at(-1)!.args.states as PhotoState[]
    expect(last.map((s) => [s.path, s.rating]).sort()).toEqual([['/lib/01.jpg', 2], ['/lib/02.jpg', 5]])
  })

  it('tries marks that could not be saved again on their own and when the window gains focus, until they land', async () => {
    const { shell, store } = await loaded([photo('/lib', '01.jpg'), photo('/lib', '02.jpg')])
    let full = true
    shell.set('save_states', () => {
      if (full) throw '数据库出错：database or disk is full'
    })
    store.rate(3, ['/lib/01.jpg', '/lib/02.jpg'])
    await vi.advanceTimersByTimeAsync(100)
    expect(shell.named('save_states')).toHaveLength(1)
    expect(store.error).toBe('保存失败，刚才的标记可能没有存下来：数据库出错：database or disk is full')
    store.error = null
    // A few seconds apart, without a key press, and reported only the once.
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS)
    expect(shell.named('save_states')).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS)
    expect(shell.named('save_states')).toHaveLength(3)
    expect(store.error).toBeNull()
    // Focus tries at once; once the disk has room the marks land and the retries stop.
    full = false
    store.retrySaves()
    await vi.advanceTimersByTimeAsync(0)
    const saves = shell.named('save_states')
    expect(saves).toHaveLength(4)
    expect((saves[3].args.states as PhotoState[]).map((s) => [s.path, s.rating]).sort()).toEqual([['/lib/01.jpg', 3], ['/lib/02.jpg', 3]])
    expect(store.toasts.at(-1)).toMatchObject({ text: '之前没存下来的标记已经保存好了', type: 'success' })
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_MS * 3)
    store.retrySaves()
    await vi.advanceTimersByTimeAsync(0)
    expect(shell.named('save_states')).toHaveLength(4)
  })

  it('tells a failure that follows a landed save again, and the landing after it', async () => {
    const { shell, store } = await loaded([photo('/lib', '01.jpg'), photo('/lib', '02.jpg')])
    let locked = true
    shell.set('save_states', () => {
      if (locked) throw '数据库出错：图库正被另一个程序占用'
    })
    const told = noticesTold(store)
    store.rate(4, ['/lib/01.jpg'])
    await vi.advanceTimersByTimeAsync(100)
    locked = false
    store.retrySaves()
    await vi.advanceTimersByTimeAsync(0)
    locked = true
    store.rate(3, ['/lib/02.jpg'])
    await vi.advanceTimersByTimeAsync(100)
    locked = false
    store.retrySaves()
    await vi.advanceTimersByTimeAsync(0)
    // Another program holds the library: told cause first, with the retry.
    const failed = '图库正被另一个程序占用，刚才的标记还没存下来，会自动再存'
    const landed = '之前没存下来的标记已经保存好了'
    expect(told).toEqual([
      ['error', failed],
      ['success', landed],
      ['error', failed],
      ['success', landed],
    ])
  })

  it('tells no retry while a save keeps failing, but each failed save of new marks', async () => {
    const { shell, store } = await loaded([photo('/lib', '01.jpg'), photo('/lib', '02.jpg')])
    shell.set('save_states', () => {
      throw '数据库出错：图库正被另一个程序占用'
    })
    const told = noticesTold(store)
    const errorsTold = () => told.filter(([type]) => type === 'error').length
    store.rate(4, ['/lib/01.jpg'])
    await vi.advanceTimersByTimeAsync(100)
    expect(errorsTold()).toBe(1)
    // The retries fail again and again, on their own and on focus.
    await vi.advanceTimersByTimeAsync(ERROR_NOTICE_MS + SAVE_RETRY_MS * 2)
    store.retrySaves()
    await vi.advanceTimersByTimeAsync(0)
    expect(shell.named('save_states').length).toBeGreaterThan(3)
    expect(errorsTold()).toBe(1)
    store.setFlag('pick', ['/lib/02.jpg'])
    await vi.advanceTimersByTimeAsync(100)
    expect(errorsTold()).toBe(2)
  })

  it('never sends a save while another is in flight', async () => {
    const { shell, store } = await loaded([photo('/lib', '01.jpg')])
    let release: () => void = () => {}
    let inFlight = 0
    let overlapped = false
    shell.set('save_states', () => {
      inFlight++
      if (inFlight > 1) overlapped = true
      return new Promise<null>((resolve) => {
        release = () => {
          inFlight--
          resolve(null)
        }
      })
    })
    store.rate(1, ['/lib/01.jpg'])
    await vi.advanceTimersByTimeAsync(100)
    store.rate(2, ['/lib/01.jpg'])
    const second = store.flush()
    await vi.advanceTimersByTimeAsync(100)
    expect(shell.named('save_states')).toHaveLength(1)
    release()
    await vi.advanceTimersByTimeAsync(0)
    release()
    await second
    expect(overlapped).toBe(false)
    const saves = shell.named('save_states').map((c) => (c.args.states as PhotoState[])[0].rating)
    expect(saves).toEqual([1, 2])
  })
})

describe('XMP sidecars', () => {
  const marked: PhotoState[] = [
    { path: '/lib/01.jpg', rating: 3, flag: null, favorite: false, identification: null, sharpness: null },
  ]

  it('syncs nothing while XMP writing is off', async () => {
    const { shell, store } = await loaded([photo('/lib', '01.jpg')], marked)
    store.rate(4, ['/lib/01.jpg'])
    await vi.advanceTimersByTimeAsync(200)
    expect(shell.named('sync_xmp')).toHaveLength(0)
  })

  it('writes every marked photo when turned on, shows the summary, then syncs each save', async () => {
    const { shell, store } = await loaded([photo('/lib', '01.jpg'), photo('/lib', '02.jpg')], marked)
    shell.set('sync_xmp', () => ({ written: 1, removed: 0, offline: 0, failed: 0, error: null }))
    await store.setWriteXmp(true)
    const full = shell.named('sync_xmp')[0].args
    expect(full.full).toBe(true)
    expect(full.items).toEqual([{ path: '/lib/01.jpg', rating: 3, flag: null, favorite: false, species: null }])
    expect(store.toasts.map((t) => t.text)).toContain('写了 1 个 XMP 文件')
    expect(JSON.parse(localStorage.getItem('tarn-feld:ui-prefs')!).writeXmp).toBe(true)
    store.setFlag('pick', ['/lib/02.jpg'])
    await vi.advanceTimersByTimeAsync(100)
    const partial = shell.named('sync_xmp')[1].args
    expect(partial).toMatchObject({ full: false, force: false })
    expect(partial.items).toEqual([{ path: '/lib/02.jpg', rating: 0, flag: 'pick', favorite: false, species: null }])
  })
})

describe('selection', () => {
  const setup = () => loaded(names(10).map((n) => photo('/lib', n)))

  it.each([
    ['a range between anchor and click', [['02.jpg', {}], ['05.jpg', { range: true }]], ['02.jpg', '03.jpg', '04.jpg', '05.jpg'], '05.jpg'],
    ['a backwards range', [['05.jpg', {}], ['03.jpg', { range: true }]], ['03.jpg', '04.jpg', '05.jpg'], '03.jpg'],
    ['a toggle adds', [['02.jpg', {}], ['07.jpg', { toggle: true }]], ['02.jpg', '07.jpg'], '07.jpg'],
    ['a toggle removes', [['02.jpg', {}], ['02.jpg', { toggle: true }]], [], '02.jpg'],
    ['a range without an anchor', [['04.jpg', { range: true }]], ['04.jpg'], '04.jpg'],
  ])('%s', async (_n, clicks, want, focus) => {
    const { store } = await setup()
    for (const [name, opts] of clicks as [string, object][]) store.select(`/lib/${name}`, opts)
    expect([...store.selected].map((p) => p.slice(5)).sort()).toEqual(want)
    expect(store.focus).toBe(`/lib/${focus}`)
  })

  // 02..05 selected by a click on 02 and a shift-click on 05; then the menu
  // is opened on a photo, and Shift+ArrowRight extends from the anchor.
  it.each([
    ['inside the selection: it stays, the photo becomes current', '03.jpg', ['02.jpg', '03.jpg', '04.jpg', '05.jpg'], ['02.jpg', '03.jpg', '04.jpg']],
    ['outside it: the photo alone, as a plain click', '08.jpg', ['08.jpg'], ['08.jpg', '09.jpg']],
  ])('a menu opened %s', async (_n, on, want, extended) => {
    const { store } = await setup()
    store.select('/lib/02.jpg')
    store.select('/lib/05.jpg', { range: true })
    store.selectForMenu(`/lib/${on}`)
    expect([...store.selected].map((p) => p.slice(5)).sort()).toEqual(want)
    expect(store.focus).toBe(`/lib/${on}`)
    store.moveFocus(1, true)
    expect([...store.selected].map((p) => p.slice(5)).sort()).toEqual(extended)
  })

  it('selects only the clicked photo when the anchor is outside the view', async () => {
    const { store } = await setup()
    store.select('/lib/01.jpg')
    store.query = '05'
    store.select('/lib/05.jpg', { range: true })
    expect([...store.selected]).toEqual(['/lib/05.jpg'])
  })

  it.each([
    [null, 1, '00.jpg'],
    ['03.jpg', 1, '04.jpg'],
    ['03.jpg', -5, '00.jpg'],
    ['08.jpg', 5, '09.jpg'],
  ])('moveFocus from %s by %d lands on %s', async (from, delta, want) => {
    const { store } = await setup()
    if (from) store.select(`/lib/${from}`)
    store.moveFocus(delta)
    expect(store.focus).toBe(`/lib/${want}`)
  })

  it('inverts within the view and drops a focus that is no longer selected', async () => {
    const { store } = await setup()
    store.select('/lib/00.jpg')
    store.invertSelection()
    expect(store.selected.size).toBe(9)
    expect(store.focus).toBeNull()
  })

  it('compares the first four of six selected and says so', async () => {
    const { store } = await setup()
    for (const n of names(6)) store.select(`/lib/${n}`, { toggle: true })
    store.openCompare()
    expect(store.compare.paths).toEqual(names(4).map((n) => `/lib/${n}`))
    expect(store.toasts.at(-1)!.text).toBe('最多同时对比 4 张，这次对比的是选中的前 4 张')
  })
})

describe('folders', () => {
  it('still offers the launch folder when the library cannot be read', async () => {
    const shell = installFakeShell({
      library: () => {
        throw '数据库出错：坏了'
      },
      initial_folder: () => '/launch/',
      add_folder: () => ({ root: '/launch', covered: false, merged: [], photos: [photo('/launch', '01.jpg')], states: [] }),
      rescan_folder: () => ({ missing: false, changed: false, photos: null, states: [] }),
    })
    const store = useLibrary()
    await store.restore()
    expect(shell.named('add_folder')[0].args).toEqual({ path: '/launch' })
    expect(store.folders).toEqual([{ path: '/launch', missing: false }])
    expect(store.filterKey).toBe('folder:/launch')
    expect(store.ready).toBe(true)
  })

  it('opens the covering folder filtered to an added sub-folder', async () => {
    const { store } = await loaded([photo('/lib', '01.jpg')], [], {
      add_folder: () => ({ root: '/lib', covered: true, merged: [], photos: [photo('/lib', '01.jpg'), photo('/lib/sub', '02.jpg')], states: [] }),
    })
    await store.addFolderPath('/lib/sub/')
    expect(store.filterKey).toBe('folder:/lib/sub')
    expect(store.toasts.at(-1)!.text).toBe('"sub"已经在图库的"lib"里了，已为你打开')
  })

  it('tells once which photo files were left out for their names, and again when that changes', async () => {
    const left = ['/lib/caf\uFFFD.jpg', '/lib/d\uFFFDr/a.jpg', '/lib/d\uFFFDr/b.jpg', '/lib/d\uFFFDr/c.jpg']
    let leftOut: string[] = []
    const { store } = await loaded([photo('/lib', '01.jpg')], [], {
      add_folder: () => ({ root: '/lib', covered: false, merged: [], photos: [photo('/lib', '01.jpg')], states: [], leftOut }),
      rescan_folder: () => ({ missing: false, changed: false, photos: null, states: [], leftOut }),
    })
    const notices = () => store.toasts.map((t) => t.text).filter((t) => t.includes('无法识别'))
    leftOut = left
    await store.addFolderPath('/lib')
    expect(notices()).toEqual([
      '"lib"里有 4 张照片的文件名含有无法识别的字符，没有收进图库："caf\uFFFD.jpg"、"a.jpg"、"b.jpg" 等。改个名字后就会收进来',
    ])
    await store.checkFolders()
    expect(notices()).toHaveLength(1)
    leftOut = left.slice(0, 1)
    await store.checkFolders()
    expect(notices().at(-1)).toBe('"lib"里有 1 张照片的文件名含有无法识别的字符，没有收进图库："caf\uFFFD.jpg"。改个名字后就会收进来')
  })

  it('keeps a wait on its folder and does not tell the start\'s news again when checks meet it again', async () => {
    installFakeShell({
      library: () => ({
        folders: [
          { path: '/lib', missing: false },
          { path: '/card', missing: true, waiting: 1234 },
        ],
        photos: [photo('/lib', '01.jpg')],
        states: [],
        waiting: [{ folder: '/card/DCIM', photos: 1234 }],
        unsettled: ['上次没移动完的"/lib/a.jpg"这次也没能收尾：磁盘已满 (os error 28)。磁盘满了，腾出空间后重新打开岚渡集，或者在文件夹列表里检查一次，就会再试'],
        told: ['上次往"/lib"移动照片时中断了：3 张已经移过去，2 张留在原来的文件夹'],
      }),
      rescan_folder: (a) => ({
        missing: a.path === '/card',
        changed: false,
        photos: null,
        states: [],
        // The same words again, as a back end that tells them anew would send.
        journal: {
          waiting: [{ folder: '/card/DCIM', photos: 1234 }],
          unsettled: ['上次没移动完的"/lib/a.jpg"这次也没能收尾：磁盘已满 (os error 28)。磁盘满了，腾出空间后重新打开岚渡集，或者在文件夹列表里检查一次，就会再试'],
        },
      }),
    })
    const store = useLibrary()
    await store.restore()
    await vi.runAllTimersAsync()
    const told = noticesTold(store)
    await store.checkFolders()
    expect(told).toEqual([])
    expect(store.toasts.map((t) => [t.type, t.text])).toEqual([])
    expect(store.folders).toEqual([
      { path: '/lib', missing: false },
      { path: '/card', missing: true, waiting: 1234 },
    ])
    expect(store.folderTree.map((n) => n.waiting)).toEqual([0, 1234])
  })

  it('tells the start\'s news with the words of the back end', async () => {
    installFakeShell({
      library: () => ({
        folders: [{ path: '/lib', missing: false }],
        photos: [],
        states: [],
        waiting: [{ folder: '/card/DCIM', photos: 1234 }],
        unsettled: ['没能收尾', '也没能收尾'],
        told: ['留在原来的文件夹'],
      }),
    })
    const store = useLibrary()
    await store.restore()
    expect(store.toasts.map((t) => [t.type, t.text])).toEqual([
      [
        'info',
        '有 1,234 张照片上次没移动（或改名、删除）完，在等文件夹"/card/DCIM"：接上它所在的硬盘，岚渡集检查文件夹时就会接着做完；如果文件夹换了位置，在文件夹列表里点「更改位置」；不再需要它，就点「移出图库」：照片文件不会动，没做完的要等它加回图库时再接着做完',
      ],
      ['info', '留在原来的文件夹'],
      // Texts of one kind share a notice, a paragraph each.
      ['error', '没能收尾\n也没能收尾'],
    ])
  })

  // A move from the card to /disk was cut short; the card is away. Each folder
  // command can settle it: the photos arrive in /disk, which is not the
  // folder the command was about (or the card itself, which has no listing
  // while it is away).
  const arrived = '上次往"/disk"移动照片时中断了，2 张都已经移过去'
  const settled = { waiting: [], told: [arrived] }
  const disk = [photo('/disk', '01.jpg'), photo('/card', '02.jpg'), photo('/card', '03.jpg')]
  const afterSettling = [photo('/disk', '01.jpg'), photo('/disk', '02.jpg'), photo('/disk', '03.jpg')]
  it.each([
    ['adding a folder', (s: ReturnType<typeof useLibrary>) => s.addFolderPath('/new')],
    ['relocating a folder', (s: ReturnType<typeof useLibrary>) => s.relocateFolder('/card')],
    ['a folder check', (s: ReturnType<typeof useLibrary>) => s.checkFolders()],
    ['removing a folder', (s: ReturnType<typeof useLibrary>) => s.removeFolder('/new')],
  ])('after %s that settled moves cut short, the wait goes, the outcome is told once and the library listed again', async (_what, act) => {
    let listing = { photos: disk, folders: [{ path: '/disk', missing: false }, { path: '/card', missing: true, waiting: 2 }, { path: '/new', missing: false }] }
    const registration = (root: string) => ({ root, covered: false, merged: [], photos: [], states: [], moved: 0, lost: 0, journal: settled })
    // The check of the start finds nothing to settle yet.
    let news: typeof settled | undefined
    const { shell, store } = await loaded([], [], {
      library: () => ({ ...listing, states: [] }),
      'plugin:dialog|open': () => '/card2',
      add_folder: (a) => registration(a.path as string),
      relocate_folder: (a) => registration(a.new as string),
      rescan_folder: (a) => ({ missing: a.path === '/card', changed: false, photos: null, states: [], journal: a.path === '/disk' ? news : undefined }),
      remove_folder: () => ({ journal: settled }),
    })
    expect(store.folderTree.find((n) => n.path === '/card')?.waiting).toBe(2)
    listing = { photos: afterSettling, folders: listing.folders.map(({ path, missing }) => ({ path, missing })) }
    news = settled
    const told = noticesTold(store)
    await act(store)
    await vi.runAllTimersAsync()
    expect(told.filter(([, text]) => text === arrived)).toEqual([['info', arrived]])
    expect(store.folders.filter((f) => f.waiting)).toEqual([])
    expect(shell.named('library')).toHaveLength(1)
    expect(store.photos.map((p) => p.path)).toEqual(afterSettling.map((p) => p.path))
    // The same news again changes nothing and lists nothing again.
    await store.checkFolders()
    expect(told.filter(([, text]) => text === arrived)).toHaveLength(1)
    expect(shell.named('library')).toHaveLength(1)
  })

  it('ignores relocations asked for while a folder dialog is open, and asks again once it has closed', async () => {
    const answers: ((path: string | null) => void)[] = []
    const { shell, store } = await loaded([photo('/lib', '01.jpg')], [], {
      'plugin:dialog|open': () => new Promise((r) => answers.push(r)),
      relocate_folder: (a) => ({ root: a.new, covered: false, merged: [], photos: [], states: [], moved: 0, lost: 0 }),
    })
    store.folders = [...store.folders, { path: '/other', missing: false }]
    const asked = Promise.all([store.relocateFolder('/lib'), store.relocateFolder('/lib'), store.relocateFolder('/other')])
    await vi.advanceTimersByTimeAsync(0)
    expect(shell.named('plugin:dialog|open')).toHaveLength(1)
    answers[0]('/lib-moved')
    await asked
    await vi.runAllTimersAsync()
    expect(shell.named('relocate_folder').map((c) => c.args)).toEqual([{ old: '/lib', new: '/lib-moved' }])
    expect(shell.named('plugin:dialog|open')).toHaveLength(1)
    const again = store.relocateFolder('/other')
    await vi.advanceTimersByTimeAsync(0)
    expect(shell.named('plugin:dialog|open')).toHaveLength(2)
    answers[1](null)
    await again
    expect(store.folders.map((f) => f.path).sort()).toEqual(['/lib-moved', '/other'])
  })

  it('saves waiting marks before the back end touches the folder', async () => {
    const { shell, store } = await loaded([photo('/lib', '01.jpg')], [], { remove_folder: () => null })
    store.rate(5, ['/lib/01.jpg'])
    store.setFilter('folder:/lib')
    await store.removeFolder('/lib')
    expect(shell.calls.map((c) => c.name)).toEqual(['save_states', 'remove_folder'])
    expect(store.filterKey).toBe('all')
    expect(store.photos).toHaveLength(0)
  })
})

describe('trash and move', () => {
  it('moves the focus to the next visible photo and keeps the viewer open', async () => {
    const { shell, store } = await loaded(names(3).map((n) => photo('/lib', n)), [], {
      trash_photos: (a: Record<string, unknown>) => ({ photos: a.paths, files: 2, failed: 0, error: null, kept: [] }),
    })
    store.openViewer('/lib/01.jpg')
    await store.trashSelected()
    expect(shell.named('plugin:dialog|message')[0].args.message).toContain('把"01.jpg"移到回收站？')
    expect(store.focus).toBe('/lib/02.jpg')
    expect(store.viewerOpen).toBe(true)
    expect(store.toasts.at(-1)!.text).toBe('已把 1 张照片移到回收站（共 2 个文件）')
  })

  it.each([
    ['the focused photo stayed', '/lib/00.jpg', ['/lib/01.jpg']],
    ['the focused photo went', '/lib/01.jpg', ['/lib/01.jpg']],
    ['the focused photo went, in the viewer', '/lib/01.jpg', ['/lib/01.jpg'], true],
  ])('after a failed trash keeps the selection on the photos that stayed: %s', async (_, focus, trashed, viewer = false) => {
    const why = 'Error during a `trash` operation: 00.jpg：文件被锁定了'
    const { store } = await loaded(names(4).map((n) => photo('/lib', n)), [], {
      trash_photos: () => ({ photos: trashed, files: 1, failed: 1, error: why, kept: [] }),
    })
    store.select('/lib/00.jpg')
    store.select('/lib/01.jpg', { toggle: true })
    store.select(focus, { toggle: true })
    store.select(focus, { toggle: true })
    if (viewer) store.viewerOpen = true
    await store.trashSelected()
    expect([...store.selected]).toEqual(['/lib/00.jpg'])
    expect(store.focus).toBe('/lib/00.jpg')
    expect(store.viewerOpen).toBe(viewer)
    expect(store.toasts.map((t) => [t.type, t.text])).toEqual([['error', `1 张已移到回收站，1 张没移成，原样留着：${why}`]])
  })

  // A sidecar that could not go held back none of its photos: they leave the
  // grid, and the sidecar is named after the count, with what stayed besides.
  it.each([
    [
      'every photo went',
      ['/lib/00.jpg', '/lib/01.jpg'],
      0,
      null,
      ['error', '已把 2 张照片移到回收站（共 3 个文件），XMP 附属文件"01.jpg.xmp"没能一起移到回收站，留在原处：文件被锁定了'],
    ],
    [
      'another photo stayed',
      ['/lib/01.jpg'],
      1,
      'Error during a `trash` operation: 00.jpg：所在文件夹是只读的',
      [
        'error',
        '1 张已移到回收站，1 张没移成，原样留着：Error during a `trash` operation: 00.jpg：所在文件夹是只读的；XMP 附属文件"01.jpg.xmp"没能一起移到回收站，留在原处：文件被锁定了',
      ],
    ],
  ])('names a sidecar that stayed while its photo went: %s', async (_, gone, failed, error, toast) => {
    const { store } = await loaded(names(3).map((n) => photo('/lib', n)), [], {
      trash_photos: () => ({
        photos: gone,
        files: 3,
        failed,
        error,
        kept: [{ path: '/lib/01.jpg.xmp', why: '文件被锁定了' }],
      }),
    })
    store.select('/lib/00.jpg')
    store.select('/lib/01.jpg', { toggle: true })
    await store.trashSelected()
    expect(store.photos.map((p) => p.path)).toEqual(['/lib/00.jpg', '/lib/01.jpg', '/lib/02.jpg'].filter((p) => !gone.includes(p)))
    expect(store.toasts.map((t) => [t.type, t.text])).toEqual([toast])
  })

  it('calls nothing for photos already in the target folder', async () => {
    const { shell, store } = await loaded([photo('/lib', '01.jpg')])
    store.select('/lib/01.jpg')
    await store.moveSelectedTo('/lib/')
    expect(shell.calls).toEqual([])
    expect(store.toasts.at(-1)!.text).toBe('选中的照片已经在这个文件夹里了')
  })

  it('carries the marks to the new path', async () => {
    const { store } = await loaded([photo('/lib', '01.jpg')], [], {
      move_photos: () => ({ moved: [{ from: '/lib/01.jpg', photo: photo('/lib/sub', '01.jpg') }], failed: [] }),
    })
    store.select('/lib/01.jpg')
    store.rate(4)
    store.setFlag('pick')
    await store.moveSelectedTo('/lib/sub')
    expect(store.ratings.get('/lib/sub/01.jpg')).toBe(4)
    expect(store.flags.get('/lib/sub/01.jpg')).toBe('pick')
    expect([...store.selected]).toEqual(['/lib/sub/01.jpg'])
    expect(store.focus).toBe('/lib/sub/01.jpg')
  })
})

describe('recomputing the view', () => {
  it('does not run a reader of the list again for a change that leaves the list as it was', async () => {
    const { store } = await loaded(names(5).map((n) => photo('/lib', n)))
    let runs = 0
    const shown = computed(() => {
      runs++
      return store.visible.map((p) => p.fileName)
    })
    expect(shown.value).toHaveLength(5)
    store.rate(3, ['/lib/01.jpg'])
    expect(shown.value).toHaveLength(5)
    expect(runs).toBe(1)
    store.setFilter('rating:3')
    expect(shown.value).toEqual(['01.jpg'])
    store.rate(0, ['/lib/01.jpg'])
    expect(shown.value).toEqual([])
    expect(runs).toBe(3)
  })
})

describe('the visible list patched by mark changes', () => {
  type Store = ReturnType<typeof useLibrary>
  // Two bursts (a, b) of one camera a second apart, a lone photo, and two
  // photos of equal sort key in two folders.
  const frame = (folder: string, name: string, second: number) => ({ ...photo(folder, name, `2026-05-01 10:00:0${second}`), model: 'R5' })
  const library = [
    frame('/lib', 'a1.jpg', 0), frame('/lib', 'a2.jpg', 1), frame('/lib', 'a3.jpg', 2),
    { ...photo('/lib', 'solo.jpg', '2026-05-01 10:00:05'), sizeBytes: 7 },
    frame('/lib', 'b1.jpg', 8), frame('/lib', 'b2.jpg', 9),
    photo('/lib/x', 'twin.jpg', '2026-05-01 11:00:00'), photo('/lib/y', 'twin.jpg', '2026-05-01 11:00:00'),
  ]
  const at = (name: string) => library.find((p) => p.path.endsWith(name))!.path
  const [twinX, twinY] = ['/lib/x/twin.jpg', '/lib/y/twin.jpg']
  const scored = (path: string, sharpness: number): PhotoState => ({ path, rating: 0, flag: null, favorite: false, identification: null, sharpness })
  // a2 is the sharpest of its burst, so it is the cover when it passes.
  const states = [scored(at('a1.jpg'), 10), scored(at('a2.jpg'), 50), scored(at('a3.jpg'), 20)]
  const steps: [string, (s: Store) => unknown][] = [
    ['flag the cover of a burst', (s) => s.setFlag('pick', [at('a2.jpg')])],
    ['rate a burst member and the lone photo', (s) => s.rate(3, [at('a3.jpg'), at('solo.jpg')])],
    ['favourite one twin', (s) => s.toggleFavorite([twinY])],
    ['reject both twins', (s) => s.setFlag('reject', [twinX, twinY])],
    ['unflag one twin', (s) => s.setFlag(null, [twinX])],
    ['reject it again beside the other', (s) => s.setFlag('reject', [twinX])],
    ['flag a whole burst', (s) => s.setFlag('pick', [at('b1.jpg'), at('b2.jpg')])],
    ['unflag the cover again', (s) => s.setFlag(null, [at('a2.jpg')])],
    ['rate five at once', (s) => s.rate(5, [at('a1.jpg'), at('a2.jpg'), at('b2.jpg'), twinX, at('solo.jpg')])],
    ['clear a rating', (s) => s.rate(0, [at('a2.jpg')])],
    ['score a member above the cover', (s) => s.storeScore(at('a3.jpg'), 90)],
    ['score a burst that had no scores', (s) => s.storeScore(at('b2.jpg'), 3)],
    ['score a lone photo', (s) => s.storeScore(at('solo.jpg'), 1)],
    ['favourite a burst member', (s) => s.toggleFavorite([at('a1.jpg')])],
    ['load marks of a rescan', (s) => s.mergeStates([{ ...scored(at('b1.jpg'), 5), rating: 2, flag: 'reject' }])],
    ['flag after the maps were replaced', (s) => s.setFlag('reject', [at('a3.jpg'), twinY])],
    ['mark a path outside the library', (s) => s.rate(4, ['/elsewhere/x.jpg'])],
  ]
  const views: [string, Partial<Store>][] = [
    ['unreviewed', { filterKey: 'unreviewed' }],
    ['picks, newest first', { filterKey: 'pick', sortDescending: true }],
    ['unreviewed, bursts collapsed', { filterKey: 'unreviewed', collapseBursts: true }],
    ['unreviewed, collapsed, newest first', { filterKey: 'unreviewed', collapseBursts: true, sortDescending: true }],
    ['favourites at 3 stars and up', { filterKey: 'favorite', minRating: 3 }],
    ['everything, searched for twins', { query: 'TWIN' }],
    ['rating 3', { filterKey: 'rating:3' }],
    ['rejects, newest first', { filterKey: 'reject', sortDescending: true }],
    ['rejects', { filterKey: 'reject' }],
  ]

  it.each(views)('stays equal to a list, ranks and counts built afresh: %s', async (_name, options) => {
    const { store } = await loaded(library, states)
    Object.assign(store, options)
    const afresh = () =>
      visiblePhotos(
        store.photos,
        { filterKey: store.filterKey, minRating: store.minRating, query: store.query, sortDescending: store.sortDescending, collapseBursts: store.collapseBursts },
        { ratings: store.ratings, flags: store.flags, favorites: store.favorites, ids: store.ids, burstInfo: store.burstInfo },
      )
    // The list is patched in place: a reader made before the changes must
    // still be run again for each of them.
    const reader = computed(() => store.visible.map((p) => p.path))
    for (const [name, step] of [['start', () => null] as const, ...steps]) {
      step(store)
      const want = afresh()
      expect(reader.value, name).toEqual(want.map((p) => p.path))
      expect(store.visible.map((p) => p.path), name).toEqual(want.map((p) => p.path))
      expect(store.visibleBytes, name).toBe(want.reduce((n, p) => n + p.sizeBytes!, 0))
      for (const p of store.photos) expect(store.visiblePosition(p.path), `${name}: ${p.path}`).toBe(want.indexOf(p))
      expect(store.burstInfo, name).toEqual(rankBursts(groupBursts(store.photos, store.burstGap), store.sharpness))
      const marks = { ratings: store.ratings, flags: store.flags, favorites: store.favorites, ids: store.ids, burstInfo: store.burstInfo }
      expect(store.stats, name).toEqual(libraryStats(store.photos, marks, store.sharpness))
    }
  })
})

describe('library counts', () => {
  type Store = ReturnType<typeof useLibrary>
  const at = (n: number) => `/lib/0${n}.jpg`
  const state = (path: string, rating: number, flag: PhotoState['flag'], favorite: boolean): PhotoState => ({
    path, rating, flag, favorite, identification: null, sharpness: null,
  })
  // Each step runs on what the steps before it left; the counts must then
  // equal a count over the whole library from scratch.
  const steps: [string, (s: Store) => unknown][] = [
    ['rate two photos', (s) => s.rate(3, [at(1), at(2)])],
    ['rate one again with the same stars', (s) => s.rate(3, [at(1)])],
    ['change a rating', (s) => s.rate(5, [at(2)])],
    ['clear a rating', (s) => s.rate(0, [at(1)])],
    ['name one photo twice in a change', (s) => s.rate(4, [at(3), at(3)])],
    ['rate a path outside the library', (s) => s.rate(2, ['/elsewhere/x.jpg'])],
    ['pick three', (s) => s.setFlag('pick', [at(1), at(2), at(3)])],
    ['reject a pick', (s) => s.setFlag('reject', [at(2)])],
    ['unflag a pick and an unflagged photo', (s) => s.setFlag(null, [at(3), at(4)])],
    ['flag a path outside the library', (s) => s.setFlag('reject', ['/elsewhere/x.jpg'])],
    ['favourite two', (s) => s.toggleFavorite([at(1), at(5)])],
    ['favourite a mix: both become favourites', (s) => s.toggleFavorite([at(1), at(2)])],
    ['unfavourite both', (s) => s.toggleFavorite([at(1), at(2)])],
    ['load marks of a rescan', (s) => s.mergeStates([state(at(6), 1, 'pick', true), state(at(2), 2, null, false)])],
    ['rate after the maps were replaced', (s) => s.rate(1, [at(6), at(7)])],
    ['change a rating in place and say so', (s) => (s.ratings.set(at(7), 5), s.marksChanged())],
    ['drop two marked photos from the list', (s) => s.setPhotos(s.photos.filter((p) => p.path !== at(2) && p.path !== at(6)))],
    ['mark a photo no longer in the list', (s) => (s.rate(5, [at(2)]), s.setFlag('pick', [at(2)]), s.toggleFavorite([at(2)]))],
    ['rate every photo from the selection', (s) => (s.selectAll(), s.rate(2))],
    ['reject the selection', (s) => s.setFlag('reject')],
    ['move a marked photo', (s) => (s.select(at(1)), s.moveSelectedTo('/lib/sub'))],
    ['rate the moved photo', (s) => s.rate(4, ['/lib/sub/01.jpg'])],
    ['trash a rejected photo', (s) => s.trashPhotos([at(3)], '这张照片')],
    ['unflag everything left', (s) => s.setFlag(null, s.photos.map((p) => p.path))],
  ]

  it('stay equal to a full count across mark changes', async () => {
    const { store } = await loaded(names(8).map((n) => photo('/lib', n)), [state(at(4), 5, 'reject', true), state(at(5), 0, 'pick', false)], {
      move_photos: () => ({ moved: [{ from: at(1), photo: photo('/lib/sub', '01.jpg') }], failed: [] }),
      trash_photos: (a: Record<string, unknown>) => ({ photos: a.paths, files: 1, failed: 0, error: null, kept: [] }),
    })
    const full = () =>
      libraryStats(
        store.photos,
        { ratings: store.ratings, flags: store.flags, favorites: store.favorites, ids: store.ids, burstInfo: store.burstInfo },
        store.sharpness,
      )
    expect(store.stats).toEqual(full())
    for (const [name, step] of steps) {
      await step(store)
      expect(store.stats, name).toEqual(full())
    }
    expect(store.stats.pick + store.stats.reject).toBe(0)
  })

  it('do not walk the library again for a mark change', async () => {
    const { store } = await loaded(names(5).map((n) => photo('/lib', n)))
    const days = store.stats.days
    store.rate(3, [at(1)])
    store.setFlag('pick', [at(1)])
    store.toggleFavorite([at(1)])
    expect(store.stats).toMatchObject({ byRating: [4, 0, 0, 1, 0, 0], pick: 1, favorites: 1, unreviewed: 4 })
    expect(store.stats.days).toBe(days)
  })
})

describe('keys typed into fields', () => {
  it.each([
    ['<input type="search">', true],
    ['<input>', true],
    ['<textarea></textarea>', true],
    ['<select></select>', true],
    ['<div contenteditable="true"><span id="t">x</span></div>', true],
    ['<input type="checkbox">', false],
    ['<input type="range">', false],
    ['<button>b</button>', false],
  ])('%s keeps its keys: %s', async (html, want) => {
    const { inTextField } = await import('./keyboard')
    document.body.innerHTML = html
    const target = document.getElementById('t') ?? document.body.firstElementChild
    expect(inTextField(target)).toBe(want)
  })
})

describe('checking folders when the window gains focus', () => {
  it.each([
    [false, 30_000, 0],
    [false, 61_000, 1],
    [true, 1_000, 1],
  ])('missing %s, %d ms after the last check: %d rescans', async (missing, after, want) => {
    const { shell, store } = await loaded([photo('/lib', '01.jpg')], [], {
      rescan_folder: () => ({ missing, changed: false, photos: null, states: [] }),
    })
    store.folders[0].missing = missing
    shell.calls.length = 0
    vi.setSystemTime(Date.now() + after)
    store.checkOnFocus()
    await vi.runAllTimersAsync()
    expect(shell.named('rescan_folder')).toHaveLength(want)
  })
})

describe("folder checks and the page's own trash", () => {
  /** A handler that answers when the test lets it. */
  function held<T>(answer: () => T) {
    let release: () => void = () => {}
    const gate = new Promise<void>((r) => (release = r))
    return { handler: async () => (await gate, answer()), release }
  }
  const trashed = (a: Record<string, unknown>) => ({ photos: a.paths, files: 1, failed: 0, error: null, kept: [] })
  const shrunk = { missing: false, changed: true, photos: [photo('/lib', '00.jpg')], states: [] }

  it('does not check while the trash is asked about or runs, and reports no photo the trash took', async () => {
    const confirm = held(() => true)
    const { shell, store } = await loaded(names(3).map((n) => photo('/lib', n)), [], {
      'plugin:dialog|message': confirm.handler,
      trash_photos: trashed,
      rescan_folder: () => shrunk,
    })
    store.select('/lib/01.jpg')
    store.select('/lib/02.jpg', { toggle: true })
    const trash = store.trashSelected()
    // The confirmation closes: the window gains focus before the answer arrives.
    vi.setSystemTime(Date.now() + 120_000)
    store.checkOnFocus()
    await vi.advanceTimersByTimeAsync(0)
    confirm.release()
    await trash
    await vi.runAllTimersAsync()
    expect(shell.named('rescan_folder')).toHaveLength(0)
    expect(store.toasts.map((n) => n.text).filter((t) => t.includes('少了'))).toEqual([])
    // The next focus checks again.
    store.checkOnFocus()
    await vi.runAllTimersAsync()
    expect(shell.named('rescan_folder')).toHaveLength(1)
    expect(store.toasts.map((n) => n.text).filter((t) => t.includes('少了'))).toEqual([])
  })

  it('lets a check that already runs end before the trash touches files', async () => {
    const rescan = held(() => ({ missing: false, changed: false, photos: null, states: [] }))
    const { shell, store } = await loaded(names(2).map((n) => photo('/lib', n)), [], {
      trash_photos: trashed,
      rescan_folder: rescan.handler,
    })
    // The check of the start is still waiting for its answer.
    expect(store.checking).toBe(true)
    store.select('/lib/01.jpg')
    const trash = store.trashSelected()
    await vi.advanceTimersByTimeAsync(0)
    expect(shell.named('trash_photos')).toHaveLength(0)
    rescan.release()
    await trash
    expect(store.checking).toBe(false)
    expect(shell.named('trash_photos')).toHaveLength(1)
    expect(store.photos.map((p) => p.fileName)).toEqual(['00.jpg'])
  })
})

describe('folder checks and folders that leave the library', () => {
  const unchanged = { missing: false, changed: false, photos: null, states: [] }

  // A check of /a, /b and /c (verbose) runs while /b is removed: before the
  // check gets to /b, or while the back end looks at /b and then fails it as
  // no longer in the library, or lists its photos all the same.
  it.each([['before'], ['fails'], ['lists']])('a folder removed during a check (%s) is neither scanned after it left nor reported', async (when) => {
    const { shell, store } = await loaded([photo('/a', '01.jpg'), photo('/b', '01.jpg'), photo('/c', '01.jpg')])
    store.folders = ['/a', '/b', '/c'].map((path) => ({ path, missing: false }))
    const gates = new Map<string, () => void>()
    const gate = (key: string) => new Promise<void>((r) => gates.set(key, r))
    const open = async (key: string) => {
      gates.get(key)!()
      await vi.advanceTimersByTimeAsync(0)
    }
    shell.set('rescan_folder', async (a) => {
      if (a.path === '/a') await gate('/a')
      if (a.path !== '/b' || when === 'before') return unchanged
      await gate('/b')
      if (when === 'fails') throw '这个文件夹不在图库里：/b'
      return { missing: false, changed: true, photos: [photo('/b', '01.jpg'), photo('/b', '02.jpg')], states: [] }
    })
    shell.set('remove_folder', async () => (when === 'before' ? null : (await gate('remove'), null)))
    const told = noticesTold(store)
    const check = store.checkFolders(true)
    await vi.advanceTimersByTimeAsync(0)
    if (when === 'before') {
      await store.removeFolder('/b')
      await open('/a')
    } else {
      await open('/a')
      const removal = store.removeFolder('/b')
      await vi.advanceTimersByTimeAsync(0)
      await open('/b')
      await open('remove')
      await removal
    }
    await check
    expect(shell.named('rescan_folder').map((c) => c.args.path)).toEqual(when === 'before' ? ['/a', '/c'] : ['/a', '/b', '/c'])
    // In either order: the check may end before the removal does.
    expect(told.map(([type, text]) => `${type} ${text}`).sort()).toEqual(['info 图库里的文件夹都没有变化', 'info 已把"b"移出图库，照片文件没有动'])
    expect(store.folders.map((f) => f.path)).toEqual(['/a', '/c'])
    expect(store.photos.map((p) => p.path)).toEqual(['/a/01.jpg', '/c/01.jpg'])
  })
})

describe('failures told', () => {
  type Store = ReturnType<typeof useLibrary>
  it.each([
    [
      'an XMP sync',
      { sync_xmp: () => ({ written: 0, removed: 0, offline: 0, failed: 1, error: '只读的文件夹' }) },
      (s: Store) => ((s.writeXmp = true), s.writeXmpForAll()),
    ],
    [
      'a trash',
      { trash_photos: () => Promise.reject('没有权限') },
      (s: Store) => (s.select('/lib/01.jpg'), s.trashSelected()),
    ],
    ['a folder check', { rescan_folder: () => Promise.reject('读不了这个文件夹') }, (s: Store) => s.checkFolders()],
  ])('%s failing twice with the same words is told twice', async (_name, handlers, act) => {
    const { shell, store } = await loaded([photo('/lib', '01.jpg')])
    for (const [name, h] of Object.entries(handlers)) shell.set(name, h)
    const told = noticesTold(store)
    await act(store)
    await act(store)
    const errors = told.filter(([type]) => type === 'error').map(([, text]) => text)
    expect(errors).toHaveLength(2)
    expect(errors[1]).toBe(errors[0])
    expect(store.error).toBe(errors[0])
    // The second takes the place of the first, which was still on screen.
    expect(store.toasts.filter((t) => t.type === 'error')).toHaveLength(1)
  })
})
