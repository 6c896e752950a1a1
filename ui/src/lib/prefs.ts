// The user's display and culling preferences, kept as one JSON object in local
// storage. Every value read back is checked and kept inside its range, so a
// damaged entry can never break the layout.

export const PREFS_KEY = 'tarn-feld:ui-prefs'

export interface Prefs {
  theme: string
  uiScale: number
  gridStyle: string
  gridScaling: string
  leftWidth: number
  rightWidth: number
  thumbSize: number
  burstGap: number
  collapseBursts: boolean
  showStatusBar: boolean
  writeXmp: boolean
}

export const DEFAULT_PREFS: Prefs = {
  theme: 'dark',
  uiScale: 100,
  gridStyle: 'card',
  gridScaling: 'cover',
  leftWidth: 232,
  rightWidth: 340,
  thumbSize: 180,
  burstGap: 1,
  collapseBursts: false,
  showStatusBar: true,
  writeXmp: false,
}

export const THEMES = ['dark', 'dim', 'forest', 'nord', 'black', 'light'] as const
export const UI_SCALES = [94, 100, 108, 116] as const
export const BURST_GAPS = [0.5, 1, 2, 5] as const

export const LEFT_WIDTH = { min: 176, max: 320 }
export const RIGHT_WIDTH = { min: 260, max: 440 }
export const THUMB_SIZE = { min: 120, max: 320 }
export const UI_SCALE = { min: 75, max: 150 }

export const clamp = (n: number, r: { min: number; max: number }) => Math.min(r.max, Math.max(r.min, n))

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)
const isText = (v: unknown): v is string => typeof v === 'string' && v !== ''
const isBool = (v: unknown): v is boolean => typeof v === 'boolean'

/** A stored JSON object, or null for a missing, unreadable or other value. */
export function parseStoredObject(text: string | null): Record<string, unknown> | null {
  if (text === null) return null
  let raw: unknown
  try {
    raw = JSON.parse(text)
  } catch {
    return null
  }
  return raw !== null && typeof raw === 'object' && !Array.isArray(raw) ? (raw as Record<string, unknown>) : null
}

/** Reads a stored preference text; anything missing or not accepted keeps its default. */
export function parsePrefs(text: string | null): Prefs {
  const prefs = { ...DEFAULT_PREFS }
  const o = parseStoredObject(text)
  if (!o) return prefs
  if (isText(o.theme)) prefs.theme = o.theme
  if (isNumber(o.uiScale)) prefs.uiScale = clamp(o.uiScale, UI_SCALE)
  if (isText(o.gridStyle)) prefs.gridStyle = o.gridStyle
  if (isText(o.gridScaling)) prefs.gridScaling = o.gridScaling
  if (isNumber(o.leftWidth)) prefs.leftWidth = clamp(o.leftWidth, LEFT_WIDTH)
  if (isNumber(o.rightWidth)) prefs.rightWidth = clamp(o.rightWidth, RIGHT_WIDTH)
  if (isNumber(o.thumbSize)) prefs.thumbSize = clamp(o.thumbSize, THUMB_SIZE)
  if (isNumber(o.burstGap) && (BURST_GAPS as readonly number[]).includes(o.burstGap)) prefs.burstGap = o.burstGap
  if (isBool(o.collapseBursts)) prefs.collapseBursts = o.collapseBursts
  if (isBool(o.showStatusBar)) prefs.showStatusBar = o.showStatusBar
  if (isBool(o.writeXmp)) prefs.writeXmp = o.writeXmp
  return prefs
}

export const rootFontSize = (uiScale: number) => `${(16 * uiScale) / 100}px`

/** Storage that refuses access is ignored: the defaults stay in force. */
export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key)
  } catch {
    return null
  }
}

export function writeStored(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key)
    else window.localStorage.setItem(key, value)
  } catch {
    // A full or refused storage loses only this write.
  }
}
