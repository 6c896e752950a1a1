import { describe, expect, it } from 'vitest'
import type { Photo } from '../bridge/types'
import { collapseBursts, groupBursts, rankBursts } from './bursts'
import { burstBadge, formatBadge, secondaryLine, speciesLabel } from './cellText'
import { localTimeMs, toEntry, toSortedEntries } from './entries'
import { visiblePhotos } from './filters'
import { folderTree } from './folderTree'
import { gridLayout, gridPlace, menuPosition, renderedRows, samePlace, ScrollPace, scrollToShow } from './gridLayout'
import { emptyMarks } from './marks'
import { keptSidecarsText, recognizePausedText, recognizeStoppedText, saveFailureText, trashConfirmation, xmpFailureText, xmpSummary } from './messages'

const photo = (over: Partial<Photo> & { fileName: string }): Photo => ({
  path: `/lib/${over.fileName}`,
  folder: '/lib',
  formats: ['JPG'],
  sizeBytes: 1000,
  modifiedMs: new Date(2026, 4, 1, 8, 0, 0).getTime(),
  ...over,
})

describe('photo entries', () => {
  it('sorts by capture second, then sub-second, then file name', () => {
    const list = toSortedEntries([
      photo({ fileName: 'b.jpg', takenAt: '2026-05-01 10:00:00', subsecMs: 50 }),
      photo({ fileName: 'a.jpg', takenAt: '2026-05-01 10:00:00', subsecMs: 50 }),
      photo({ fileName: 'c.jpg', takenAt: '2026-05-01 10:00:00', subsecMs: 7 }),
      photo({ fileName: 'd.jpg', takenAt: '2026-04-30 23:59:59' }),
    ])
    expect(list.map((p) => p.fileName)).toEqual(['d.jpg', 'c.jpg', 'a.jpg', 'b.jpg'])
  })

  // Each zone with its own dates: the hours read are remembered.
  it.each([
    ['Europe/Berlin', ['2026-03-29 01:59:59', '2026-03-29 02:30:00', '2026-03-29 03:00:01', '2026-10-25 02:30:00', '2026-10-25 03:10:00']],
    ['America/New_York', ['2027-03-14 02:15:00', '2027-03-14 03:45:00', '2027-11-07 01:30:00', '2027-11-07 02:00:00']],
    ['Australia/Lord_Howe', ['2028-04-02 01:15:00', '2028-04-02 01:45:00', '2028-10-01 02:10:00', '2028-10-01 02:45:00']],
    ['Asia/Shanghai', ['2029-01-01 00:00:00', '2029-02-29 10:00:00', '2029-13-01 10:00:00', '2029-01-01 10:61:00']],
  ])('reads capture times in %s as the date parser does', (zone, texts) => {
    const before = process.env.TZ
    process.env.TZ = zone
    try {
      for (const t of texts) expect(localTimeMs(t), t).toEqual(new Date(t.replace(' ', 'T')).getTime())
    } finally {
      // Assigning undefined would leave the zone named "undefined" (UTC).
      if (before === undefined) delete process.env.TZ
      else process.env.TZ = before
    }
  })

  it('falls back to the file time when there is no capture time', () => {
    const e = toEntry(photo({ fileName: 'x.jpg', modifiedMs: new Date(2026, 0, 2, 3, 4, 5).getTime() }))
    expect([e.captureText, e.day, e.time, e.dateFromExif]).toEqual(['2026-01-02 03:04:05', '2026-01-02', '03:04:05', false])
  })
})

describe('bursts', () => {
  const frames = toSortedEntries([
    photo({ fileName: '1.jpg', takenAt: '2026-05-01 10:00:00', model: 'R5' }),
    photo({ fileName: '2.jpg', takenAt: '2026-05-01 10:00:01', model: 'R5' }),
    photo({ fileName: '3.jpg', takenAt: '2026-05-01 10:00:02', model: 'R5' }),
    photo({ fileName: '4.jpg', takenAt: '2026-05-01 10:00:02', model: 'Z9' }),
    photo({ fileName: '5.jpg', takenAt: '2026-05-01 10:00:09', model: 'Z9' }),
    photo({ fileName: '6.jpg' }),
  ])

  it.each([
    [1, [['1.jpg', '2.jpg', '3.jpg']]],
    [5, [['1.jpg', '2.jpg', '3.jpg']]],
    [0.5, []],
  ])('groups neighbours within %ss of the same model', (gap, want) => {
    const names = groupBursts(frames, gap).map((b) => b.paths.map((p) => p.slice(5)))
    expect(names).toEqual(want)
  })

  it('ranks against the sharpest and collapses to it', () => {
    const bursts = groupBursts(frames, 1)
    const info = rankBursts(bursts, new Map([['/lib/1.jpg', 50], ['/lib/2.jpg', 80], ['/lib/3.jpg', 80]]))
    expect(['/lib/1.jpg', '/lib/2.jpg', '/lib/3.jpg'].map((p) => info.get(p)?.relative)).toEqual([63, 100, 99])
    expect(info.get('/lib/2.jpg')?.cover).toBe('/lib/2.jpg')
    expect(collapseBursts(frames, info).map((p) => p.fileName)).toEqual(['6.jpg', '2.jpg', '4.jpg', '5.jpg'])
  })
})

describe('filters', () => {
  const photos = toSortedEntries([
    photo({ fileName: 'Heron.jpg', takenAt: '2026-05-01 10:00:00' }),
    photo({ fileName: 'egret.jpg', takenAt: '2026-05-02 10:00:00', folder: '/lib/sub', path: '/lib/sub/egret.jpg' }),
    photo({ fileName: 'kite.jpg', takenAt: '2026-05-03 10:00:00', folder: '/lib2', path: '/lib2/kite.jpg' }),
  ])
  const m = emptyMarks()
  m.ratings.set('/lib/Heron.jpg', 3)
  m.ratings.set('/lib2/kite.jpg', 5)
  m.flags.set('/lib/sub/egret.jpg', 'reject')
  m.favorites.add('/lib2/kite.jpg')
  m.ids.set('/lib/sub/egret.jpg', {
    status: 'confirmed',
    species: { latin: 'Egretta garzetta', cn: '小白鹭', clade: '鸟类' },
    result: null,
  })
  const base = { filterKey: 'all', minRating: 0, query: '', sortDescending: false, collapseBursts: false }

  it.each([
    [{}, ['Heron.jpg', 'egret.jpg', 'kite.jpg']],
    [{ sortDescending: true }, ['kite.jpg', 'egret.jpg', 'Heron.jpg']],
    [{ filterKey: 'favorite' }, ['kite.jpg']],
    [{ filterKey: 'rating:0' }, ['egret.jpg']],
    [{ filterKey: 'rating:3' }, ['Heron.jpg']],
    [{ filterKey: 'reject' }, ['egret.jpg']],
    [{ filterKey: 'unreviewed' }, ['Heron.jpg', 'kite.jpg']],
    [{ filterKey: 'day:2026-05-03' }, ['kite.jpg']],
    [{ filterKey: 'folder:/lib' }, ['Heron.jpg', 'egret.jpg']],
    [{ filterKey: 'folder:/lib/sub' }, ['egret.jpg']],
    [{ filterKey: 'identified' }, ['egret.jpg']],
    [{ filterKey: 'clade:鸟类' }, ['egret.jpg']],
    [{ filterKey: 'species:Egretta garzetta' }, ['egret.jpg']],
    [{ filterKey: 'unprocessed' }, ['Heron.jpg', 'kite.jpg']],
    [{ filterKey: 'nonsense' }, ['Heron.jpg', 'egret.jpg', 'kite.jpg']],
    [{ minRating: 4 }, ['kite.jpg']],
    [{ query: '  HERON ' }, ['Heron.jpg']],
    [{ query: '白鹭' }, ['egret.jpg']],
    [{ query: 'garzetta' }, ['egret.jpg']],
  ])('%j shows %j', (over, want) => {
    expect(visiblePhotos(photos, { ...base, ...over }, m).map((p) => p.fileName)).toEqual(want)
  })
})

describe('folder tree', () => {
  it('counts sub-folders into their ancestors and sorts names numerically', () => {
    const tree = folderTree(
      [{ path: '/p', missing: false }, { path: '/q', missing: true }],
      ['/p', '/p/a/10', '/p/a/9', '/p/a/9', '/other'],
    )
    expect(tree[0].count).toBe(4)
    expect(tree[0].children.map((c) => [c.name, c.count])).toEqual([['a', 3]])
    expect(tree[0].children[0].children.map((c) => [c.name, c.count])).toEqual([['9', 2], ['10', 1]])
    expect(tree[1]).toMatchObject({ name: 'q', count: 0, missing: true, root: true })
  })
})

describe('grid layout', () => {
  it.each([
    [790, 180, 'card', 10, { columns: 4, cellWidth: 190, cellHeight: 236, pitch: 246, rows: 3, contentHeight: 728 }],
    [100, 180, 'card', 1, { columns: 1, cellWidth: 100 }],
    [0, 180, 'tile', 1, { columns: 1, cellWidth: 1, cellHeight: 1 }],
  ])('width %d, size %d, %s, %d photos', (w, size, style, n, want) => {
    expect(gridLayout(w, size, style, n)).toMatchObject(want)
  })

  it('renders the rows in view plus two on each side', () => {
    const l = gridLayout(790, 180, 'card', 20000)
    expect(renderedRows(l, 0, 900)).toEqual([0, 6])
    expect(renderedRows(l, 246 * 100, 900)).toEqual([98, 106])
    expect(renderedRows(l, l.contentHeight, 900)).toEqual([l.rows - 3, l.rows])
  })

  it.each([
    [40, 0, 738, 10 * 246 + 236 - 738],
    [4, 246 * 5, 738, 246],
    [8, 0, 738, null],
  ])('photo %d with offset %d scrolls to %s', (index, top, h, want) => {
    expect(scrollToShow(gridLayout(790, 180, 'card', 100), index, top, h)).toBe(want)
  })

  // Frames as [scroll offset, time in ms]; the view is 800 px high, so a
  // move of more than 3.2 px/ms holds the pictures.
  it.each([
    ['a fast run of frames holds from its second frame', [[0, 0], [500, 16], [1000, 33], [1500, 50]], [false, true, true, true]],
    ['a single jump does not hold', [[0, 0], [24000, 1000]], [false, false]],
    ['a page key every tenth of a second does not hold', [[0, 0], [800, 100], [1600, 200]], [false, false, false]],
    ['a slow scroll does not hold', [[0, 0], [40, 16], [80, 33], [120, 50]], [false, false, false, false]],
    ['a run that slows down lets go', [[0, 0], [500, 16], [1000, 33], [1040, 50]], [false, true, true, false]],
    ['a scroll back up holds as well', [[9000, 0], [8000, 16], [7000, 33]], [false, true, true]],
  ])('%s', (_, frames, want) => {
    const pace = new ScrollPace()
    expect(frames.map(([top, now]) => pace.frame(top, now, 800))).toEqual(want)
  })

  it('keeps the menu inside the window', () => {
    expect(menuPosition(1430, 890, 1440, 900)).toEqual({ x: 1440 - 232, y: 900 - 568 })
    expect(menuPosition(10, 20, 1440, 900)).toEqual({ x: 10, y: 20 })
  })

  // Photo 9 of 100 in a view of 790 x 738 px (four card columns, pitch 246)
  // scrolled by 100 px, in a window of 1440 x 900: what the menu opened on
  // it sees after each change.
  it.each([
    ['nothing changed', {}, true],
    ['a scroll of a pixel', { top: 101 }, false],
    ['panels that close widen the view (Tab)', { width: 1158 }, false],
    ['a status bar that goes shortens the view', { height: 760 }, false],
    ['a resized window with the same view', { win: [1400, 900] }, false],
    ['larger thumbnails', { size: 240 }, false],
    ['a photo before it left the list', { index: 8 }, false],
    ['a photo after it left the list', { count: 99 }, true],
    ['it left the list itself', { index: -1 }, false],
    ['a fraction of a pixel from rounding', { width: 790.3, top: 100.2 }, true],
  ])('a photo stays in place: %s → %s', (_, change: Record<string, unknown>, want) => {
    const place = (c: Record<string, unknown>) => {
      const width = (c.width as number) ?? 790
      const l = gridLayout(width, (c.size as number) ?? 180, 'card', (c.count as number) ?? 100)
      const [ww, wh] = (c.win as number[]) ?? [1440, 900]
      return gridPlace(l, (c.index as number) ?? 9, (c.top as number) ?? 100, { width, height: (c.height as number) ?? 738 }, { width: ww, height: wh })
    }
    expect(samePlace(place({}), place(change))).toBe(want)
  })
})

describe('cell texts', () => {
  it.each([
    [{ rawPath: '/lib/a.CR3', formats: ['JPG', 'CR3'] }, 'RAW+JPG'],
    [{ formats: ['NEF'] }, 'NEF'],
    [{ formats: ['JPG'] }, null],
  ])('format badge of %j is %s', (over, want) => {
    expect(formatBadge(toEntry(photo({ fileName: 'a.jpg', ...over })))).toBe(want)
  })

  it.each([
    [{ focalLength: 400.4, fNumber: 5.6 }, false, '400mm · f/5.6'],
    [{ focalLength: 24, fNumber: 8.0 }, false, '24mm · f/8'],
    [{ takenAt: '2026-05-01 10:00:00', sizeBytes: 1572864 }, false, '2026-05-01 · 1.5 MB'],
    [{ focalLength: 24, fNumber: 8 }, true, 'a.jpg'],
  ])('secondary line of %j', (over, hasLabel, want) => {
    expect(secondaryLine(toEntry(photo({ fileName: 'a.jpg', ...over })), hasLabel)).toBe(want)
  })

  it('labels pending guesses with a question mark', () => {
    expect(speciesLabel({ status: 'pending', species: null, result: { top: [{ latin: 'Ardea alba', cn: '大白鹭' }] } })).toEqual({ text: '大白鹭？', pending: true })
    expect(speciesLabel({ status: 'ai', species: { latin: 'Ardea alba', cn: '' }, result: null })).toEqual({ text: 'Ardea alba', pending: false })
    expect(speciesLabel({ status: 'unidentified', species: null, result: null })).toBeNull()
  })

  it('shows the burst size alone when collapsed', () => {
    const b = { burst: { id: 'a', paths: ['a', 'b', 'c'] }, index: 2, size: 3, cover: 'a', relative: null, rank: null, best: false }
    expect(burstBadge(b, true, false).text).toBe('3')
    expect(burstBadge(b, true, true)).toEqual({ text: '2/3', title: '连拍第 2 张，共 3 张' })
  })
})

describe('messages', () => {
  it.each([
    [{ written: 1234, removed: 0, offline: 2, failed: 0, error: null }, '写了 1,234 个 XMP 文件，2 张照片的文件夹没连接，接上后会补写'],
    [{ written: 0, removed: 0, offline: 0, failed: 0, error: null }, 'XMP 文件都已经是最新的'],
  ])('xmpSummary %j', (r, want) => {
    expect(xmpSummary(r)).toBe(want)
  })

  it('asks about the trash naming what goes along', () => {
    expect(trashConfirmation('选中的 3 张照片', '回收站', 3, 2, 1)).toBe(
      '把选中的 3 张照片移到回收站？\n\n其中 2 张所在的文件夹已连接，这次只移这些。\n配对的 RAW（其中 1 张有）和 XMP 附属文件会一起移走。\n之后可以在回收站里恢复。',
    )
    expect(trashConfirmation('"a.jpg"', '回收站', 1, 1, 0)).toBe('把"a.jpg"移到回收站？\n\nXMP 附属文件会一起移走。\n之后可以在回收站里恢复。')
  })

  it('names the sidecars that stayed out of the trash, a few of them with their causes', () => {
    const kept = (n: number) =>
      Array.from({ length: n }, (_, i) => ({ path: `/lib/${String(i).padStart(2, '0')}.jpg.xmp`, why: i === 1 ? '没有权限移动它' : '文件被锁定了' }))
    expect(keptSidecarsText(kept(1), '废纸篓')).toBe('XMP 附属文件"00.jpg.xmp"没能一起移到废纸篓，留在原处：文件被锁定了')
    expect(keptSidecarsText(kept(2), '回收站')).toBe(
      '2 个 XMP 附属文件没能一起移到回收站，留在原处："00.jpg.xmp"（文件被锁定了）、"01.jpg.xmp"（没有权限移动它）',
    )
    expect(keptSidecarsText(kept(1200), '回收站')).toBe(
      '1,200 个 XMP 附属文件没能一起移到回收站，留在原处："00.jpg.xmp"（文件被锁定了）、"01.jpg.xmp"（没有权限移动它）、"02.jpg.xmp"（文件被锁定了）、"03.jpg.xmp"（文件被锁定了）、"04.jpg.xmp"（文件被锁定了） 等 1,200 个',
    )
  })

  // Failures are told in Chinese, once, with the cause first.
  it.each([
    ['a library held by another program', saveFailureText('数据库出错：图库正被另一个程序占用'), '图库正被另一个程序占用，刚才的标记还没存下来，会自动再存'],
    ['any other failed save', saveFailureText('数据库出错：disk I/O error'), '保存失败，刚才的标记可能没有存下来：数据库出错：disk I/O error'],
    ['a locked sidecar', xmpFailureText(1, 'DSC_0013.xmp：写不了 .xmp 文件：文件被锁定了'), '文件被锁定了，DSC_0013.xmp 写不进去'],
    ['a system error, its number left out', xmpFailureText(3, 'a.jpg.xmp：写不了 .xmp 文件：不允许这样操作 (os error 1)'), '不允许这样操作，a.jpg.xmp 写不进去（共 3 个 XMP 文件没写成）'],
    ['a sidecar that cannot be read', xmpFailureText(1, 'a.xmp：读不了 .xmp 文件：这是一个文件夹 (os error 21)'), '这是一个文件夹，a.xmp 读不出来'],
    ['a sidecar that cannot go', xmpFailureText(1, 'a.xmp：删不掉 .xmp 文件：所在文件夹是只读的'), '所在文件夹是只读的，a.xmp 删不掉'],
    ['a sidecar the system did not touch', xmpFailureText(2, 'a.xmp：XMP 文件格式有问题：x'), '有 2 个 XMP 文件没写成：a.xmp：XMP 文件格式有问题：x'],
    ['a sync without a text', xmpFailureText(1, null), '有 1 个 XMP 文件没写成：'],
    ['a service that stopped answering', recognizePausedText('识别服务响应超时，请稍后再试', 20), '识别服务一直没有回应，识别暂停了，还有 20 张没识别。浏览和选片不受影响。'],
    ['no connection', recognizePausedText('连接不上识别服务，请检查网络', 1200), '没联网，识别暂停了，还有 1,200 张没识别。浏览和选片不受影响。'],
    ['the user stopped', recognizeStoppedText(2, 20), '已停止识别：识别了 2 张，还有 18 张没识别'],
  ])('%s', (_, told, want) => {
    expect(told).toBe(want)
  })
})
