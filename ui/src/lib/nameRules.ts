// The rules for the names the program gives files, shared by the export and
// the rename dialogs and equal to the back end's: an exported photo and a
// renamed one are cleaned alike, and a name the back end would refuse is
// refused here first, in its words. tests/fixtures/name_rules.json holds the
// cases that both sides check.

// The characters Windows refuses (a shared drive would too) and the control
// characters, whose tab or line break would split a name in every listing.
const REFUSED_CHARS = /["*/:<>?\\|\u0000-\u001f\u007f-\u009f]/g
const CONTROL_CHARS = /[\u0000-\u001f\u007f-\u009f]/
const WHITE = '\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000'
const EDGE_WHITE = new RegExp(`^[${WHITE}]+|[${WHITE}]+$`, 'g')
const ONLY_WHITE = new RegExp(`^[${WHITE}]*$`)
const EDGE_DOTS = /^\.+|\.+$/g
// A part leaves room for a number, ".jpg" and a sidecar's ".xmp".
const MAX_PART_BYTES = 150
const DEVICE_NAMES = new Set(['CON', 'PRN', 'AUX', 'NUL', ...[...'0123456789'].flatMap((d) => [`COM${d}`, `LPT${d}`])])
const utf8 = new TextEncoder()

/** The longest file name, in bytes, that the usual file systems accept. */
export const MAX_NAME_BYTES = 255

export const CONTROL_CHARS_TEXT = '文件名里不能有换行、制表符这类控制字符'
export const NAME_TOO_LONG_TEXT = '文件名太长，最多 255 个字节（一个汉字占 3 个）'

/** The length of a text in UTF-8 bytes, as file systems count a name. */
export const utf8Length = (text: string) => utf8.encode(text).length

// A UTF-16 unit takes at most 3 bytes in UTF-8 (a pair of them 4): the
// usual short name is settled without encoding it, on every keystroke of a
// batch of thousands.
const fitsBytes = (text: string, max: number) => text.length * 3 <= max || utf8Length(text) <= max

/** Empty, or nothing but Unicode white space. */
export const isBlankPiece = (piece: string) => ONLY_WHITE.test(piece)

/** Cuts a text to at most `max` UTF-8 bytes without splitting a character. */
export function cutToBytes(text: string, max: number): string {
  if (fitsBytes(text, max)) return text
  let out = ''
  let bytes = 0
  for (const ch of text) {
    bytes += utf8Length(ch)
    if (bytes > max) break
    out += ch
  }
  return out
}

/**
 * One name part as it is written: refused characters become "_", white
 * space, then dots, then white space are stripped from the ends, nothing
 * left gives 未命名, more than 150 bytes are cut at a character, and a
 * Windows device name (CON, COM1, ...) gets "_" in front.
 */
export function cleanNamePart(piece: string): string {
  const s = piece.replace(REFUSED_CHARS, '_').replace(EDGE_WHITE, '').replace(EDGE_DOTS, '').replace(EDGE_WHITE, '')
  const part = s === '' ? '未命名' : cutToBytes(s, MAX_PART_BYTES)
  const stem = part.split('.')[0].replace(/[a-z]/g, (c) => c.toUpperCase())
  return DEVICE_NAMES.has(stem) ? `_${part}` : part
}

/** Why the back end would refuse to give this file name, in its words, or null. */
export function fileNameProblem(name: string): string | null {
  if (CONTROL_CHARS.test(name)) return CONTROL_CHARS_TEXT
  if (!fitsBytes(name, MAX_NAME_BYTES)) return NAME_TOO_LONG_TEXT
  return null
}
