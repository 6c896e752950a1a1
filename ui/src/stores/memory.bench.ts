// Where the page's script memory goes for a library of 100,000 photos: the
// result text while it is read, the photo records, and each derived list and
// map of the store. V8's heap stands in for the web view's script heap; the
// proportions carry over. Run with
// `NODE_OPTIONS=--expose-gc npx vitest bench --run src/stores/memory.bench.ts`.
import { createPinia, setActivePinia } from 'pinia'
import { afterAll, bench } from 'vitest'
import type { Photo } from '../bridge/types'
import { shootLibrary } from './benchLibrary'
import { installFakeShell } from './fakeShell'
import { useLibrary } from './library'

const COUNT = 100_000
const collect = (globalThis as { gc?: () => void }).gc ?? (() => {})
function heap(): number {
  collect()
  collect()
  return process.memoryUsage().heapUsed
}

const lines: string[] = [`photos: ${COUNT}`]
const perPhoto = (name: string, bytes: number) => lines.push(`${name}_bytes_per_photo: ${(bytes / COUNT).toFixed(0)}`)

const base = heap()
let text: string | null = JSON.stringify({ folders: [{ path: '/lib', missing: false }], photos: shootLibrary(COUNT), states: [] })
// The records the text was made from are gone before the text is measured.
const withText = heap()
perPhoto('result_text', withText - base)
lines.push(`result_text_mb: ${(text.length / 1e6).toFixed(1)}`)
let parsed: { photos: Photo[] } | null = JSON.parse(text)
text = null
perPhoto('parsed_records', heap() - base)

setActivePinia(createPinia())
installFakeShell({ library: () => ({ folders: [{ path: '/lib', missing: false }], photos: parsed!.photos, states: [] }) })
const store = useLibrary()
await store.restore()
parsed = null
let before = heap()
const step = (name: string, read: () => unknown) => {
  read()
  const after = heap()
  perPhoto(name, after - before)
  before = after
}
perPhoto('photo_entries_and_path_map', before - base)
step('bursts', () => store.bursts.length)
step('burst_info', () => store.burstInfo.size)
step('visible_list', () => store.visible.length)
step('stats', () => store.stats.total)
step('folder_tree', () => store.folderTree.length)
perPhoto('page_total', before - base)

bench('nothing: the figures are printed at the end', () => {})

afterAll(() => {
  lines.push(`ratio: ${((before - base) / COUNT / 2048).toFixed(2)}`)
  console.log(lines.join('\n'))
})
