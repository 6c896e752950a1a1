// Texts of the culling operations that depend on counts.
import { baseName } from '../bridge/paths'
import { grouped } from '../bridge/text'
import type { KeptSidecar, XmpSyncResult } from '../bridge/types'

export function xmpSummary(r: XmpSyncResult): string {
  const parts: string[] = []
  if (r.written > 0) parts.push(`写了 ${grouped(r.written)} 个 XMP 文件`)
  if (r.removed > 0) parts.push(`删掉 ${grouped(r.removed)} 个不再需要的`)
  if (r.offline > 0) parts.push(`${grouped(r.offline)} 张照片的文件夹没连接，接上后会补写`)
  if (r.failed > 0) parts.push(`${grouped(r.failed)} 个没写成`)
  return parts.length > 0 ? parts.join('，') : 'XMP 文件都已经是最新的'
}

export function trashConfirmation(
  subject: string,
  trash: string,
  given: number,
  remaining: number,
  withRaw: number,
): string {
  const lines = [`把${subject}移到${trash}？`, '']
  if (remaining < given) lines.push(`其中 ${grouped(remaining)} 张所在的文件夹已连接，这次只移这些。`)
  if (withRaw === 0) lines.push('XMP 附属文件会一起移走。')
  else if (remaining === 1) lines.push('配对的 RAW 和 XMP 附属文件会一起移走。')
  else lines.push(`配对的 RAW（其中 ${grouped(withRaw)} 张有）和 XMP 附属文件会一起移走。`)
  lines.push(`之后可以在${trash}里恢复。`)
  return lines.join('\n')
}

/**
 * The sidecars that stayed where they were while their photos went to the
 * trash, each by name with its cause; past the fifth, only counted.
 */
export function keptSidecarsText(kept: KeptSidecar[], trash: string): string {
  if (kept.length === 1) return `XMP 附属文件"${baseName(kept[0].path)}"没能一起移到${trash}，留在原处：${kept[0].why}`
  const named = kept.slice(0, 5).map((k) => `"${baseName(k.path)}"（${k.why}）`).join('、')
  const more = kept.length > 5 ? ` 等 ${grouped(kept.length)} 个` : ''
  return `${grouped(kept.length)} 个 XMP 附属文件没能一起移到${trash}，留在原处：${named}${more}`
}

/**
 * The back end's detail of a database error when another program holds the
 * library longer than a statement waits for it ("数据库出错：{}").
 */
export const LIBRARY_BUSY = '图库正被另一个程序占用'

/**
 * A failed save of marks. The page tries them again on its own, so a library
 * that another program holds is told as the passing state it is, cause first.
 */
export function saveFailureText(failure: string): string {
  if (failure.endsWith(LIBRARY_BUSY)) return `${LIBRARY_BUSY}，刚才的标记还没存下来，会自动再存`
  return `保存失败，刚才的标记可能没有存下来：${failure}`
}

/** A text without the system's error numbers (" (os error 28)"), which tell the user nothing. */
export const withoutOsNumbers = (text: string) => text.replace(/ \(os error \d+\)/g, '')

const SIDECAR_FAILURE = /^(读不了|写不了|删不掉) \.xmp 文件：(.+)$/s
const SIDECAR_OUTCOME: Record<string, string> = { 读不了: '读不出来', 写不了: '写不进去', 删不掉: '删不掉' }

/**
 * The notice of a sync with failures, from its count and its first failure
 * "{sidecar}：{message}". A file the system could not read, write or delete
 * is told cause first, once, in words: "文件被锁定了，a.xmp 写不进去".
 */
export function xmpFailureText(failed: number, error: string | null): string {
  const at = error ? error.indexOf('：') : -1
  const found = error && at > 0 ? SIDECAR_FAILURE.exec(error.slice(at + 1)) : null
  if (!error || !found) return `有 ${failed} 个 XMP 文件没写成：${error ?? ''}`
  const more = failed > 1 ? `（共 ${failed} 个 XMP 文件没写成）` : ''
  return `${withoutOsNumbers(found[2])}，${error.slice(0, at)} ${SIDECAR_OUTCOME[found[1]]}${more}`
}

/** The notice after the user stopped identification: what got identified, and what did not. */
export function recognizeStoppedText(identified: number, total: number): string {
  return `已停止识别：识别了 ${grouped(identified)} 张，还有 ${grouped(total - identified)} 张没识别`
}

/** The back end's words for a recognition request that ran out of time. */
const TIMED_OUT = '响应超时'

/**
 * The notice of a network stop: a service that stopped answering is told as
 * such, not as a missing network.
 */
export function recognizePausedText(message: string, left: number): string {
  const why = message.includes(TIMED_OUT) ? '识别服务一直没有回应' : '没联网'
  return `${why}，识别暂停了，还有 ${grouped(left)} 张没识别。浏览和选片不受影响。`
}
