import { flushPromises, mount } from '@vue/test-utils'
import { expect, it } from 'vitest'
import type { Photo, PhotoState } from '../../bridge/types'
import { freshLibraryPerTest, loadLibrary } from '../../stores/testLibrary'
import SideTaxonomy from './SideTaxonomy.vue'

freshLibraryPerTest()

// One photo of each species; the clade texts name every icon of the tree.
const SPECIES = [
  ['Pica pica', '喜鹊', '雀形目鸟类', 'bird'],
  ['Papilio machaon', '金凤蝶', '蝶类', 'bug'],
  ['Bombyx mori', '家蚕蛾', '蛾类', 'bug'],
  ['Apis cerana', '中华蜜蜂', '昆虫', 'bug'],
  ['Vulpes vulpes', '赤狐', '哺乳动物', 'paw-print'],
  ['Sus scrofa', '野猪', '偶蹄兽', 'paw-print'],
  ['Lilium brownii', '野百合', '花卉', 'sprout'],
  ['Pinus armandii', '华山松', '种子植物', 'sprout'],
  ['Rana nigromaculata', '黑斑侧褶蛙', '两栖类', 'leaf'],
] as const

const photo = (i: number): Photo => ({ path: `/lib/P${i}.jpg`, fileName: `P${i}.jpg`, folder: '/lib', sizeBytes: 1, modifiedMs: 1, takenAt: '2026-05-01 10:00:00' })
const state = (i: number, [latin, cn, clade]: readonly string[]): PhotoState => ({
  path: photo(i).path,
  rating: 0,
  flag: null,
  favorite: false,
  sharpness: null,
  identification: { status: 'confirmed', species: { latin, cn, clade }, result: null },
})

async function mountTree() {
  // The two photos of the magpie put its clade first, with a second species.
  const states = [...SPECIES.map((s, i) => state(i, s)), state(20, SPECIES[0]), state(21, ['Parus minor', '大山雀', '雀形目鸟类'])]
  const { store } = await loadLibrary([...SPECIES.map((_, i) => photo(i)), photo(20), photo(21)], states)
  const wrapper = mount(SideTaxonomy, { attachTo: document.body })
  await flushPromises()
  return { store, wrapper }
}

const speciesRows = (w: Awaited<ReturnType<typeof mountTree>>['wrapper']) => w.findAll('[data-test^="filter-species:"]')

it('gives every species row the icon of its clade text', async () => {
  const { wrapper } = await mountTree()
  const icons = Object.fromEntries(
    speciesRows(wrapper).map((r) => [(r.attributes('data-test') ?? '').slice('filter-species:'.length), r.get('[data-test="species-icon"]').classes().join(' ')]),
  )
  for (const [latin, , , icon] of [...SPECIES, ['Parus minor', '', '', 'bird']]) expect(icons[latin], latin).toMatch(new RegExp(`lucide-${icon}\\b`))
  // The clade rows carry the chevron, not an icon of their own.
  expect(wrapper.findAll('[data-test^="filter-clade:"] svg')).toHaveLength(0)
})

it('folds and opens a clade by its chevron, and chooses it by its row', async () => {
  const { store, wrapper } = await mountTree()
  const names = () => speciesRows(wrapper).map((r) => r.text().replace(/\d+$/, ''))
  expect(names().slice(0, 2)).toEqual(['喜鹊', '大山雀'])
  const chevron = wrapper.findAll('[data-test="clade-fold"]')[0]
  expect(chevron.attributes('aria-expanded')).toBe('true')
  await chevron.trigger('click')
  expect(names()).not.toContain('喜鹊')
  expect(names()).toHaveLength(SPECIES.length - 1)
  expect(chevron.attributes('aria-expanded')).toBe('false')
  expect(store.filterKey).toBe('all')
  // Enter on the chevron opens the clade again and reaches no other key handler.
  let reached = false
  window.addEventListener('keydown', () => (reached = true), { once: true })
  await chevron.trigger('keydown', { key: 'Enter' })
  expect(names().slice(0, 2)).toEqual(['喜鹊', '大山雀'])
  expect(reached).toBe(false)
  await wrapper.get('[data-test="filter-clade:雀形目鸟类"]').trigger('click')
  expect(store.filterKey).toBe('clade:雀形目鸟类')
  expect(names()).toContain('喜鹊')
})
