// The marks the page holds per photo path, and the read-only view of them that
// the filters, counts and cells use.
import type { Flag, Identification } from '../bridge/types'
import type { BurstInfo } from './bursts'

/** An identification as the page shows it; `from` marks one inherited from a burst mate. */
export interface PageIdentification extends Identification {
  from?: string
}

export interface MarksView {
  ratings: Map<string, number>
  flags: Map<string, Flag>
  favorites: Set<string>
  ids: Map<string, PageIdentification>
  burstInfo: Map<string, BurstInfo>
}

export const emptyMarks = (): MarksView => ({
  ratings: new Map(),
  flags: new Map(),
  favorites: new Set(),
  ids: new Map(),
  burstInfo: new Map(),
})
