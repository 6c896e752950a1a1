// Records exchanged with the back end, named as the back end sends them.

export interface Photo {
  path: string
  rawPath?: string | null
  fileName: string
  folder: string
  formats?: string[]
  sizeBytes?: number
  modifiedMs?: number
  takenAt?: string | null
  subsecMs?: number | null
  make?: string | null
  model?: string | null
  lens?: string | null
  focalLength?: number | null
  fNumber?: number | null
  exposure?: string | null
  iso?: number | null
  lat?: number | null
  lon?: number | null
  width?: number | null
  height?: number | null
  orientation?: number | null
}

export type Flag = 'pick' | 'reject'

export interface SpeciesCandidate {
  latin: string
  cn: string
  clade?: string
  score?: number
  taxonId?: number | null
  cnCatalog?: boolean
}

export interface Species {
  latin: string
  cn: string
  clade?: string
  taxonId?: number | null
  cnCatalog?: boolean
}

export interface RecognitionResult {
  model?: string
  abstain?: boolean
  abstainWhy?: string | null
  abstainKind?: string | null
  rankLevel?: string | null
  confidence?: number | null
  pSpecies?: number | null
  genus?: { latin: string; cn?: string | null; p?: number | null } | null
  safetyNotice?: string | null
  /** [width, height] of the analysed picture. */
  size?: number[]
  /** Boxes [x0, y0, x1, y1] in pixels of `size`. */
  boxes?: { box?: number[]; conf?: number }[]
  top?: SpeciesCandidate[]
  [key: string]: unknown
}

export interface Identification {
  status: 'ai' | 'pending' | 'confirmed' | 'unidentified'
  species?: Species | null
  result: RecognitionResult | null
}

export interface PhotoState {
  path: string
  rating: number
  flag: Flag | null
  favorite: boolean
  identification: Identification | null
  sharpness: number | null
}

export interface FolderInfo {
  path: string
  missing: boolean
  /**
   * Photos whose move, rename or trash a crash cut short and that wait for
   * this folder, or a folder inside it, to be there; absent when none.
   */
  waiting?: number
}

/**
 * A folder that moves, renames or trashes cut short by a crash wait for: a
 * library folder or a folder inside one.
 */
export interface JournalWait {
  folder: string
  photos: number
  /** Another volume stands at the folder's path: another card of the camera, a disk's empty mount point. */
  otherVolume?: boolean
}

/**
 * What a folder command's settling of moves cut short had to say: the
 * complete list of what waits now, what could not be settled and what became
 * of photos that did not end where the user sent them, in the back end's words.
 */
export interface JournalNews {
  waiting: JournalWait[]
  unsettled?: string[]
  told?: string[]
}

export interface LibraryResult {
  folders: FolderInfo[]
  photos: Photo[]
  states: PhotoState[]
  /** Told by the first listing of a start only; absent when nothing waits. */
  waiting?: JournalWait[]
  /** What the start could not settle of them, in the back end's words; the same. */
  unsettled?: string[]
  /** What became of photos that did not end where the user sent them; the same. */
  told?: string[]
}

export interface FolderRegistration {
  root: string
  covered: boolean
  merged: string[]
  photos: Photo[]
  states: PhotoState[]
  /** Photo files left out because their names are not UTF-8 (shown with U+FFFD); absent when none. */
  leftOut?: string[]
  /** Present when the settling of moves cut short had something to say or what waits changed. */
  journal?: JournalNews
}

export interface RescanResult {
  missing: boolean
  changed: boolean
  photos: Photo[] | null
  states: PhotoState[]
  leftOut?: string[]
  journal?: JournalNews
}

/** Null, or the settling's news when it had any. */
export type RemoveResult = { journal?: JournalNews } | null

export interface RelocateResult extends FolderRegistration {
  moved: number
  lost: number
}

export interface XmpSpecies {
  latin: string
  cn: string
  clade: string
  status: 'confirmed' | 'ai'
  inherited: boolean
  taxonId: number | null
  cnCatalog: boolean
}

export interface XmpItem {
  path: string
  rating: number
  flag: Flag | null
  favorite: boolean
  species: XmpSpecies | null
}

export interface XmpSyncResult {
  written: number
  removed: number
  offline: number
  failed: number
  error: string | null
}

/** A sidecar that stayed where it was while its photo went to the trash. */
export interface KeptSidecar {
  path: string
  why: string
}

export interface TrashResult {
  photos: string[]
  files: number
  failed: number
  error: string | null
  kept: KeptSidecar[]
}

export interface Move {
  from: string
  to: string
  /** The temporary name a rename goes through when its new name is still held. */
  via?: string
}

export interface FailedPath {
  path: string
  error: string
}

export interface MoveResult {
  moved: { from: string; photo: Photo }[]
  failed: FailedPath[]
}

export interface ExportResult {
  written: string[]
  failed: FailedPath[]
  cancelled: boolean
  renamed: number
}

export interface ServiceError {
  kind: string
  message: string
  detail?: unknown
}

export interface AccountStateResult {
  loggedIn: boolean
  user: Record<string, unknown> | null
}

export interface UpdateInfo {
  version: string
  currentVersion: string
  notes: string
  date: number
}

export interface DownloadProgress {
  event?: string
  data?: { downloaded?: number; total?: number }
}
