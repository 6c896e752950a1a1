// Texts of the culling operations that depend on counts.
import { grouped } from '../bridge/text'
import type { XmpSyncResult } from '../bridge/types'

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
