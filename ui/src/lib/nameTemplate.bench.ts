// What a keystroke in the export dialog's name templates costs at 100,000
// photos: the preview plans only its first targets, and groups by folder only
// when the sub-folder template changes; the export plans all.
// Run with `npx vitest bench --run src/lib/nameTemplate.bench.ts`.
import { bench, describe } from 'vitest'
import { toEntry } from './entries'
import { folderGroups, nameContext, planExportTargets, previewExportTargets } from './nameTemplate'

const COUNT = 100_000
const SPECIES = Array.from({ length: 60 }, (_, i) => ({ latin: `Genus species${i}`, cn: `物种${i}`, clade: i % 3 ? '鸟类' : '昆虫' }))
const contexts = Array.from({ length: COUNT }, (_, i) => {
  const day = String(1 + (i % 28)).padStart(2, '0')
  const time = `${String(Math.floor(i / 3600) % 24).padStart(2, '0')}:${String(Math.floor(i / 60) % 60).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}`
  const photo = toEntry({ path: `/lib/IMG_${i}.JPG`, fileName: `IMG_${i}.JPG`, folder: '/lib', takenAt: `2026-05-${day} ${time}` })
  return nameContext(photo, i % 4 ? SPECIES[i % SPECIES.length] : null, i % 6, '')
})

describe(`export names at ${COUNT} photos`, () => {
  bench('plan every target (the export)', () => {
    planExportTargets(contexts, '{类群}/{物种}', '{物种}_{日期}_{序号}')
  })
  const groups = folderGroups(contexts, '{类群}/{物种}')
  bench('plan the three previewed targets (a keystroke in the file-name template)', () => {
    previewExportTargets(contexts, groups, '{物种}_{日期}_{序号}', 3)
  })
  bench('group by folder and plan the preview (a keystroke in the sub-folder template)', () => {
    previewExportTargets(contexts, folderGroups(contexts, '{类群}/{物种}'), '{物种}_{日期}_{序号}', 3)
  })
})
