import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { contrastRatio, MIN_MARK_CONTRAST, parseColour, type Rgb } from './contrast'

const colour = (text: string): Rgb => {
  const c = parseColour(text)
  if (!c) throw new Error(`unreadable colour ${text}`)
  return c
}

describe('contrast ratio', () => {
  it.each([
    ['#000', '#fff', 21],
    ['#fff', '#fff', 1],
    ['rgb(118, 118, 118)', '#fff', 4.54],
    ['oklch(100% 0 0)', 'oklch(0% 0 0)', 21],
    // Half-transparent white over black is a mid grey.
    ['rgba(255, 255, 255, 0.5)', '#000', 5.28],
    ['oklch(100% 0 0 / 50%)', '#000', 5.28],
  ])('%s over %s is %f:1', (mark, ground, ratio) => {
    expect(contrastRatio(colour(mark), colour(ground))).toBeCloseTo(ratio, 1)
  })

  it('reads the forms of computed styles and refuses others', () => {
    expect(parseColour('rgba(0, 0, 0, 0)')?.alpha).toBe(0)
    expect(parseColour('oklch(0.58 0.233 277.117)')).toEqual(parseColour('oklch(58% 58.25% 277.117)'))
    expect(parseColour('hsl(0 0% 0%)')).toBeNull()
    expect(parseColour('rgb(1 2)')).toBeNull()
  })
})

// The surfaces of the six themes (base-100, base-200, base-300) and their primary.
const THEMES: Record<string, { surfaces: string[]; primary: string }> = {
  dark: { surfaces: ['oklch(25.33% .016 252.42)', 'oklch(23.26% .014 253.1)', 'oklch(21.15% .012 254.09)'], primary: 'oklch(58% .233 277.117)' },
  dim: { surfaces: ['oklch(30.857% .023 264.149)', 'oklch(28.036% .019 264.182)', 'oklch(26.346% .018 262.177)'], primary: 'oklch(86.133% .141 139.549)' },
  forest: { surfaces: ['oklch(20.84% .008 17.911)', 'oklch(18.522% .007 17.911)', 'oklch(16.203% .007 17.911)'], primary: 'oklch(68.628% .185 148.958)' },
  nord: { surfaces: ['oklch(95.127% .007 260.731)', 'oklch(93.299% .01 261.788)', 'oklch(89.925% .016 262.749)'], primary: 'oklch(59.435% .077 254.027)' },
  black: { surfaces: ['oklch(0% 0 0)', 'oklch(19% 0 0)', 'oklch(22% 0 0)'], primary: 'oklch(35% 0 0)' },
  light: { surfaces: ['oklch(100% 0 0)', 'oklch(98% 0 0)', 'oklch(95% 0 0)'], primary: 'oklch(45% .24 277.023)' },
}

/** The mark colour that the style sheet gives each theme: its own, else the primary. */
function markColours(): Record<string, string> {
  const css = readFileSync(resolve(__dirname, '../style.css'), 'utf8')
  const marks: Record<string, string> = {}
  for (const m of css.matchAll(/:root\[data-theme="(\w+)"\]\s*\{\s*--mark:\s*([^;]+);/g)) marks[m[1]] = m[2]
  return marks
}

describe('focus and selection marks of the themes', () => {
  const marks = markColours()

  it.each(Object.keys(THEMES))('%s: the mark reaches 3:1 on every surface', (theme) => {
    const t = THEMES[theme]
    const mark = colour(marks[theme] ?? t.primary)
    for (const s of t.surfaces) expect(contrastRatio(mark, colour(s))).toBeGreaterThanOrEqual(MIN_MARK_CONTRAST)
  })

  it('overrides only the themes whose primary falls short', () => {
    const short = Object.keys(THEMES).filter((theme) =>
      THEMES[theme].surfaces.some((s) => contrastRatio(colour(THEMES[theme].primary), colour(s)) < MIN_MARK_CONTRAST),
    )
    expect(short.sort()).toEqual(Object.keys(marks).sort())
    expect(short.sort()).toEqual(['black', 'nord'])
  })
})
