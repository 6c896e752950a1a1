import { describe, expect, it } from 'vitest'
import {
  baseName,
  isInsideRoot,
  joinPath,
  parentPath,
  pathSeparator,
  splitExtension,
  trimTrailingSeparators,
} from './paths'

describe('path helpers', () => {
  it.each([
    ['/a/b', '/a/b', true],
    ['/a/b/c', '/a/b/', true],
    ['/a/b/c', '/a/b', true],
    ['/a/bc', '/a/b', false],
    ['/a', '/a/b', false],
    ['D:\\photos\\x.jpg', 'D:\\photos', true],
    ['D:\\photos2', 'D:\\photos', false],
  ])('isInsideRoot(%s, %s) is %s', (path, root, want) => {
    expect(isInsideRoot(path, root)).toBe(want)
  })

  it.each([
    ['/', '/'],
    ['/a/b//', '/a/b'],
    ['/a/b', '/a/b'],
    ['D:\\photos\\\\', 'D:\\photos'],
    ['C:\\', 'C:\\'],
    ['', ''],
  ])('trimTrailingSeparators(%j) is %j', (p, want) => {
    expect(trimTrailingSeparators(p)).toBe(want)
  })

  it.each([
    ['IMG_1.JPG', ['IMG_1', '.JPG']],
    ['.xmp', ['.xmp', '']],
    ['a.tar.gz', ['a.tar', '.gz']],
    ['noext', ['noext', '']],
  ])('splitExtension(%s)', (name, want) => {
    expect(splitExtension(name)).toEqual(want)
  })

  it.each([
    ['/a/b/c.jpg', 'c.jpg'],
    ['/a/b/', 'b'],
    ['C:\\x\\y', 'y'],
    ['/', '/'],
  ])('baseName(%s) is %s', (p, want) => {
    expect(baseName(p)).toBe(want)
  })

  it.each([
    ['/a/b', '/a'],
    ['/a', '/a'],
    ['a', 'a'],
    ['C:\\x\\y', 'C:\\x'],
  ])('parentPath(%s) is %s', (p, want) => {
    expect(parentPath(p)).toBe(want)
  })

  it.each([
    ['/a', 'x.jpg', '/a/x.jpg'],
    ['/a/', 'x.jpg', '/a/x.jpg'],
    ['C:\\p', 'x.jpg', 'C:\\p\\x.jpg'],
  ])('joinPath(%s, %s) is %s', (folder, name, want) => {
    expect(joinPath(folder, name)).toBe(want)
  })

  it('takes the backslash only for paths without a slash', () => {
    expect(pathSeparator('C:\\a')).toBe('\\')
    expect(pathSeparator('/a\\b')).toBe('/')
  })
})
