import { describe, expect, it } from 'vitest'
import { toEntry } from './entries'
import { appendToken, folderGroups, planExportTargets, previewExportTargets, renderNameTemplate, templateRenderer, tidyName, type NameContext } from './nameTemplate'

const BULBUL = { latin: 'Pycnonotus sinensis', cn: '白头鹎', clade: '鸟类' }

function context(over: Partial<NameContext> = {}, name = 'IMG_0042.CR3', takenAt = '2026-05-01 06:30:15', model: string | null = 'Z 9'): NameContext {
  const photo = toEntry({ path: `/lib/${name}`, fileName: name, folder: '/lib', takenAt, model })
  return { photo, species: BULBUL, rating: 4, author: '林间', ...over }
}

describe('renderNameTemplate', () => {
  it.each([
    ['{原文件名}', 'IMG_0042'],
    ['{物种}', '白头鹎'],
    ['{学名}', 'Pycnonotus sinensis'],
    ['{类群}', '鸟类'],
    ['{日期}', '2026-05-01'],
    ['{年}-{月}-{日}', '2026-05-01'],
    ['{时间}', '063015'],
    ['{星级}星', '4星'],
    ['{相机}', 'Z 9'],
    ['{作者}', '林间'],
    ['{序号}', '{序号}'],
    ['{物种}__{未知}', '白头鹎_{未知}'],
    ['{物种} ·· · {日期}', '白头鹎 · 2026-05-01'],
    ['__{物种}--  ', '白头鹎'],
    ['a_-b', 'a_-b'],
  ])('%s renders %s', (template, expected) => {
    expect(renderNameTemplate(template, context())).toBe(expected)
  })

  it('renders the species from the latin name, or 未识别, when names are empty', () => {
    expect(renderNameTemplate('{物种}', context({ species: { latin: 'Pica pica', cn: '' } }))).toBe('Pica pica')
    const none = context({ species: null, rating: 0 })
    expect(renderNameTemplate('{物种}/{学名}/{类群}_{星级}', none)).toBe('未识别/未识别/未识别_0')
  })

  it('numbers {序号} to the given width without cutting longer numbers', () => {
    expect(renderNameTemplate('{序号}', context(), 7)).toBe('007')
    expect(renderNameTemplate('{序号}', context(), 7, 4)).toBe('0007')
    expect(renderNameTemplate('{序号}', context(), 12345, 3)).toBe('12345')
  })

  it('keeps a slash in a value from making a folder level; one in the template makes two', () => {
    const ab = context({ species: { latin: 'A/B', cn: 'A/B', clade: 'C\\D' } })
    expect(renderNameTemplate('{物种}', ab)).toBe('A_B')
    expect(renderNameTemplate('{类群}/{物种}', ab)).toBe('C_D/A_B')
    expect(renderNameTemplate('{类群}/{物种}', context())).toBe('鸟类/白头鹎')
  })

  it('drops a folder level whose tokens rendered empty', () => {
    expect(renderNameTemplate('{相机}/{物种}', context({}, 'a.jpg', '2026-05-01 06:30:15', null))).toBe('白头鹎')
  })
})

describe('templateRenderer', () => {
  // Photos that share some token values and differ in others, so that looked-up texts are checked against fresh ones.
  const contexts = [
    context(),
    context({ species: null, rating: 0 }),
    context({ species: { latin: 'A/B', cn: '', clade: '' } }, 'IMG_0043.CR3', '2026-06-02 07:00:00', null),
    context({ rating: 2 }, 'IMG_0044.CR3', '2026-05-01 06:30:16'),
    context({ species: BULBUL, author: '' }, 'x.jpg', '2027-01-09 23:59:59'),
    context(),
  ]
  it.each(['{物种}', '{类群}/{物种}', '{年}/{年}-{月}', '{星级}星', '{相机}', '{作者}_{学名}', '{序号}/{物种}', '{未知}', '固定', '', '{日期}_{时间}_{原文件名}'])(
    '%s renders each photo as rendering it alone does',
    (template) => {
      const render = templateRenderer(template)
      for (const c of [...contexts, ...contexts]) expect(render(c)).toBe(renderNameTemplate(template, c))
    },
  )
})

describe('tidyName', () => {
  it.each([
    ['a//b/', 'a/b'],
    [' _a_ / - / b ', 'a/b'],
    ['a · · b', 'a · b'],
    ['a  b', 'a b'],
    ['', ''],
  ])('%j tidies to %j', (text, expected) => expect(tidyName(text)).toBe(expected))
})

describe('planExportTargets', () => {
  it('names the 7th of 12 white-headed bulbuls and a lone unidentified photo as the defaults say', () => {
    const bulbuls = Array.from({ length: 12 }, (_, i) =>
      context({}, `B${i}.jpg`, `2026-05-01 07:${String(59 - i).padStart(2, '0')}:00`),
    )
    const stray = context({ species: null }, 'U.jpg', '2026-05-01 08:00:00')
    const planned = planExportTargets([...bulbuls, stray], '{物种}', '{物种}_{日期}_{序号}')
    // Numbered in capture order: the photo taken 7th is B5 (07:54).
    expect(planned[5]).toEqual({ path: '/lib/B5.jpg', target: '白头鹎/白头鹎_2026-05-01_007' })
    expect(planned[12]).toEqual({ path: '/lib/U.jpg', target: '未识别/未识别_2026-05-01_001' })
    expect(planned.map((p) => p.path)).toEqual([...bulbuls, stray].map((c) => c.photo.path))
  })

  it('numbers with three digits up to 999 photos in a group and four from 1,000', () => {
    const group = (n: number) => Array.from({ length: n }, (_, i) => context({}, `P${String(i).padStart(5, '0')}.jpg`))
    expect(planExportTargets(group(5), '', '{序号}').map((p) => p.target)).toEqual(['001', '002', '003', '004', '005'])
    const big = planExportTargets(group(1200), '', '{序号}')
    expect([big[0].target, big[1199].target]).toEqual(['0001', '1200'])
  })

  it('numbers each folder group on its own and leaves the folder out for a blank folder template', () => {
    const a = context({}, 'a.jpg')
    const b = context({ species: null }, 'b.jpg')
    const c = context({}, 'c.jpg')
    expect(planExportTargets([a, b, c], '{物种}', '{序号}').map((p) => p.target)).toEqual(['白头鹎/001', '未识别/001', '白头鹎/002'])
    expect(planExportTargets([a, b, c], '  ', '{序号}').map((p) => p.target)).toEqual(['001', '002', '003'])
  })

  it('previews the first targets exactly as the full plan gives them', () => {
    // Newest first, two species, two photos of one second whose names decide their order.
    const list = [
      context({}, 'b.jpg', '2026-05-01 09:00:00'),
      context({ species: null }, 'x.jpg', '2026-05-01 08:30:00'),
      context({}, 'B.jpg', '2026-05-01 08:00:00'),
      context({}, 'a.jpg', '2026-05-01 08:00:00'),
      context({ species: null }, 'y.jpg', '2026-05-01 07:00:00'),
    ]
    const full = planExportTargets(list, '{物种}', '{序号}_{原文件名}')
    expect(full.map((t) => t.target)).toEqual(['白头鹎/003_b', '未识别/002_x', '白头鹎/002_B', '白头鹎/001_a', '未识别/001_y'])
    expect(previewExportTargets(list, folderGroups(list, '{物种}'), '{序号}_{原文件名}', 3)).toEqual(full.slice(0, 3))
  })

  it('falls back to the file stem when the name renders empty', () => {
    const noModel = context({}, 'DSC_7.NEF', '2026-05-01 06:30:15', null)
    expect(planExportTargets([noModel], '', '{相机}')).toEqual([{ path: '/lib/DSC_7.NEF', target: 'DSC_7' }])
  })
})

describe('appendToken', () => {
  it.each([
    ['', '{物种}', '_', '{物种}'],
    ['{物种}', '{日期}', '_', '{物种}_{日期}'],
    ['{物种}_', '{日期}', '_', '{物种}_{日期}'],
    ['{类群}/', '{物种}', '/', '{类群}/{物种}'],
    ['{类群}', '{物种}', '/', '{类群}/{物种}'],
    ['© {作者}', '{物种}', ' · ', '© {作者} · {物种}'],
    ['a ', '{物种}', ' · ', 'a {物种}'],
  ])('%j + %s (%j) gives %j', (template, token, sep, expected) => {
    expect(appendToken(template, token, sep)).toBe(expected)
  })
})
