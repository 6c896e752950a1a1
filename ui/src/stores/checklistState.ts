// The species checklist as store members: the choices of the side panel and
// the checklist view, and the entries, years, clades and rows derived from
// the library. Derived only while a view reads them.
import { computed, reactive, toRaw } from 'vue'
import {
  buildChecklist,
  checklistClades as cladesOf,
  checklistRows as rowsOf,
  checklistYears as yearsOf,
  defaultChecklistView,
} from '../lib/checklist'
import type { ViewState } from './viewState'

export function createChecklistState(view: ViewState) {
  const checklistView = reactive(defaultChecklistView())
  // The marks maps are read raw, as every whole-library view reads them, and
  // followed through the marks counters.
  const checklist = computed(() => {
    void view.marksVersion.value
    void view.otherMarksVersion.value
    const source = {
      photos: view.photos.value,
      ids: toRaw(view.ids.value),
      marks: { ratings: toRaw(view.ratings.value), flags: toRaw(view.flags.value), favorites: toRaw(view.favorites.value) },
      burstInfo: toRaw(view.burstInfo.value),
    }
    return buildChecklist(source, checklistView.confirmedOnly)
  })
  const checklistYears = computed(() => yearsOf(checklist.value))
  const checklistClades = computed(() => cladesOf(checklist.value))
  const checklistRows = computed(() => rowsOf(checklist.value, checklistView))
  return { checklistView, checklist, checklistYears, checklistClades, checklistRows }
}
