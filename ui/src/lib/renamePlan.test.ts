import { afterEach, describe, expect, it } from 'vitest'
import type { Photo } from '../bridge/types'
import { toEntry, type PhotoEntry } from './entries'
import type { NameContext } from './nameTemplate'
import {
  loadRenameTemplate,
  planRename,
  RENAME_KEY,
  renameCandidates,
  renameChanges,
  renameProblem,
  renameMoves,
} from './renamePlan'
import { fileNameProblem } from './nameRules'

const entry = (path: string, second = 0, extra: Partial<Photo> = {}): PhotoEntry => {
  const cut = path.lastIndexOf('/')
  return toEntry({ path, fileName: path.slice(cut + 1), folder: path.slice(0, cut), takenAt: `2026-05-01 10:00:${String(second).padStart(2, '0')}`, ...extra })
}

const species: Record<string, NameContext['species']> = {}
const contextOf = (p: PhotoEntry): NameContext => ({ photo: p, species: species[p.path] ?? null, rating: 0, author: '' })

/** Plans and checks; the answer is the check's message or the new file names. */
function rename(candidates: PhotoEntry[], text: string, library: PhotoEntry[] = candidates) {
  const plan = planRename(candidates, text, contextOf)
  return renameProblem(plan, text, library) ?? plan.map((p) => p.to)
}

afterEach(() => localStorage.clear())

describe('planning', () => {
  it('renames one photo to the typed name with its own extension', () => {
    expect(rename([entry('/lib/IMG_1.CR3')], '  苍鹭  ')).toEqual(['/lib/苍鹭.CR3'])
  })

  it('numbers a batch in capture order within each folder and keeps the extensions', () => {
    const a = entry('/lib/a/x.jpg', 3)
    const b = entry('/lib/a/y.CR3', 1)
    const c = entry('/lib/b/z.jpg', 2)
    expect(rename([a, b, c], '{日期}_{序号}')).toEqual(['/lib/a/2026-05-01_002.jpg', '/lib/a/2026-05-01_001.CR3', '/lib/b/2026-05-01_001.jpg'])
  })

  it('turns slashes, colons and the other forbidden characters of a batch name into "_"', () => {
    const a = entry('/lib/a.jpg')
    species[a.path] = { latin: 'A/B', cn: 'A:B?', clade: '' }
    expect(rename([a, entry('/lib/b.jpg', 1)], '{物种}/{序号}|"')).toEqual(['/lib/A_B__001__.jpg', '/lib/未识别_002__.jpg'])
    delete species[a.path]
  })

  it('cleans a species name holding a line break or a tab as the export cleans it', () => {
    const a = entry('/lib/a.jpg')
    const b = entry('/lib/b.jpg', 1)
    species[a.path] = { latin: '', cn: '白鹭\n大白鹭', clade: '' }
    species[b.path] = { latin: '', cn: '\t苍鹭.', clade: '' }
    expect(rename([a, b], '{物种}')).toEqual(['/lib/白鹭_大白鹭.jpg', '/lib/苍鹭.jpg'])
    delete species[a.path]
    delete species[b.path]
  })

  it('names a batch from the original names when the template is blank, and gives a typed {作者} nothing', () => {
    expect(rename([entry('/lib/a.jpg'), entry('/lib/b.jpg', 1)], ' ')).toEqual(['/lib/a.jpg', '/lib/b.jpg'])
    expect(rename([entry('/lib/a.jpg'), entry('/lib/b.jpg', 1)], '{作者}{原文件名}')).toEqual(['/lib/a.jpg', '/lib/b.jpg'])
  })

  it('takes the stored template, or the default when none or an empty one is stored', () => {
    expect(loadRenameTemplate()).toBe('{物种}_{日期}_{序号}')
    localStorage.setItem(RENAME_KEY, '')
    expect(loadRenameTemplate()).toBe('{物种}_{日期}_{序号}')
    localStorage.setItem(RENAME_KEY, '{原文件名}_{星级}')
    expect(loadRenameTemplate()).toBe('{原文件名}_{星级}')
  })

  it('leaves out the selected photos of unconnected folders and counts them', () => {
    const lib = [entry('/off/a.jpg'), entry('/lib/b.jpg', 1)]
    const r = renameCandidates(lib, new Set(lib.map((p) => p.path)), (p) => p.startsWith('/off/'))
    expect([r.candidates.map((p) => p.path), r.skipped]).toEqual([['/lib/b.jpg'], 1])
  })
})

describe('the checks before anything moves', () => {
  const CONTROL = '文件名里不能有换行、制表符这类控制字符'
  const TOO_LONG = '文件名太长，最多 255 个字节（一个汉字占 3 个）'

  const other = entry('/lib/Heron.jpg', 9)

  it.each([
    ['no candidate', [], 'x', '选中的照片所在文件夹都没连接'],
    ['a blank single name', [entry('/lib/a.jpg')], '  ', '名字不能为空'],
    ['a colon in a single name', [entry('/lib/a.jpg')], 'a:b', '名字里不能有 / \\ : * ? " < > |'],
    // Refused here in the back end's words, before the click, not after it.
    ['a single name beginning with a dot', [entry('/lib/a.jpg')], ' .hidden', '文件名不能为空，也不能以点开头'],
    ['a tab in a single name', [entry('/lib/a.jpg')], 'a\tb', CONTROL],
    ['a single name of 256 bytes with its extension', [entry('/lib/a.jpg')], 'a'.repeat(252), TOO_LONG],
    ['84 Chinese characters and the extension', [entry('/lib/a.jpg')], '鹭'.repeat(84), TOO_LONG],
    ['a name whose sidecar name would be too long', [entry('/lib/a.jpg')], 'a'.repeat(248), TOO_LONG],
    ['a name whose RAW companion name would be too long', [entry('/lib/a.jpg', 0, { rawPath: '/lib/a.tiff.CR3' })], 'a'.repeat(247), TOO_LONG],
    ['a name taken outside the selection, in another case', [entry('/lib/a.jpg')], 'heron', '有重名：heron（a.jpg）'],
    ['one name for two photos of one folder', [entry('/lib/a.jpg'), entry('/lib/b.jpg', 1)], '{日期}', '有重名：2026-05-01（b.jpg）'],
    ['a JPEG named like a RAW file outside the selection', [entry('/lib/a.jpg')], 'IMG_9', '有重名：IMG_9（a.jpg）'],
    ['a RAW file and a JPEG of one batch given one stem', [entry('/lib/a.jpg'), entry('/lib/b.NEF', 1)], '{日期}', '有重名：2026-05-01（b.NEF）'],
  ])('%s', (_, candidates, text, expected) => {
    const library = [...candidates, other, entry('/lib/IMG_9.CR3', 8)]
    expect(rename(candidates as PhotoEntry[], text as string, library)).toBe(expected)
  })

  it.each([
    ['one name in two folders', [entry('/lib/a/x.jpg'), entry('/lib/b/y.jpg', 1)], '{日期}'],
    ['a change of letter case only', [entry('/lib/a.jpg')], 'A'],
    ['swapped names', [entry('/lib/a.jpg'), entry('/lib/b.jpg', 1)], '{原文件名}'],
    ['a PNG beside a JPEG of the same stem', [entry('/lib/a.jpg')], 'p'],
    ['a RAW name of 255 bytes, whose sidecar takes its stem', [entry('/lib/a.CR3')], 'a'.repeat(251)],
  ])('allow %s', (_, candidates, text) => {
    const library = [...candidates, entry('/lib/p.png', 7)]
    expect(Array.isArray(rename(candidates, text, library))).toBe(true)
  })
})

describe('the moves', () => {
  it('run in one step when no new name meets a current one; unchanged photos do not move', () => {
    const a = entry('/lib/a.jpg')
    const b = entry('/lib/b.jpg', 1)
    const plan = [{ photo: a, to: '/lib/c.jpg' }, { photo: b, to: '/lib/b.jpg' }]
    expect(renameMoves(renameChanges(plan), plan)).toEqual([{ from: '/lib/a.jpg', to: '/lib/c.jpg' }])
  })

  it('swap two names through temporary names', () => {
    const a = entry('/lib/a.jpg')
    const b = entry('/lib/b.CR3', 1, { rawPath: null })
    const plan = [{ photo: a, to: '/lib/b.jpg' }, { photo: b, to: '/lib/a.CR3' }]
    expect(renameMoves(renameChanges(plan), plan)).toEqual([
      { from: '/lib/a.jpg', to: '/lib/b.jpg', via: '/lib/a.改名中0.jpg' },
      { from: '/lib/b.CR3', to: '/lib/a.CR3', via: '/lib/b.改名中1.CR3' },
    ])
  })

  it('change the letter case alone through a temporary name', () => {
    const a = entry('/lib/a.jpg')
    const plan = [{ photo: a, to: '/lib/A.jpg' }]
    expect(renameMoves(renameChanges(plan), plan)).toEqual([{ from: '/lib/a.jpg', to: '/lib/A.jpg', via: '/lib/a.改名中0.jpg' }])
  })

  it('take a temporary name that no photo of the library has, a photo left there by an earlier rename included', () => {
    const a = entry('/lib/a.jpg')
    const plan = [{ photo: a, to: '/lib/A.jpg' }]
    const library = [a, entry('/lib/a.改名中0.jpg', 1), entry('/lib/a.改名中1.CR3', 2)]
    expect(renameMoves(renameChanges(plan), plan, library)).toEqual([{ from: '/lib/a.jpg', to: '/lib/A.jpg', via: '/lib/a.改名中2.jpg' }])
  })

  describe('of photos whose names come near the longest name', () => {
    const bytes = (s: string) => new TextEncoder().encode(s).length
    const wholeCharacters = (s: string) => new TextDecoder().decode(new TextEncoder().encode(s)) === s
    /** The files of a photo's group at `path`: the photo, its companion, its sidecar. */
    const groupAt = (photo: PhotoEntry, path: string) => {
      const name = path.slice(path.lastIndexOf('/') + 1)
      const stem = name.slice(0, name.lastIndexOf('.'))
      return photo.rawPath ? [name, `${stem}.CR3`, `${stem}.xmp`] : [name, `${name}.xmp`]
    }
    // 鹭 takes 3 bytes, 𝔸 4 (two UTF-16 units). The sidecar of a lone JPEG
    // with a stem of 247 bytes, "{stem}.JPG.xmp", is 255 bytes long; the
    // files of the pair's stem of 250 bytes are 254.
    const lone1 = entry(`/lib/${'鹭'.repeat(82)}1.JPG`)
    const lone2 = entry(`/lib/${'鹭'.repeat(78)}𝔸𝔸2.JPG`, 1)
    const pairStem = `a${'鹭'.repeat(83)}`
    const pair = entry(`/lib/${pairStem}.JPG`, 2, { rawPath: `/lib/${pairStem}.CR3` })
    // The two lone JPEGs swap names, the pair changes the case of its "a".
    const plan = [
      { photo: lone1, to: lone2.path },
      { photo: lone2, to: lone1.path },
      { photo: pair, to: `/lib/A${'鹭'.repeat(83)}.JPG` },
    ]
    const moves = renameMoves(renameChanges(plan), plan, [...plan.map((p) => p.photo), entry('/lib/x.jpg', 3)])

    it('are allowed, and their files fit', () => {
      expect(renameProblem(plan, '', plan.map((p) => p.photo))).toBeNull()
      for (const { photo } of plan) for (const name of groupAt(photo, photo.path)) expect(bytes(name)).toBeLessThanOrEqual(255)
    })

    it('go through temporary names whose every file fits, cut at a character from the old stem', () => {
      expect(moves.map((m) => m.from)).toEqual(plan.map((p) => p.photo.path))
      moves.forEach((m, i) => {
        const via = m.via as string
        expect(via.endsWith(`.改名中${i}.JPG`)).toBe(true)
        expect(wholeCharacters(via)).toBe(true)
        const head = via.slice('/lib/'.length, via.length - `.改名中${i}.JPG`.length)
        expect(plan[i].photo.fileName.startsWith(head)).toBe(true)
        const names = groupAt(plan[i].photo, via)
        const longest = Math.max(...names.map(bytes))
        expect(longest).toBeLessThanOrEqual(255)
        // Cut no more than needed: one more character of the old stem would not fit.
        const next = [...plan[i].photo.fileName.slice(head.length)][0]
        expect(longest + bytes(next)).toBeGreaterThan(255)
        for (const name of names) expect(fileNameProblem(name)).toBeNull()
      })
    })

    it('give temporary names that are unique and meet no current or new name', () => {
      const vias = moves.map((m) => (m.via as string).toLowerCase())
      const others = plan.flatMap((p) => [p.photo.path, p.to]).map((p) => p.toLowerCase())
      expect(new Set(vias).size).toBe(vias.length)
      for (const via of vias) expect(others).not.toContain(via)
    })
  })
})
