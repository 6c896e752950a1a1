// The page's photo record: the back end's Photo with the date fields the
// views sort, group and filter by, computed once when the record arrives.
import type { Photo } from '../bridge/types'

export interface PhotoEntry extends Photo {
  captureText: string
  day: string
  time: string
  dateFromExif: boolean
  sortKey: string
  timeMs: number
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0')

/** A file time as local "YYYY-MM-DD HH:MM:SS". */
export function localStamp(ms: number): string {
  const d = new Date(ms)
  return (
    `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ` +
    `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
  )
}

// Texts that repeat from photo to photo (folders, cameras, lenses, format
// lists) are kept once: the library result carries a copy in every record,
// and 100,000 copies of a folder's path are megabytes of the page's memory.
const shared = new Map<string, string>()
const sharedFormats = new Map<string, string[]>()
function once(text: string | null | undefined): string | null | undefined {
  if (typeof text !== 'string') return text
  const kept = shared.get(text)
  if (kept !== undefined) return kept
  shared.set(text, text)
  return text
}
function formatsOnce(formats: string[] | undefined): string[] | undefined {
  if (!formats) return formats
  const key = formats.join('\n')
  const kept = sharedFormats.get(key)
  if (kept) return kept
  sharedFormats.set(key, formats)
  return formats
}

// Local times of whole hours, by "YYYY-MM-DD HH": a library holds few hours
// and many photos, and reading a date text costs far more than a lookup. An
// hour in which the offset from UTC changes (NaN here) is read text by text.
const hourStarts = new Map<string, number>()
const CAPTURE_TEXT = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/

/** A capture text read as local time in milliseconds (NaN when it is no date). */
export function localTimeMs(text: string): number {
  const read = (t: string) => new Date(t.replace(' ', 'T')).getTime()
  const m = CAPTURE_TEXT.exec(text)
  if (!m || Number(m[5]) > 59 || Number(m[6]) > 59) return read(text)
  const hour = text.slice(0, 13)
  let start = hourStarts.get(hour)
  if (start === undefined) {
    start = read(`${hour}:00:00`)
    if (read(`${hour}:59:59`) - start !== 3_599_000) start = NaN
    hourStarts.set(hour, start)
  }
  return Number.isNaN(start) ? read(text) : start + Number(m[5]) * 60_000 + Number(m[6]) * 1000
}

/**
 * The page's record of a photo: the received record itself, completed in
 * place. A copy would leave the 100,000 received records behind as garbage,
 * tens of megabytes that the script engine keeps until a full collection.
 * Every member is written in one order, so records received in one form keep
 * one shape, which the engine stores compactly and reads fast.
 */
export function toEntry(photo: Photo): PhotoEntry {
  const dateFromExif = typeof photo.takenAt === 'string' && photo.takenAt !== ''
  const captureText = dateFromExif ? (photo.takenAt as string) : localStamp(photo.modifiedMs ?? 0)
  const subsec = photo.subsecMs ?? 0
  const entry = photo as PhotoEntry
  entry.rawPath = photo.rawPath ?? null
  entry.folder = once(photo.folder) as string
  entry.formats = formatsOnce(photo.formats)
  entry.takenAt = photo.takenAt ?? null
  entry.subsecMs = photo.subsecMs ?? null
  entry.make = once(photo.make) ?? null
  entry.model = once(photo.model) ?? null
  entry.lens = once(photo.lens) ?? null
  entry.focalLength = photo.focalLength ?? null
  entry.fNumber = photo.fNumber ?? null
  entry.exposure = once(photo.exposure) ?? null
  entry.iso = photo.iso ?? null
  entry.lat = photo.lat ?? null
  entry.lon = photo.lon ?? null
  entry.width = photo.width ?? null
  entry.height = photo.height ?? null
  entry.orientation = photo.orientation ?? null
  entry.captureText = captureText
  entry.day = captureText.slice(0, 10)
  entry.time = captureText.slice(11, 19)
  entry.dateFromExif = dateFromExif
  entry.sortKey = `${captureText}.${pad(subsec, 3)}|${photo.fileName}`
  entry.timeMs = localTimeMs(captureText) + subsec
  return entry
}

/** Plain code-unit order of the sort keys, as the library list keeps them. */
export const bySortKey = (a: PhotoEntry, b: PhotoEntry) =>
  a.sortKey < b.sortKey ? -1 : a.sortKey > b.sortKey ? 1 : 0

export const toSortedEntries = (photos: Photo[]) => photos.map(toEntry).sort(bySortKey)
