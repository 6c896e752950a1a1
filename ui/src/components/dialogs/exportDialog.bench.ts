// What typing in the export dialog costs at 100,000 photos, every photo
// identified as one of 60 species: a keystroke in the sub-folder template, in
// the file-name template and in the author field, each timed from the input
// event to the end of Vue's patch of the preview; and the plan of every
// target that the export button makes. The reference is that full plan: what
// each keystroke cost when the preview planned every photo. Prints
// "name: value" lines; run with
// `npx vitest bench --run src/components/dialogs/exportDialog.bench.ts`.
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterAll, bench, describe } from 'vitest'
import { nextTick } from 'vue'
import type { PhotoState } from '../../bridge/types'
import { EXPORT_KEY, planExport, loadExportSettings } from '../../lib/exportJob'
import { nameContext } from '../../lib/nameTemplate'
import { shootLibrary } from '../../stores/benchLibrary'
import { installFakeShell } from '../../stores/fakeShell'
import { useLibrary } from '../../stores/library'
import ExportDialog from './ExportDialog.vue'

const COUNT = 100_000
const ROUNDS = 20
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

setActivePinia(createPinia())
const photos = shootLibrary(COUNT)
const states: PhotoState[] = photos.map((p, i) => ({
  path: p.path,
  rating: i % 6,
  flag: null,
  favorite: false,
  sharpness: null,
  identification: { status: 'ai', species: { latin: `Genus species${i % 60}`, cn: `物种${i % 60}`, clade: i % 3 ? '鸟类' : '昆虫' }, result: null },
}))
installFakeShell({ library: () => ({ folders: [{ path: '/lib', missing: false }], photos, states }) })
const lib = useLibrary()
await lib.restore()
// Custom templates, so both fields are shown.
localStorage.setItem(EXPORT_KEY, JSON.stringify({ folder: '/out', scope: 'all', folderTemplate: '{类群}/{物种}/', nameTemplate: '{物种}_{日期}_{序号}_' }))
lib.exportOpen = true
const opening = performance.now()
const wrapper = mount(ExportDialog, { attachTo: document.body })
await nextTick()
const openMs = performance.now() - opening

const field = (label: string) => wrapper.find(`input[aria-label="${label}"]`).element as HTMLInputElement
const author = wrapper.find('input[placeholder^="写进 EXIF"]').element as HTMLInputElement

/** Types one character at the end of a field, then takes it away again: two keystrokes, timed apart. */
async function type(input: HTMLInputElement, into: number[]) {
  for (const text of [`${input.value}x`, input.value]) {
    const start = performance.now()
    input.value = text
    input.dispatchEvent(new Event('input'))
    await nextTick()
    into.push(performance.now() - start)
  }
}

const folderKeys: number[] = []
const nameKeys: number[] = []
const authorKeys: number[] = []
for (let i = 0; i < ROUNDS; i++) {
  await type(field('子文件夹模板'), folderKeys)
  await type(field('文件名模板'), nameKeys)
  await type(author, authorKeys)
}
const preview = wrapper.find('[data-test="export-preview"]').text()

const settings = loadExportSettings(0)
const contexts = lib.photos.map((p) => nameContext(p, lib.ids.get(p.path)?.species, lib.ratings.get(p.path), ''))
const full: number[] = []
for (let i = 0; i < 5; i++) {
  const start = performance.now()
  planExport(settings, contexts)
  full.push(performance.now() - start)
}

describe(`typing in the export dialog at ${COUNT} photos`, () => {
  bench('a keystroke in the sub-folder template', async () => {
    await type(field('子文件夹模板'), [])
  })
})

afterAll(() => {
  wrapper.unmount()
  console.log(
    [
      `photos: ${COUNT}`,
      `preview_shows_numbers: ${/_0\d\d\d?\.jpg/.test(preview) ? 1 : 0}`,
      `preview: ${preview.replace(/\s+/g, " ")}`,
      `open_dialog_ms: ${openMs.toFixed(1)}`,
      `subfolder_keystroke_p50_ms: ${median(folderKeys).toFixed(2)}`,
      `filename_keystroke_p50_ms: ${median(nameKeys).toFixed(2)}`,
      `author_keystroke_p50_ms: ${median(authorKeys).toFixed(2)}`,
      `plan_every_target_p50_ms: ${median(full).toFixed(1)}`,
      `ratio: ${(median(folderKeys) / median(full)).toFixed(3)}`,
    ].join('\n'),
  )
})
