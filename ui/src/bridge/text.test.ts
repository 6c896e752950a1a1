import { describe, expect, it } from 'vitest'
import { asServiceError, displayName, fileManagerName, formatBytes, shortcutLabel, trashName } from './text'
import { fullImageUrl, thumbUrl } from './thumb'

describe('display texts', () => {
  it.each([
    [0, '1 KB'],
    [1536, '2 KB'],
    [1572864, '1.5 MB'],
    [1024 ** 3 * 2.25, '2.3 GB'],
  ])('formatBytes(%d) is %s', (n, want) => {
    expect(formatBytes(n)).toBe(want)
  })

  it.each([
    [true, '⌘E', '访达', '废纸篓'],
    [false, 'Ctrl+E', '文件管理器', '回收站'],
  ])('names the desktop (mac %s)', (mac, label, fm, trash) => {
    expect(shortcutLabel('E', mac)).toBe(label)
    expect(fileManagerName(mac)).toBe(fm)
    expect(trashName(mac)).toBe(trash)
  })

  it.each([
    [{ cn: '白鹭', latin: 'Egretta garzetta' }, '白鹭'],
    [{ cn: '', latin: 'Egretta garzetta' }, 'Egretta garzetta'],
  ])('displayName(%j)', (s, want) => {
    expect(displayName(s)).toBe(want)
  })

  it.each([
    [{ kind: 'quota', message: '额度用完了' }, { kind: 'quota', message: '额度用完了' }],
    ['网络不通', { kind: 'other', message: '网络不通' }],
    [{ message: 'no kind' }, { kind: 'other', message: '[object Object]' }],
  ])('asServiceError(%j)', (e, want) => {
    expect(asServiceError(e)).toEqual(want)
  })
})

describe('thumb addresses', () => {
  const photo = { path: '/照片/a b/IMG_1.JPG', modifiedMs: 1700000000000, sizeBytes: 4096 }

  it('encodes the whole path as one component and carries size and time', () => {
    expect(thumbUrl(photo, 400)).toBe(
      'thumb://localhost/%2F%E7%85%A7%E7%89%87%2Fa%20b%2FIMG_1.JPG?s=400&v=1700000000000&b=4096',
    )
    expect(fullImageUrl(photo)).toBe(
      'thumb://localhost/%2F%E7%85%A7%E7%89%87%2Fa%20b%2FIMG_1.JPG?full=1&v=1700000000000&b=4096',
    )
  })

  it.each([
    [{ ...photo, modifiedMs: 1700000000001 }],
    [{ ...photo, sizeBytes: 4097 }],
  ])('gives a changed file a new address', (changed) => {
    expect(thumbUrl(changed, 400)).not.toBe(thumbUrl(photo, 400))
    expect(thumbUrl({ ...photo }, 400)).toBe(thumbUrl(photo, 400))
  })
})
