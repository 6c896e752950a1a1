// The page's one model of the library. Its parts are built in their own
// modules and joined here into the single `library` store.
import { defineStore } from 'pinia'
import { createChecklistState } from './checklistState'
import { createFileOpGate } from './fileOpGate'
import { createFolderOps } from './folderOps'
import { createMarksState } from './marksState'
import { createPrefsState } from './prefsState'
import { createViewState } from './viewState'

export const useLibrary = defineStore('library', () => {
  const prefs = createPrefsState()
  const view = createViewState(prefs)
  const gate = createFileOpGate()
  const marks = createMarksState(view, prefs, gate)
  const folders = createFolderOps(view, marks, prefs, gate)
  const checklist = createChecklistState(view)

  function setBurstGap(seconds: number) {
    prefs.burstGap.value = seconds
    void marks.writeXmpForAll()
    view.leaveVanishedBurst()
    prefs.savePrefs()
  }

  return { ...prefs, ...view, ...marks, ...folders, ...checklist, setBurstGap }
})

export type LibraryStore = ReturnType<typeof useLibrary>
