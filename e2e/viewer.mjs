// Window tests of the viewer, the compare view and the inspector: Enter opens
// the current photo on its preview and Z swaps in the full-size picture at
// 100 %; the wheel zooms; the arrow shows the next photo fitted; Z typed into
// the search field is a letter; three photos compared share one zoom; a star
// of the inspector reaches the database; F6 takes the keyboard into the
// inspector, whose controls Tab goes round and Enter or Space press. Each view is drawn whole at the
// default and the least window, and photographed in a dark and a light theme.
import { execFileSync } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { press, storedMarks, until } from './culling.mjs'
import { BAR_FAULTS, clickAt, element, settle } from './layout.mjs'
import { pageTools } from './page.mjs'

const LIB = "document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('library')"
const KEY = { enter: '\uE007', escape: '\uE00C', right: '\uE014', up: '\uE013', down: '\uE015', tab: '\uE004', shift: '\uE008', f6: '\uE036' }
const PICTURE = '[data-test="photo-viewer"] [data-test="stage-picture"]'
const PANE = '[data-test="compare-pane"]'
// Large pictures of different shapes, one camera a second apart: one burst.
const PHOTOS = [
  ['L_1.jpg', 4000, 2667, 'steelblue'],
  ['L_2.jpg', 3000, 4000, 'seagreen'],
  ['L_3.jpg', 2400, 1600, 'goldenrod'],
  ['L_4.jpg', 800, 600, 'orchid'],
]
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

function makePhotos(dir) {
  mkdirSync(dir, { recursive: true })
  PHOTOS.forEach(([name, w, h, colour], i) => {
    const file = join(dir, name)
    const r = Math.round(Math.min(w, h) / 3)
    execFileSync('convert', [
      '-size', `${w}x${h}`, `gradient:${colour}-white`, '-fill', 'none', '-stroke', 'black', '-strokewidth', '4',
      '-draw', `circle ${w / 2},${h / 2} ${w / 2},${h / 2 - r}`, '-draw', `line 0,0 ${w},${h}`, '-draw', `line 0,${h} ${w},0`, file,
    ])
    try {
      execFileSync('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=2026:05:02 08:00:0${i}`, '-Model=E2E Big', file])
    } catch {}
  })
}

/** A scroll of the wheel over the centre of an element, by WebDriver's wheel input or, without it, a wheel event. */
async function wheel(ctx, selector, deltaY) {
  const origin = { 'element-6066-11e4-a52e-4f735466cecf': await element(ctx.driver, selector) }
  try {
    await ctx.driver.request('POST', ctx.driver.s('/actions'), {
      actions: [{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', origin, x: 0, y: 0, deltaX: 0, deltaY }] }],
    })
  } catch {
    await ctx.inPage(
      ctx.driver,
      `const el = document.querySelector(args[0]); const r = el.getBoundingClientRect()
       el.dispatchEvent(new WheelEvent('wheel', { deltaY: args[1], clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }))`,
      [selector, deltaY],
    )
  }
}

/** Two quick clicks at the centre of an element. */
async function doubleClick(driver, selector) {
  const origin = { 'element-6066-11e4-a52e-4f735466cecf': await element(driver, selector) }
  const click = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]
  await driver.request('POST', driver.s('/actions'), {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', origin, x: 0, y: 0 }, ...click, ...click] }],
  })
  await driver.request('DELETE', driver.s('/actions')).catch(() => {})
}

export async function runViewerTests(ctx) {
  const { driver, test, inPage, Skip, launchFolder } = ctx
  const { outDir, run, shoot } = pageTools(driver, inPage)
  const viewerState = () =>
    run(`const img = document.querySelector('${PICTURE}')
         const stage = img && img.closest('[data-test="zoom-stage"]').getBoundingClientRect()
         const r = img && img.getBoundingClientRect()
         return img && { src: img.getAttribute('src'), natural: img.naturalWidth, complete: img.complete,
           percent: (document.querySelector('[data-test="viewer-percent"]') || {}).textContent,
           name: document.querySelector('[data-test="viewer-name"]').textContent,
           inside: r.left >= stage.left - 1 && r.right <= stage.right + 1 && r.top >= stage.top - 1 && r.bottom <= stage.bottom + 1,
           width: r.width }`)
  const panes = () =>
    run(`return [...document.querySelectorAll('${PANE}')].map((p) => {
           const img = p.querySelector('[data-test="stage-picture"]')
           return { path: p.dataset.path, active: !!p.dataset.active, full: img && img.dataset.full === 'true', width: img ? img.getBoundingClientRect().width : 0,
                    percent: (p.querySelector('[data-test="pane-percent"]') || {}).textContent }
         })`)
  let paths = []
  // What holds the focus in the inspector: the control's test name, else its title or text.
  const focused = () =>
    run(`const a = document.activeElement
         const panel = document.querySelector('[data-test="photo-inspector"]')
         if (!a || !panel || !panel.contains(a)) return a ? 'outside: ' + a.tagName : 'nothing'
         return a === panel ? 'panel' : a.dataset.test || a.title || a.textContent.trim().slice(0, 12)`)
  /** Tab from where the focus is to the named control of the inspector, at most `limit` presses. */
  const tabTo = async (name, limit = 40) => {
    for (let i = 0; i < limit && (await focused()) !== name; i++) await press(driver, KEY.tab)
  }

  await test('four large photos join the library for the viewer', async () => {
    const shown = await driver.execute(`return document.querySelectorAll('[data-test="photo-cell"]').length`)
    if (!shown) throw new Skip('the grid is not showing photos')
    const dir = `${launchFolder}-large`
    makePhotos(dir)
    paths = await run(
      `const lib = ${LIB}
       await lib.addFolderPath(args[0], true)
       lib.setFilter('folder:' + args[0])
       lib.leftOpen = true
       lib.rightOpen = true
       return lib.visible.map((p) => p.path)`,
      [dir],
    )
    if (paths.length !== 4) throw new Error(`the folder lists ${JSON.stringify(paths)}`)
    // Sharpness scores for the burst and a recognition answer at genus rank for
    // the second photo, for the inspector to show.
    await run(
      `${LIB}.mergeStates(args[0].map((path, i) => ({ path, rating: 0, flag: null, favorite: false, sharpness: [60, 90, 50, 88][i],
         identification: i !== 1 ? null : { status: 'pending', species: null, result: {
           abstain: false, rankLevel: 'genus', confidence: 0.62, genus: { latin: 'Parus', cn: '山雀属' },
           top: [{ latin: 'Parus minor', cn: '远东山雀', clade: '鸟类', score: 0.58 }, { latin: 'Parus major', cn: '大山雀', clade: '鸟类', score: 0.31 }] } } })))`,
      [paths],
    )
  })

  await test('Enter shows the 1600 px preview; Z swaps in the full-size picture and shows 100%', async () => {
    if (paths.length !== 4) throw new Skip('no large photos')
    await run(`${LIB}.select(args[0])`, [paths[0]])
    await settle(ctx)
    await press(driver, KEY.enter)
    const preview = await until('the preview in the viewer', async () => {
      const s = await viewerState()
      return s && s.src.includes('s=1600') && s.complete && s.natural > 0 && s
    })
    if (!preview.inside) throw new Error(`the preview is not fitted: ${JSON.stringify(preview)}`)
    await press(driver, 'z')
    const full = await until('the full-size picture at 100%', async () => {
      const s = await viewerState()
      return s && s.src.includes('full=1') && s.percent === '100%' && s
    })
    if (full.natural !== 4000 || Math.abs(full.width - 4000) > 1) throw new Error(JSON.stringify(full))
  })

  await test('the wheel zooms the full-size picture without changing its source', async () => {
    if (paths.length !== 4) throw new Skip('no large photos')
    await wheel(ctx, '[data-test="photo-viewer"] [data-test="zoom-stage"]', 200)
    const s = await until('a zoom below 100%', async () => {
      const v = await viewerState()
      return v && v.percent && parseInt(v.percent) < 100 && v
    })
    if (!s.src.includes('full=1')) throw new Error(JSON.stringify(s))
    // e^(-0.0025 x 200) of 100 %, unless the wheel reported its turn in other units.
    console.log(`        a wheel turn of 200 shows ${s.percent}`)
  })

  await test('Z typed into the search field is a letter, and the zoom stays', async () => {
    if (paths.length !== 4) throw new Skip('no large photos')
    const before = (await viewerState()).percent
    if (await driver.execute('return !!document.querySelector(\'[data-test="search-open"]\')')) await clickAt(driver, '[data-test="search-open"]')
    await clickAt(driver, '[data-test="search"]')
    await press(driver, 'z')
    await settle(ctx)
    const typed = await run(`return document.querySelector('[data-test="search"]').value`)
    const after = (await viewerState()).percent
    await run(`${LIB}.query = ''; document.activeElement && document.activeElement.blur()`)
    await settle(ctx)
    if (typed !== 'z' || after !== before) throw new Error(`typed ${JSON.stringify(typed)}, zoom ${before} then ${after}`)
  })

  await test('the right arrow shows the next photo fitted', async () => {
    if (paths.length !== 4) throw new Skip('no large photos')
    await press(driver, KEY.right)
    const s = await until('the next photo', async () => {
      const v = await viewerState()
      return v && v.name === 'L_2.jpg' && v.complete && v.natural > 0 && v
    })
    if (!s.inside) throw new Error(`not fitted: ${JSON.stringify(s)}`)
    const done = await until('its full-size picture', async () => {
      const v = await viewerState()
      return v && v.src.includes('full=1') && v.percent && v
    })
    if (!done.inside || parseInt(done.percent) > 100) throw new Error(`not fitted: ${JSON.stringify(done)}`)
    await shoot('viewer-1440x900-dark')
  })

  await test('C compares three photos; zooming one pane zooms the others by the same factor', async () => {
    if (paths.length !== 4) throw new Skip('no large photos')
    await press(driver, KEY.escape)
    await run(`const lib = ${LIB}; lib.select(args[0]); lib.select(args[1], { toggle: true }); lib.select(args[2], { toggle: true })`, paths.slice(0, 3))
    await settle(ctx)
    await press(driver, 'c')
    const before = await until('three panes at full size', async () => {
      const p = await panes()
      return p.length === 3 && p.every((x) => x.full && x.percent) && p
    })
    const title = await run(`return document.querySelector('[data-test="compare-title"]').textContent`)
    await doubleClick(driver, `${PANE}:nth-child(2) [data-test="zoom-stage"]`)
    const after = await until('every pane zoomed', async () => {
      const p = await panes()
      return p.every((x, i) => x.width > before[i].width * 1.5) && p
    })
    const factors = after.map((x, i) => x.width / before[i].width)
    await shoot('compare-1440x900-dark')
    const faults = []
    if (title !== '对比 3 张') faults.push(`title ${title}`)
    if (Math.max(...factors) - Math.min(...factors) > 0.02 * factors[0]) faults.push(`zoom factors ${factors}`)
    if (after[1].percent !== '100%') faults.push(`the double-clicked pane shows ${after[1].percent}`)
    if (!after[1].active) faults.push('the double-clicked pane is not the active one')
    if (faults.length) throw new Error(faults.join('; '))
  })

  await test('in the compare view the arrow chooses a pane and a rating key marks that photo alone', async () => {
    if (paths.length !== 4) throw new Skip('no large photos')
    await press(driver, KEY.right)
    await press(driver, '4')
    await settle(ctx)
    const seen = await run(`const lib = ${LIB}; return [lib.compareActive, ...args[0].map((p) => lib.ratings.get(p) || 0)]`, [paths.slice(0, 3)])
    if (seen[0] !== paths[2] || seen.slice(1).join() !== '0,0,4') throw new Error(JSON.stringify(seen))
    await press(driver, '0')
  })

  // Both side panels at their widest leave the compare view taller than wide
  // in the default window: the three panes stack in one column.
  await test('with the panes stacked in one column, the up and down arrows choose the pane above or below', async () => {
    if (paths.length !== 4) throw new Skip('no large photos')
    await run(`const lib = ${LIB}; lib.leftOpen = true; lib.rightOpen = true; lib.leftWidth = 320; lib.rightWidth = 440`)
    await until('the panes in one column', () =>
      run(`const r = [...document.querySelectorAll('${PANE}')].map((p) => p.getBoundingClientRect())
           return r.length === 3 && r.every((x) => Math.abs(x.left - r[0].left) < 1) && r[0].bottom <= r[1].top && r[1].bottom <= r[2].top`))
    const active = () => run(`return ${LIB}.compare.active`)
    const seen = [await active()]
    for (const key of [KEY.up, KEY.up, KEY.up, KEY.down]) {
      await press(driver, key)
      seen.push(await active())
    }
    for (const theme of ['dark', 'light']) {
      await run(`${LIB}.applyTheme(args[0])`, [theme])
      await until('every pane drawn', async () => (await panes()).every((p) => p.percent))
      await sleep(300)
      await shoot(`compare-stacked-1440x900-${theme}`)
    }
    await run(`const lib = ${LIB}; lib.applyTheme('dark'); lib.leftWidth = 232; lib.rightWidth = 340`)
    if (seen.join() !== '2,1,0,0,1') throw new Error(`the active pane went ${seen.join(' → ')}`)
  })

  await test('the inspector rates the current photo and the mark reaches the database', async () => {
    if (paths.length !== 4) throw new Skip('no large photos')
    await press(driver, KEY.escape)
    await run(`${LIB}.select(args[0])`, [paths[3]])
    await settle(ctx)
    await clickAt(driver, '[data-test="photo-inspector"] [data-test="mark-star-2"]')
    await until('the rating in the database', async () => (await storedMarks(ctx))['L_4.jpg']?.rating === 2)
    const active = await run(`return document.activeElement === document.body`)
    if (!active) throw new Error('the star kept the focus')
  })

  await test('F6 takes the keyboard into the inspector: Tab goes round its controls, Enter and Space press them, Escape gives the keys back', async () => {
    if (paths.length !== 4) throw new Skip('no large photos')
    // The inspector starts closed: F6 opens it and goes in.
    await run(`const lib = ${LIB}; lib.leftOpen = true; lib.rightOpen = false; lib.select(args[0])`, [paths[1]])
    await settle(ctx)
    await press(driver, KEY.f6)
    await settle(ctx)
    const entered = await focused()
    const round = []
    for (let i = 0; i < 40; i++) {
      await press(driver, KEY.tab)
      const at = await focused()
      if (at === round[0]) break
      round.push(at)
    }
    await press(driver, KEY.shift, KEY.tab)
    const back = await focused()
    const panels = await run(`return [${LIB}.leftOpen, ${LIB}.rightOpen]`)
    const faults = []
    if (entered !== 'panel') faults.push(`F6 focused ${entered}`)
    const want = ['关闭详情面板', 'PREVIEW · 预览', '打开大图查看器 (回车)', 'mark-favorite', 'mark-star-3', 'mark-reject', 'inspector-candidate', '重新识别', '复制完整路径']
    for (const w of want) if (!round.includes(w)) faults.push(`Tab never reached ${w}`)
    if (round.some((r) => r.startsWith('outside') || r === 'nothing')) faults.push(`Tab left the panel: ${round}`)
    if (back !== round[round.length - 1]) faults.push(`Shift+Tab from the first control focused ${back}, not the last`)
    if (panels.join() !== 'true,true') faults.push(`Tab toggled the panels: ${panels}`)
    if (faults.length) throw new Error(faults.join('; ') + ` (round: ${round.join(' | ')})`)

    // Forward to the third star and press it with Enter, then to the first candidate and confirm it with Space.
    await tabTo('mark-star-3')
    await press(driver, KEY.enter)
    await tabTo('inspector-candidate')
    await press(driver, ' ')
    await settle(ctx)
    const pressed = await run(`const lib = ${LIB}; const id = lib.ids.get(args[0])
      return [lib.ratings.get(args[0]) || 0, id && id.status, id && id.species && id.species.latin, lib.viewerOpen]`, [paths[1]])
    const still = await focused()
    await press(driver, KEY.escape)
    await press(driver, '1')
    await settle(ctx)
    const after = await run(`const lib = ${LIB}; return [document.activeElement === document.body, lib.ratings.get(args[0]) || 0, lib.selected.size]`, [paths[1]])
    await press(driver, '0')
    if (pressed.join() !== '3,confirmed,Parus minor,false') faults.push(`Enter and Space did ${JSON.stringify(pressed)}`)
    if (still !== 'inspector-candidate') faults.push(`after Space the focus is on ${still}`)
    if (after.join() !== 'true,1,1') faults.push(`after Escape: ${JSON.stringify(after)}`)
    if (faults.length) throw new Error(faults.join('; '))
  })

  // Each view whole at both sizes, photographed dark and light.
  for (const [width, height] of [
    [1440, 900],
    [1000, 640],
  ]) {
    const size = `${width}x${height}`
    await test(`${size}: viewer, compare view and inspector drawn whole, dark and light`, async () => {
      if (paths.length !== 4) throw new Skip('no large photos')
      await driver.request('POST', driver.s('/window/rect'), { width, height })
      await sleep(400)
      const faults = []
      for (const theme of ['dark', 'light']) {
        await run(`const lib = ${LIB}; lib.applyTheme(args[0]); lib.leftOpen = true; lib.rightOpen = true; lib.closeCompare(); lib.openViewer(args[1])`, [theme, paths[0]])
        await until('the viewer', async () => (await viewerState())?.complete)
        await sleep(300)
        faults.push(...(await run(BAR_FAULTS, ['[data-test="photo-viewer"] header', 'button, [data-test^="viewer-"]'])))
        await shoot(`viewer-${size}-${theme}`)
        await run(`const lib = ${LIB}; lib.closeViewer(); lib.select(args[0]); lib.select(args[1], { toggle: true }); lib.select(args[2], { toggle: true }); lib.openCompare()`, paths.slice(0, 3))
        await until('three panes', async () => (await panes()).every((p) => p.percent))
        await sleep(300)
        faults.push(...(await run(BAR_FAULTS, ['[data-test="photo-compare"] header', 'button, [data-test="compare-title"]'])))
        for (let i = 1; i <= 3; i++) faults.push(...(await run(BAR_FAULTS, [`${PANE}:nth-child(${i})`, '.thumb-badge, [data-test="marks-bar"] button'])))
        await shoot(`compare-${size}-${theme}`)
        await run(`${LIB}.closeCompare(); ${LIB}.select(args[0])`, [paths[1]])
        await sleep(300)
        faults.push(...(await run(BAR_FAULTS, ['[data-test="inspector-marks"]', 'button'])))
        // Photographed with the keyboard on a candidate, to show where it is.
        await press(driver, KEY.f6)
        await settle(ctx)
        await tabTo('inspector-candidate')
        await sleep(200)
        await shoot(`inspector-${size}-${theme}`)
        await press(driver, KEY.escape)
      }
      await run(`${LIB}.applyTheme('dark')`)
      if (faults.length) throw new Error(faults.join('; '))
    })
  }

  await test('the viewer checks leave the default window and the whole library', async () => {
    await driver.request('POST', driver.s('/window/rect'), { width: 1440, height: 900 })
    await run(`const lib = ${LIB}; lib.closeCompare(); lib.closeViewer(); lib.setFilter('all'); lib.rightOpen = true; lib.leftOpen = true`)
    await sleep(300)
  })
}
