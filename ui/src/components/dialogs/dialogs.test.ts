import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import type { Move, Photo } from '../../bridge/types'
import { EXPORT_KEY } from '../../lib/exportJob'
import type { Handler } from '../../stores/fakeShell'
import { freshLibraryPerTest, loadLibrary } from '../../stores/testLibrary'
import { useUpdater } from '../../stores/updater'
import ChecklistView from './checklist/ChecklistView.vue'
import ExportDialog from './ExportDialog.vue'
import RenameDialog from './RenameDialog.vue'
import SettingsDialog from './SettingsDialog.vue'

const photo = (name: string, second: number): Photo => ({
  path: `/lib/${name}`,
  fileName: name,
  folder: '/lib',
  sizeBytes: 100,
  modifiedMs: 1,
  takenAt: `2026-05-01 10:00:0${second}`,
  model: name,
})

/** Moves every file it is asked to, like the back end on a free disk. */
const moveAll: Handler = (args) => ({
  moved: (args.moves as Move[]).map((m) => ({ from: m.from, photo: { ...photo('x', 0), path: m.to, fileName: m.to.slice(5) } })),
  failed: [],
})

/** The library of the given photos, the first of them rated 3. */
async function library(photos: Photo[], handlers: Record<string, Handler> = {}) {
  const { shell, store } = await loadLibrary(
    photos,
    [{ path: photos[0].path, rating: 3, flag: null, favorite: false, identification: null, sharpness: null }],
    handlers,
  )
  return { shell, lib: store }
}

freshLibraryPerTest()

describe('the rename dialog', () => {
  it('swaps two names through temporary names and carries the mark along', async () => {
    // 002.jpg was taken first, so numbering by capture time swaps the two names.
    const { shell, lib } = await library([photo('002.jpg', 1), photo('001.jpg', 2)], { move_photos: moveAll })
    lib.selectAll()
    lib.renameOpen = true
    const w = mount(RenameDialog, { attachTo: document.body })
    await w.find('[data-test="rename-field"]').setValue('{序号}')
    expect(w.find('[data-test="rename-status"]').text()).toBe('要改 2 张')
    await w.find('[data-test="rename-field"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(shell.named('move_photos').map((c) => c.args.moves)).toEqual([
      [
        { from: '/lib/002.jpg', to: '/lib/001.jpg', via: '/lib/002.改名中0.jpg' },
        { from: '/lib/001.jpg', to: '/lib/002.jpg', via: '/lib/001.改名中1.jpg' },
      ],
    ])
    expect([lib.renameOpen, lib.ratings.get('/lib/001.jpg'), lib.toasts.at(-1)!.text]).toEqual([false, 3, '改名了 2 张'])
    w.unmount()
  })

  it('counts only the photos that reached their new names', async () => {
    // 003.jpg had to stay under its temporary name, so the back end reports
    // it as moved there and failed; 004.jpg was deleted by another program.
    const partly: Handler = (args) => {
      const [first, second, third] = args.moves as Move[]
      const moved = moveAll({ moves: [first, { from: second.from, to: second.via! }] }) as { moved: unknown[] }
      return {
        moved: moved.moved,
        failed: [
          { path: second.from, error: '已经有同名文件' },
          { path: third.from, error: '找不到照片文件，可能所在的硬盘没连接' },
        ],
      }
    }
    const { lib } = await library([photo('002.jpg', 1), photo('003.jpg', 2), photo('004.jpg', 3)], { move_photos: partly })
    lib.selectAll()
    lib.renameOpen = true
    const w = mount(RenameDialog, { attachTo: document.body })
    await w.find('[data-test="rename-field"]').setValue('{序号}')
    await w.find('[data-test="rename-apply"]').trigger('click')
    await flushPromises()
    expect(lib.toasts.at(-1)!.text).toBe('改名了 1 张，2 张没动：003.jpg：已经有同名文件')
    expect(lib.photos.map((p) => p.path).sort()).toEqual(['/lib/001.jpg', '/lib/003.改名中1.jpg', '/lib/004.jpg'])
    expect(lib.renameOpen).toBe(false)
    w.unmount()
  })

  it('moves nothing while a check stands, and opens on the whole name selected', async () => {
    const { shell, lib } = await library([photo('a.jpg', 1), photo('b.jpg', 2)])
    lib.select('/lib/a.jpg')
    lib.renameOpen = true
    const w = mount(RenameDialog, { attachTo: document.body })
    await flushPromises()
    const field = w.find('[data-test="rename-field"]').element as HTMLInputElement
    expect([document.activeElement === field, field.selectionStart, field.selectionEnd]).toEqual([true, 0, 1])
    await w.find('[data-test="rename-field"]').setValue('B')
    expect(w.find('[data-test="rename-status"]').text()).toBe('有重名：B（a.jpg）')
    await w.find('[data-test="rename-field"]').trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(shell.named('move_photos')).toHaveLength(0)
    expect(lib.renameOpen).toBe(true)
    w.unmount()
  })
})

describe('the export dialog', () => {
  it('sends the planned request, shows the progress, cannot be closed while it runs, and cancels', async () => {
    let finish: (r: unknown) => void = () => {}
    let progress: { onMessage: (m: unknown) => void } | null = null
    const { shell, lib } = await library([photo('a.jpg', 1), photo('b.jpg', 2)], {
      export_photos: (args) => {
        progress = args.progress as typeof progress
        return new Promise((r) => (finish = r))
      },
      cancel_export: () => null,
    })
    localStorage.setItem(EXPORT_KEY, JSON.stringify({ folder: '/out', scope: 'all', folderTemplate: '' }))
    lib.exportOpen = true
    const w = mount(ExportDialog, { attachTo: document.body })
    expect(w.find('[data-test="export-preview"]').text()).toContain('未识别_2026-05-01_001.jpg')
    await w.find('[data-test="export-start"]').trigger('click')
    const [call] = shell.named('export_photos')
    expect(call.args.items).toEqual([
      { path: '/lib/a.jpg', target: '未识别_2026-05-01_001', watermark: null, marks: { rating: 3, flag: null, favorite: false, species: null } },
      { path: '/lib/b.jpg', target: '未识别_2026-05-01_002', watermark: null, marks: { rating: 0, flag: null, favorite: false, species: null } },
    ])
    expect(call.args.options).toEqual({ folder: '/out', longEdge: 2048, quality: 90, watermark: null, keepExif: true, keepGps: false, author: null })
    progress!.onMessage({ done: 1, total: 2 })
    await flushPromises()
    expect(w.find('[data-test="export-status"]').text()).toBe('1 / 2（50%）')
    await w.find('[data-test="dialog-close"]').trigger('click')
    expect(lib.exportOpen).toBe(true)
    await w.find('[data-test="export-cancel"]').trigger('click')
    expect(w.find('[data-test="export-cancel"]').text()).toBe('正在停…')
    expect(shell.named('cancel_export')).toHaveLength(1)
    finish({ written: ['/out/未识别_2026-05-01_001.jpg'], failed: [], cancelled: true, renamed: 0 })
    await flushPromises()
    expect(w.find('[data-test="export-result"]').text()).toBe('已取消，导出了 1 张')
    await w.find('[data-test="dialog-close"]').trigger('click')
    expect(lib.exportOpen).toBe(false)
    w.unmount()
  })
})

describe('the settings dialog', () => {
  it('opens on the about tab once when asked, and applies and keeps a theme', async () => {
    await library([photo('a.jpg', 1)])
    const updater = useUpdater()
    updater.openAbout = true
    const first = mount(SettingsDialog, { attachTo: document.body })
    expect([first.find('[role="tab"][aria-selected="true"]').text(), updater.openAbout]).toEqual(['关于软件', false])
    first.unmount()
    const second = mount(SettingsDialog, { attachTo: document.body })
    expect(second.find('[role="tab"][aria-selected="true"]').text()).toBe('外观与显示')
    await second.find('[data-test="theme-forest"]').trigger('click')
    expect([document.documentElement.dataset.theme, JSON.parse(localStorage.getItem('tarn-feld:ui-prefs') as string).theme]).toEqual(['forest', 'forest'])
    second.unmount()
  })

  it('names the keys and places of the desktop it runs on in the shortcut guide', async () => {
    await library([photo('a.jpg', 1)])
    const dialog = mount(SettingsDialog, { attachTo: document.body })
    await dialog.get('[data-test="settings-shortcuts-tab"]').trigger('click')
    const keys = dialog.findAll('kbd').map((k) => k.text())
    expect(keys).toEqual(expect.arrayContaining(['Ctrl+B', 'Ctrl+,', 'Ctrl+A', 'Ctrl+D', 'Ctrl+I', 'Ctrl+R', 'Ctrl+Del']))
    const text = dialog.get('[role="tabpanel"]').text()
    expect(text).toContain('在文件管理器中定位当前文件')
    expect(text).toContain('把选中的照片移到回收站（会先确认，配对的 RAW 和 XMP 一起走）')
    expect(text).not.toMatch(/⌘|Finder|废纸篓|访达/)
    dialog.unmount()
  })
})

describe('the species checklist', () => {
  it('saves the rows as CSV where the save dialog says, and says how many', async () => {
    const { shell, lib } = await library([photo('a.jpg', 1)], {
      'plugin:dialog|save': () => '/home/u/名录.csv',
      save_text: () => null,
    })
    lib.mergeStates([
      { path: '/lib/a.jpg', rating: 0, flag: null, favorite: false, sharpness: null, identification: { status: 'confirmed', species: { latin: 'Pica pica', cn: '喜鹊', clade: '鸟类' }, result: null } },
    ])
    const w = mount(ChecklistView, { attachTo: document.body })
    expect(w.findAll('[data-test="checklist-row"]')).toHaveLength(1)
    await w.find('[data-test="checklist-export"]').trigger('click')
    await flushPromises()
    expect(shell.named('plugin:dialog|save')[0].args).toEqual({ options: { defaultPath: '物种名录-全部年份.csv', filters: [{ name: '表格 (CSV)', extensions: ['csv'] }] } })
    const saved = shell.named('save_text')[0].args
    expect([saved.path, (saved.contents as string).split('\r\n')[1]]).toEqual(['/home/u/名录.csv', '1,喜鹊,Pica pica,鸟类,2026-05-01,,,2026-05-01,1,1,是,否,/lib/a.jpg'])
    expect(lib.toasts.map((t) => t.text)).toEqual(['已导出 1 个物种'])
    w.unmount()
  })
})
