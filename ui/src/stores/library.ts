// The page's one model of the library. Its parts are built in their own
// modules and joined here into the single `library` store.
import { defineStore } from 'pinia'
import { useAccount } from './account'
import { createBurstTools } from './burstTools'
import { createChecklistState } from './checklistState'
import { createFileOpGate } from './fileOpGate'
import { createFolderOps } from './folderOps'
import { createMarksState } from './marksState'
import { createPrefsState } from './prefsState'
import { createSpeciesState } from './speciesState'
import { createViewState } from './viewState'

export const useLibrary = defineStore('library', () => {
  const prefs = createPrefsState()
  const view = createViewState(prefs)
  const gate = createFileOpGate()
  const marks = createMarksState(view, prefs, gate)
  const folders = createFolderOps(view, marks, prefs, gate)
  const checklist = createChecklistState(view)
  const burstTools = createBurstTools(view, marks)
  const species = createSpeciesState(view, marks, () => useAccount())

  function setBurstGap(seconds: number) {
    prefs.burstGap.value = seconds
    void marks.writeXmpForAll()
    view.leaveVanishedBurst()
    prefs.savePrefs()
  }

  return { ...prefs, ...view, ...marks, ...folders, ...checklist, ...burstTools, ...species, setBurstGap }
})

export type LibraryStore = ReturnType<typeof useLibrary>
