// Addresses of a photo's pictures in the thumb scheme. The scheme answers with
// a one-year immutable cache header, so the file's time and size are part of
// every address: a changed file gets a new address and a fresh picture.
import type { Photo } from './types'

type Versioned = Pick<Photo, 'path' | 'modifiedMs' | 'sizeBytes'>

export const versionQuery = (photo: Versioned) =>
  `v=${photo.modifiedMs ?? 0}&b=${photo.sizeBytes ?? 0}`

/** The whole path as one URI component: every "/" is encoded as well. */
export const schemeAddress = (path: string) => `thumb://localhost/${encodeURIComponent(path)}`

export const thumbUrl = (photo: Versioned, size: number) =>
  `${schemeAddress(photo.path)}?s=${size}&${versionQuery(photo)}`

export const fullImageUrl = (photo: Versioned) =>
  `${schemeAddress(photo.path)}?full=1&${versionQuery(photo)}`
