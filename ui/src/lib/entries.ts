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

export function toEntry(photo: Photo): PhotoEntry {
  const dateFromExif = typeof photo.takenAt === 'string' && photo.takenAt !== ''
  const captureText = dateFromExif ? (photo.takenAt as string) : localStamp(photo.modifiedMs ?? 0)
  const subsec = photo.subsecMs ?? 0
  return {
    ...photo,
    captureText,
    day: captureText.slice(0, 10),
    time: captureText.slice(11, 19),
    dateFromExif,
    sortKey: `${captureText}.${pad(subsec, 3)}|${photo.fileName}`,
    timeMs: new Date(captureText.replace(' ', 'T')).getTime() + subsec,
  }
}

/** Plain code-unit order of the sort keys, as the library list keeps them. */
export const bySortKey = (a: PhotoEntry, b: PhotoEntry) =>
  a.sortKey < b.sortKey ? -1 : a.sortKey > b.sortKey ? 1 : 0

export const toSortedEntries = (photos: Photo[]) => photos.map(toEntry).sort(bySortKey)
