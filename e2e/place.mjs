// Window tests of keeping the photographer's place: the pictures of a folder
// that is not connected stay on screen at every grid layout and in the
// inspector; removing another folder leaves the pictures on screen; an
// opened burst closes when another filter is chosen; P, X and the arrow in
// 待筛选 act on the photo shown, in the grid and in the viewer; automatic
// picking leaves a hearted frame off the reject list. At 1440 x 900, with
// screenshots in a light and a dark theme there and at 1000 x 640.
import { execFileSync } from 'node:child_process'
import { mkdirSync, renameSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { press, until } from './culling.mjs'
import { clickAt, element, settle } from './layout.mjs'
import { pageTools } from './page.mjs'

const LIB = "document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('library')"
const CELL = '[data-test="photo-cell"]'
const KEY = { enter: '\uE007', escape: '\uE00C', right: '\uE014', tab: '\uE004', shift: '\uE008' }
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// Eight photos a minute apart, then a burst of three a second apart whose
// last frame is blurred: the scoring finds it clearly soft.
const SINGLES = ['firebrick', 'seagreen', 'steelblue', 'goldenrod', 'orchid', 'slategray', 'teal', 'sienna']
const BURST = ['B_1.jpg', 'B_2.jpg', 'B_3.jpg']

function exif(file, time, model) {
  try {
    execFileSync('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=${time}`, `-Model=${model}`, file])
  } catch {}
}

function makePhotos(dir) {
  mkdirSync(dir, { recursive: true })
  SINGLES.forEach((colour, i) => {
    const file = join(dir, `S_${i + 1}.jpg`)
    execFileSync('convert', ['-size', '480x320', `gradient:${colour}-white`, file])
    exif(file, `2026:06:01 09:0${i}:00`, 'E2E Place')
  })
  BURST.forEach((name, i) => {
    const file = join(dir, name)
    const blur = i === 2 ? ['-blur', '0x6'] : []
    execFileSync('convert', ['-size', '480x320', 'pattern:checkerboard', '-fill', 'none', '-stroke', 'black', '-draw', 'line 0,0 480,320', ...blur, file])
    exif(file, `2026:06:01 10:00:0${i}`, 'E2E Place')
  })
}

/** Every cell on screen shows a loaded picture, fully drawn. */
const ALL_PICTURES_SHOWN = `
  const cells = [...document.querySelectorAll('${CELL}')]
  const bad = cells.filter((c) => {
    const img = c.querySelector('img')
    return !img || !img.complete || img.naturalWidth === 0 || img.classList.contains('opacity-0')
  })
  return { cells: cells.length, bad: bad.map((c) => c.dataset.path.split('/').pop() + ':' + c.textContent.trim().slice(0, 12)),
           sizes: [...new Set(cells.map((c) => (c.querySelector('img')?.getAttribute('src') || '').match(/[?&]s=(\\d+)/)?.[1]))] }`

export async function runPlaceTests(ctx) {
  const { driver, test, inPage, Skip, launchFolder } = ctx
  const { outDir, run, shoot } = pageTools(driver, inPage)
  const resize = async (width, height) => {
    await driver.request('POST', driver.s('/window/rect'), { width, height })
    await until(`the window at ${width} x ${height}`, () => driver.execute(`return window.innerWidth === ${width} && window.innerHeight === ${height}`))
  }
  /** Screenshots of the window as it stands, in a light and a dark theme, at the default and the least size. */
  const shootThemes = async (name) => {
    for (const [width, height] of [[1440, 900], [1000, 640]]) {
      await resize(width, height)
      for (const theme of ['light', 'dark']) {
        await run(`${LIB}.applyTheme(args[0])`, [theme])
        await sleep(250)
        await settle(ctx)
        await shoot(`${name}-${width}x${height}-${theme}`)
      }
    }
    await resize(1440, 900)
  }
  const dir = `${launchFolder}-place`
  const unplugged = `${dir}-unplugged`
  const path = (name) => join(dir, name)
  let ready = false

  await test('a folder of singles and a burst joins the library at 1440 x 900', async () => {
    if (!(await driver.execute(`return document.querySelectorAll('${CELL}').length`))) throw new Skip('the grid is not showing photos')
    await resize(1440, 900)
    rmSync(dir, { recursive: true, force: true })
    makePhotos(dir)
    await run(
      `const lib = ${LIB}
       await lib.addFolderPath(args[0], true)
       lib.thumbSize = 180; lib.gridScaling = 'cover'; lib.gridStyle = 'card'
       lib.leftOpen = true; lib.rightOpen = true
       lib.select(args[1])`,
      [dir, path('S_1.jpg')],
    )
    const count = await until('the folder in the grid', () => run(`return ${LIB}.visible.length === 11 && ${LIB}.bursts.some((b) => b.paths.length === 3 && b.id === args[0])`, [path('B_1.jpg')]))
    if (!count) throw new Error('the folder did not show')
    ready = true
  })

  await test('pictures of a disconnected folder stay at every grid layout and in the inspector', async () => {
    if (!ready) throw new Skip('no folder')
    await until('the thumbnails', async () => (await run(ALL_PICTURES_SHOWN)).bad.length === 0)
    await until('the inspector preview', () =>
      run(`const i = document.querySelector('[data-test="inspector-preview"] img'); return !!i && i.complete && i.naturalWidth > 0`),
    )
    const online = await run(ALL_PICTURES_SHOWN)
    renameSync(dir, unplugged)
    try {
      await run(`await ${LIB}.checkFolders()`)
      const missing = await run(`return ${LIB}.folders.find((f) => f.path === args[0])?.missing`, [dir])
      if (!missing) throw new Error('the folder was not seen missing')
      const seen = []
      for (const [what, change] of [
        ['contain', `${LIB}.gridScaling = 'contain'`],
        ['a larger size', `${LIB}.thumbSize = 260`],
        ['tiles', `${LIB}.gridStyle = 'tile'; ${LIB}.thumbSize = 150`],
      ]) {
        await run(change)
        await settle(ctx)
        const shown = await until(`the pictures with ${what}`, async () => {
          const s = await run(ALL_PICTURES_SHOWN)
          return s.bad.length === 0 && s.cells > 0 ? s : null
        }).catch(async (e) => {
          throw new Error(`${e.message}: ${JSON.stringify(await run(ALL_PICTURES_SHOWN))}`)
        })
        seen.push(`${what}: s=${shown.sizes}`)
      }
      console.log(`        online s=${online.sizes}; unplugged ${seen.join('; ')}`)
      await run(`const lib = ${LIB}; lib.gridStyle = 'card'; lib.thumbSize = 180; lib.gridScaling = 'contain'; lib.select(args[0])`, [path('S_5.jpg')])
      // This photo's large preview was never made: the inspector shows the grid's.
      // (The photo selected before may still be shown for a moment.)
      const previewNow = () =>
        run(`const box = document.querySelector('[data-test="inspector-preview"]')
             const i = box && box.querySelector('img')
             return i && i.complete && i.naturalWidth > 0 ? { text: box.textContent.trim(), src: i.getAttribute('src') } : null`)
      await until('the inspector preview of a photo never opened', async () => {
        const p = await previewNow()
        return p && p.src.includes(encodeURIComponent('S_5.jpg')) ? p : null
      }).catch(async (e) => {
        const p = await previewNow()
        throw new Error(p ? `the inspector shows ${p.src}` : e.message)
      })
      await shootThemes('offline')
    } finally {
      renameSync(unplugged, dir)
      await run(`const lib = ${LIB}; await lib.checkFolders(); lib.gridScaling = 'cover'; lib.thumbSize = 180; lib.gridStyle = 'card'`)
    }
  })

  await test('removing another folder leaves the pictures on screen', async () => {
    if (!ready) throw new Skip('no folder')
    const other = `${launchFolder}-other`
    rmSync(other, { recursive: true, force: true })
    mkdirSync(other, { recursive: true })
    for (const n of [1, 2]) {
      const file = join(other, `O_${n}.jpg`)
      execFileSync('convert', ['-size', '480x320', 'gradient:navy-white', file])
      exif(file, `2026:07:01 08:0${n}:00`, 'E2E Other')
    }
    await run(`const lib = ${LIB}; await lib.addFolderPath(args[0], true); lib.setFilter('all'); lib.select(lib.visible[0].path)`, [other])
    await run(`document.querySelector('[data-test="photo-grid"]').scrollTop = 0`)
    await until('the thumbnails', async () => (await run(ALL_PICTURES_SHOWN)).bad.length === 0)
    await run(`await ${LIB}.removeFolder(args[0])`, [other])
    await settle(ctx)
    const after = await until('the pictures after the removal', async () => {
      const s = await run(ALL_PICTURES_SHOWN)
      return s.bad.length === 0 ? s : null
    }, 6000).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await run(ALL_PICTURES_SHOWN))}`)
    })
    if (after.cells < 10) throw new Error(`only ${after.cells} cells`)
    rmSync(other, { recursive: true, force: true })
  })

  await test('an opened burst closes when 已选 is chosen, and its badge opens it again', async () => {
    if (!ready) throw new Skip('no folder')
    await run(`const lib = ${LIB}; lib.rail = 'library'; lib.leftOpen = true; lib.setFilter('folder:' + args[0])`, [dir])
    await settle(ctx)
    const badge = `${CELL}[data-path="${path('B_1.jpg')}"] [title^="连拍，共"]`
    await clickAt(driver, badge)
    await settle(ctx)
    const opened = await run(`return [${LIB}.filterKey, !!${LIB}.openedBurst, !!document.querySelector('[title="回到之前的列表"]')]`)
    await clickAt(driver, '[data-test="filter-pick"]')
    await settle(ctx)
    const after = await run(`return [${LIB}.filterKey, ${LIB}.openedBurst, !!document.querySelector('[title="回到之前的列表"]')]`)
    await run(`${LIB}.setFilter('folder:' + args[0])`, [dir])
    await settle(ctx)
    const badgeTitle = await run(`return document.querySelector(args[0])?.title ?? null`, [badge])
    await clickAt(driver, badge)
    await settle(ctx)
    const again = await run(`return ${LIB}.filterKey`)
    await clickAt(driver, '[title="回到之前的列表"]')
    await settle(ctx)
    const back = await run(`return ${LIB}.filterKey`)
    const faults = []
    if (opened.join() !== [`burst:${path('B_1.jpg')}`, true, true].join()) faults.push(`opened: ${JSON.stringify(opened)}`)
    if (after[0] !== 'pick' || after[1] !== null || after[2]) faults.push(`after 已选: ${JSON.stringify(after)}`)
    if (badgeTitle !== '连拍，共 3 张。点击查看这一组') faults.push(`badge title ${badgeTitle}`)
    if (again !== `burst:${path('B_1.jpg')}`) faults.push(`the badge opened ${again}`)
    if (back !== `folder:${dir}`) faults.push(`back to ${back}`)
    if (faults.length) throw new Error(faults.join('; '))
  })

  // A click with Shift held, as the photographer extends a selection.
  const shiftClick = async (selector) => {
    const origin = { 'element-6066-11e4-a52e-4f735466cecf': await element(driver, selector) }
    await driver.request('POST', driver.s('/actions'), {
      actions: [
        { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: KEY.shift }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'keyUp', value: KEY.shift }] },
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [{ type: 'pause' }, { type: 'pointerMove', origin, x: 0, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pause' }],
        },
      ],
    })
    await driver.request('DELETE', driver.s('/actions')).catch(() => {})
  }
  const menuOpen = () => driver.execute('return !!document.querySelector(\'[data-test="context-menu"]\')')

  await test('a right-click inside the selection keeps it and acts on the photo clicked; Tab and a resized window close the menu', async () => {
    if (!ready) throw new Skip('no folder')
    const [a, c] = [path('B_2.jpg'), path('S_7.jpg')]
    const cell = (p) => `${CELL}[data-path="${p}"]`
    await run(`const lib = ${LIB}; lib.rail = 'library'; lib.leftOpen = true; lib.rightOpen = true; lib.setFilter('folder:' + args[0]); lib.clearSelection()`, [dir])
    await settle(ctx)
    // B_2 (a burst frame) clicked, S_7 shift-clicked: S_7 to B_2 selected, S_7 current.
    await clickAt(driver, cell(a))
    await shiftClick(cell(c))
    await settle(ctx)
    const state = () => run(`const lib = ${LIB}; return { focus: lib.focus && lib.focus.split('/').pop(), selected: [...lib.selected].map((p) => p.split('/').pop()).sort(), viewer: lib.viewerOpen }`)
    const before = await state()
    await clickAt(driver, cell(a), 2)
    await settle(ctx)
    const opened = await state()
    const burstRow = await run(`return document.querySelector('[data-test="menu-burst"]')?.textContent.trim() ?? null`)
    await shoot('menu-inside-selection-1440x900')
    await clickAt(driver, '[data-test="menu-view"]')
    await settle(ctx)
    const viewed = await state()
    await press(driver, KEY.escape)
    await settle(ctx)

    // The same menu again; Tab hides both panels and the grid reflows under it.
    await clickAt(driver, cell(a), 2)
    await settle(ctx)
    const openedAgain = await menuOpen()
    await press(driver, KEY.tab)
    await sleep(400)
    const afterTab = { menu: await menuOpen(), panels: await run(`return [${LIB}.leftOpen, ${LIB}.rightOpen]`) }
    await press(driver, KEY.escape)
    await press(driver, KEY.tab)
    await sleep(400)
    // And once more; the window is made smaller under it.
    await clickAt(driver, cell(a), 2)
    await settle(ctx)
    await resize(1300, 860)
    await sleep(300)
    const afterResize = await menuOpen()
    await resize(1440, 900)
    if (await menuOpen()) await press(driver, KEY.escape)
    await run(`${LIB}.leftOpen = true; ${LIB}.rightOpen = true`)

    const four = ['B_1.jpg', 'B_2.jpg', 'S_7.jpg', 'S_8.jpg']
    const faults = []
    if (before.focus !== 'S_7.jpg' || before.selected.join() !== four.join()) faults.push(`before the menu: ${JSON.stringify(before)}`)
    if (opened.focus !== 'B_2.jpg' || opened.selected.join() !== four.join()) faults.push(`with the menu open: ${JSON.stringify(opened)}`)
    if (burstRow !== '查看这组连拍 (3)') faults.push(`the burst row reads ${burstRow}`)
    if (!viewed.viewer || viewed.focus !== 'B_2.jpg' || viewed.selected.join() !== four.join()) faults.push(`查看大图 showed ${JSON.stringify(viewed)}`)
    if (!openedAgain) faults.push('the menu did not open again')
    if (afterTab.menu || afterTab.panels.join() !== 'false,false') faults.push(`after Tab: ${JSON.stringify(afterTab)}`)
    if (afterResize) faults.push('the menu stayed open over a resized window')
    if (faults.length) throw new Error(faults.join('; '))
  })

  await test('P, X and → in 待筛选 act on the photo shown, in the grid and in the viewer', async () => {
    if (!ready) throw new Skip('no folder')
    await run(`const lib = ${LIB}; lib.setFilter('unreviewed'); lib.select(args[0])`, [path('S_2.jpg')])
    await settle(ctx)
    await clickAt(driver, `${CELL}[data-path="${path('S_2.jpg')}"]`)
    await settle(ctx)
    const state = () =>
      run(`const lib = ${LIB}
           const cur = document.querySelector('${CELL}[data-current="true"]')
           return { focus: lib.focus && lib.focus.split('/').pop(), selected: [...lib.selected].map((p) => p.split('/').pop()),
                    cell: cur && cur.dataset.path.split('/').pop(), viewer: lib.viewerOpen,
                    shown: (document.querySelector('[data-test="viewer-name"]') || {}).textContent || null,
                    inspector: (document.querySelector('[data-test="photo-inspector"]') || {}).textContent || '' }`)
    const steps = []
    const step = async (key, want) => {
      await press(driver, key)
      await sleep(150)
      await settle(ctx)
      const s = await until(`${want.focus} after ${JSON.stringify(key)}`, async () => {
        const s = await state()
        return s.focus === want.focus && s.inspector.includes(want.focus) ? s : null
      }, 4000).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify({ ...(await state()), inspector: undefined })}`)
      })
      steps.push(s)
      const faults = []
      if (s.selected.join() !== want.focus) faults.push(`selected ${s.selected}`)
      if (want.viewer ? s.shown !== want.focus || !s.viewer : s.cell !== want.focus) faults.push(`shown ${s.shown} cell ${s.cell}`)
      if (faults.length) throw new Error(`after ${JSON.stringify(key)}: ${faults.join('; ')}`)
    }
    await step('p', { focus: 'S_3.jpg' })
    await shootThemes('culling-unreviewed')
    await step(KEY.right, { focus: 'S_4.jpg' })
    await step('x', { focus: 'S_5.jpg' })
    await press(driver, KEY.enter)
    await until('the viewer', () => run(`return ${LIB}.viewerOpen`))
    await step('p', { focus: 'S_6.jpg', viewer: true })
    await shootThemes('viewer-unreviewed')
    await step(KEY.right, { focus: 'S_7.jpg', viewer: true })
    await step('x', { focus: 'S_8.jpg', viewer: true })
    await press(driver, KEY.escape)
    const flags = await run(`const lib = ${LIB}; return args[0].map((n) => lib.flags.get(n) ?? null)`, [['S_2', 'S_3', 'S_4', 'S_5', 'S_6', 'S_7'].map((n) => path(`${n}.jpg`))])
    if (flags.join() !== ['pick', null, 'reject', 'pick', null, 'reject'].join()) throw new Error(`flags ${JSON.stringify(flags)}`)
  })

  await test('automatic picking leaves a hearted soft frame off the reject list', async () => {
    if (!ready) throw new Skip('no folder')
    const frames = BURST.map(path)
    await run(`const lib = ${LIB}; lib.setFilter('folder:' + args[0]); lib.select(args[1])`, [dir, frames[2]])
    await settle(ctx)
    await clickAt(driver, `${CELL}[data-path="${frames[2]}"]`)
    await press(driver, 'f')
    await run(`await ${LIB}.analyzeSharpness(args[0])`, [frames])
    const relative = await run(`return args[0].map((p) => ${LIB}.burstInfo.get(p)?.relative ?? null)`, [frames])
    if (!(relative[2] < 70)) throw new Error(`the blurred frame scores ${JSON.stringify(relative)}: not soft`)
    await run(`document.querySelector('[data-test="auto-pick"]').scrollIntoView({ block: 'center' })`)
    await clickAt(driver, '[data-test="auto-pick"] + label input')
    await settle(ctx)
    await clickAt(driver, '[data-test="auto-pick"]')
    await settle(ctx)
    const flags = await run(`return args[0].map((p) => ${LIB}.flags.get(p) ?? null)`, [frames])
    const heart = await run(`return ${LIB}.favorites.has(args[0])`, [frames[2]])
    await shootThemes('auto-pick')
    if (!flags.includes('pick') || flags[2] !== null || !heart) throw new Error(`flags ${JSON.stringify(flags)} relative ${JSON.stringify(relative)}`)
  })

  await test('the place folder leaves the library', async () => {
    if (!ready) throw new Skip('no folder')
    await run(`const lib = ${LIB}; await lib.removeFolder(args[0]); lib.setFilter('all'); lib.applyTheme('dark')`, [dir])
    rmSync(dir, { recursive: true, force: true })
  })
}
