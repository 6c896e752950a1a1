// The preferences as store members, read once at start and written whole
// after every change.
import { ref } from 'vue'
import {
  DEFAULT_PREFS,
  PREFS_KEY,
  parsePrefs,
  readStored,
  rootFontSize,
  writeStored,
  type Prefs,
} from '../lib/prefs'

export function createPrefsState() {
  const theme = ref(DEFAULT_PREFS.theme)
  const uiScale = ref(DEFAULT_PREFS.uiScale)
  const gridStyle = ref(DEFAULT_PREFS.gridStyle)
  const gridScaling = ref(DEFAULT_PREFS.gridScaling)
  const leftWidth = ref(DEFAULT_PREFS.leftWidth)
  const rightWidth = ref(DEFAULT_PREFS.rightWidth)
  const thumbSize = ref(DEFAULT_PREFS.thumbSize)
  const burstGap = ref(DEFAULT_PREFS.burstGap)
  const collapseBursts = ref(DEFAULT_PREFS.collapseBursts)
  const showStatusBar = ref(DEFAULT_PREFS.showStatusBar)
  const writeXmp = ref(DEFAULT_PREFS.writeXmp)

  const current = (): Prefs => ({
    theme: theme.value,
    uiScale: uiScale.value,
    gridStyle: gridStyle.value,
    gridScaling: gridScaling.value,
    leftWidth: leftWidth.value,
    rightWidth: rightWidth.value,
    thumbSize: thumbSize.value,
    burstGap: burstGap.value,
    collapseBursts: collapseBursts.value,
    showStatusBar: showStatusBar.value,
    writeXmp: writeXmp.value,
  })

  function savePrefs() {
    writeStored(PREFS_KEY, JSON.stringify(current()))
  }

  function setThemeAttribute(name: string) {
    document.documentElement.setAttribute('data-theme', name)
  }

  function setRootFontSize(scale: number) {
    document.documentElement.style.fontSize = rootFontSize(scale)
  }

  function applyTheme(name: string) {
    theme.value = name
    setThemeAttribute(name)
    savePrefs()
  }

  function applyScale(scale: number) {
    uiScale.value = scale
    setRootFontSize(scale)
    savePrefs()
  }

  function loadPrefs() {
    const p = parsePrefs(readStored(PREFS_KEY))
    theme.value = p.theme
    uiScale.value = p.uiScale
    gridStyle.value = p.gridStyle
    gridScaling.value = p.gridScaling
    leftWidth.value = p.leftWidth
    rightWidth.value = p.rightWidth
    thumbSize.value = p.thumbSize
    burstGap.value = p.burstGap
    collapseBursts.value = p.collapseBursts
    showStatusBar.value = p.showStatusBar
    writeXmp.value = p.writeXmp
    setThemeAttribute(p.theme)
    setRootFontSize(p.uiScale)
  }

  return {
    theme,
    uiScale,
    gridStyle,
    gridScaling,
    leftWidth,
    rightWidth,
    thumbSize,
    burstGap,
    collapseBursts,
    showStatusBar,
    writeXmp,
    savePrefs,
    applyTheme,
    applyScale,
    loadPrefs,
  }
}

export type PrefsState = ReturnType<typeof createPrefsState>
