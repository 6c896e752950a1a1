// Contrast of colours as the accessibility rules measure it: relative
// luminance of sRGB and the ratio (lighter + 0.05) / (darker + 0.05). Focus
// and selection marks must reach 3:1 against the ground they are drawn on.

/** sRGB channels as the screen encodes them, 0..1, with an opacity. */
export interface Rgb {
  r: number
  g: number
  b: number
  alpha: number
}

export const MIN_MARK_CONTRAST = 3

const clip = (x: number) => Math.min(1, Math.max(0, x))
const toLinear = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4)
const toEncoded = (c: number) => (c <= 0.0031308 ? c * 12.92 : 1.055 * c ** (1 / 2.4) - 0.055)

/** A channel or lightness written as a plain number or a percentage. */
function amount(text: string, percentOf = 1): number {
  return text.endsWith('%') ? (parseFloat(text) / 100) * percentOf : parseFloat(text)
}

function alphaOf(text: string | undefined): number {
  return text === undefined ? 1 : clip(amount(text))
}

/** OKLCH to sRGB, clipped to the sRGB gamut. */
export function fromOklch(l: number, c: number, hueDegrees: number, alpha = 1): Rgb {
  const h = (hueDegrees * Math.PI) / 180
  const a = c * Math.cos(h)
  const b = c * Math.sin(h)
  const l_ = (l + 0.3963377774 * a + 0.2158037573 * b) ** 3
  const m_ = (l - 0.1055613458 * a - 0.0638541728 * b) ** 3
  const s_ = (l - 0.0894841775 * a - 1.291485548 * b) ** 3
  return {
    r: toEncoded(clip(4.0767416621 * l_ - 3.3077115913 * m_ + 0.2309699292 * s_)),
    g: toEncoded(clip(-1.2684380046 * l_ + 2.6097574011 * m_ - 0.3413193965 * s_)),
    b: toEncoded(clip(-0.0041960863 * l_ - 0.7034186147 * m_ + 1.707614701 * s_)),
    alpha,
  }
}

export function fromSrgbBytes(r: number, g: number, b: number, alpha = 1): Rgb {
  return { r: r / 255, g: g / 255, b: b / 255, alpha }
}

/** Reads the colour forms the themes and computed styles use: oklch(), rgb()/rgba() and #hex. */
export function parseColour(text: string): Rgb | null {
  const t = text.trim().toLowerCase()
  const fn = /^(oklch|rgba?)\(([^)]*)\)$/.exec(t)
  if (fn) {
    const [main, slash] = fn[2].split('/')
    const parts = main.split(/[\s,]+/).filter(Boolean)
    const alphaText = slash?.trim() ?? (parts.length === 4 ? parts[3] : undefined)
    if (parts.length < 3) return null
    if (fn[1] === 'oklch') return fromOklch(amount(parts[0]), amount(parts[1], 0.4), parseFloat(parts[2]) || 0, alphaOf(alphaText))
    const byte = (p: string) => amount(p, 255)
    return fromSrgbBytes(byte(parts[0]), byte(parts[1]), byte(parts[2]), alphaOf(alphaText))
  }
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/.exec(t)
  if (hex) {
    const h = hex[1].length === 3 ? [...hex[1]].map((c) => c + c).join('') : hex[1]
    return fromSrgbBytes(parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16))
  }
  return null
}

/** A colour with opacity laid over an opaque ground, blended as the web view blends: in encoded sRGB. */
export function over(top: Rgb, ground: Rgb): Rgb {
  const a = top.alpha
  return { r: top.r * a + ground.r * (1 - a), g: top.g * a + ground.g * (1 - a), b: top.b * a + ground.b * (1 - a), alpha: 1 }
}

export const luminance = (c: Rgb) => 0.2126 * toLinear(c.r) + 0.7152 * toLinear(c.g) + 0.0722 * toLinear(c.b)

/** The contrast ratio of a mark over its ground, 1 to 21. */
export function contrastRatio(mark: Rgb, ground: Rgb): number {
  const a = luminance(over(mark, ground))
  const b = luminance(ground)
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)
}
