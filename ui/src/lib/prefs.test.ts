import { describe, expect, it } from 'vitest'
import { DEFAULT_PREFS, parsePrefs, rootFontSize } from './prefs'

describe('preferences read from storage', () => {
  it.each([
    [null, {}],
    ['not json', {}],
    ['[1,2]', {}],
    ['{"leftWidth":1000}', { leftWidth: 320 }],
    ['{"leftWidth":3}', { leftWidth: 176 }],
    ['{"rightWidth":1000}', { rightWidth: 440 }],
    ['{"burstGap":3}', { burstGap: 1 }],
    ['{"burstGap":0.5}', { burstGap: 0.5 }],
    ['{"thumbSize":100000}', { thumbSize: 320 }],
    ['{"thumbSize":-5}', { thumbSize: 120 }],
    ['{"thumbSize":"big"}', {}],
    ['{"uiScale":0}', { uiScale: 75 }],
    ['{"uiScale":9999}', { uiScale: 150 }],
    ['{"uiScale":108}', { uiScale: 108 }],
    ['{"theme":""}', {}],
    ['{"theme":"nord","gridStyle":"tile","gridScaling":"contain"}', { theme: 'nord', gridStyle: 'tile', gridScaling: 'contain' }],
    ['{"writeXmp":"yes","collapseBursts":1,"showStatusBar":false}', { showStatusBar: false }],
    ['{"writeXmp":true}', { writeXmp: true }],
  ])('%s loads as the defaults with %j', (text, changed) => {
    expect(parsePrefs(text)).toEqual({ ...DEFAULT_PREFS, ...changed })
  })

  it.each([
    [100, '16px'],
    [108, '17.28px'],
    [94, '15.04px'],
  ])('a scale of %d sets the root font to %s', (scale, px) => {
    expect(rootFontSize(scale)).toBe(px)
  })
})
