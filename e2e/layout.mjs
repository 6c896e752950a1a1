// Window tests of the page's fit: at the default and the least window size,
// with both side panels open, in every theme, nothing in the toolbar or the
// status bar is cut or overlapped, the search field takes text, the current
// photo's frame stands out, the current photo stays in view when the layout
// changes, Escape closes the context menu before touching the selection, a
// marking key closes it too, and a click on a hovered root folder row
// anywhere but on its two buttons shows that folder.
// One start of the application serves every size and theme: the window is
// resized and the theme switched through the page.
import { copyFileSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { press } from './culling.mjs'
import { pageTools } from './page.mjs'

const SIZES = [
  [1440, 900],
  [1000, 640],
]
const THEMES = ['dark', 'dim', 'forest', 'nord', 'black', 'light']
const CELL = '[data-test="photo-cell"]'
const LIB = "document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('library')"
const KEY = { tab: '\uE004', escape: '\uE00C' }
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// --- Contrast of sRGB colours, as the accessibility rules measure it. ---
const linear = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4)
const luminance = ([r, g, b]) => 0.2126 * linear(r / 255) + 0.7152 * linear(g / 255) + 0.0722 * linear(b / 255)
const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a)]
function contrast(mark, ground) {
  const a = luminance(over(mark, ground))
  const b = luminance(ground)
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)
}

export async function element(driver, selector) {
  const found = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: selector })
  return Object.values(found)[0]
}

/** Mouse actions, the first moved to the centre of the element `selector`. */
export async function pointer(driver, selector, actions) {
  const origin = { 'element-6066-11e4-a52e-4f735466cecf': await element(driver, selector) }
  await driver.request('POST', driver.s('/actions'), {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', origin, x: 0, y: 0 }, ...actions] }],
  })
}

/** A pointer click with the given button at the centre of an element. */
export async function clickAt(driver, selector, button = 0) {
  await pointer(driver, selector, [
    { type: 'pointerDown', button },
    { type: 'pointerUp', button },
  ])
  await driver.request('DELETE', driver.s('/actions')).catch(() => {})
}

/** Two animation frames: the page has drawn what it was told. */
export const settle = (ctx) => ctx.inPage(ctx.driver, 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))')

/** Photographs the window as it is at the default and the least size, dark and light, as `name-WxH-theme`; then dark at the default size again. */
export async function shootEverySize(ctx, { run, shoot }, name) {
  const { driver } = ctx
  for (const [width, height] of [
    [1440, 900],
    [1000, 640],
  ]) {
    await driver.request('POST', driver.s('/window/rect'), { width, height })
    for (const theme of ['dark', 'light']) {
      await run(`${LIB}.applyTheme(args[0])`, [theme])
      await sleep(250)
      await settle(ctx)
      await shoot(`${name}-${width}x${height}-${theme}`)
    }
  }
  await run(`${LIB}.applyTheme('dark')`)
  await driver.request('POST', driver.s('/window/rect'), { width: 1440, height: 900 })
  await sleep(250)
}

/**
 * Faults of a bar: its items out of its box, overlapping each other, or cut
 * (their text wider than their box). Items are the visible elements that the
 * selectors name inside the bar.
 */
export const BAR_FAULTS = `
  const [barSelector, itemSelector] = args
  const bar = document.querySelector(barSelector)
  if (!bar) return ['no ' + barSelector]
  const box = bar.getBoundingClientRect()
  const faults = []
  const name = (el) => (el.dataset.test || el.getAttribute('title') || el.textContent.trim() || el.tagName).slice(0, 40)
  // Details that give way drop out of sight below a clipped line: they are hidden, not cut.
  const clippedAway = (el, r) => {
    for (let up = el.parentElement; up && up !== bar; up = up.parentElement) {
      if (getComputedStyle(up).overflow === 'visible') continue
      const c = up.getBoundingClientRect()
      if (r.top >= c.bottom || r.bottom <= c.top || r.left >= c.right || r.right <= c.left) return true
    }
    return false
  }
  const items = [...bar.querySelectorAll(itemSelector)].filter((el) => {
    const r = el.getBoundingClientRect()
    return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden' && !el.closest('[aria-hidden="true"]') && !clippedAway(el, r)
  })
  for (const el of items) {
    const r = el.getBoundingClientRect()
    if (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5)
      faults.push('outside its bar: ' + name(el) + ' ' + JSON.stringify([r.left, r.right, r.top, r.bottom]) + ' in ' + JSON.stringify([box.left, box.right]))
    for (let up = el.parentElement; up && up !== bar; up = up.parentElement) {
      if (getComputedStyle(up).overflow === 'visible') continue
      const c = up.getBoundingClientRect()
      if (r.left < c.left - 0.5 || r.right > c.right + 0.5) faults.push('clipped: ' + name(el) + ' by ' + name(up))
    }
    if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== 'visible')
      faults.push('cut: ' + name(el) + ' ' + el.scrollWidth + ' > ' + el.clientWidth)
    // Text that does not fit an element whose overflow shows is drawn past it.
    if (el.scrollWidth > r.width + 1 && getComputedStyle(el).overflowX === 'visible' && el.children.length === 0)
      faults.push('spills: ' + name(el))
  }
  for (let i = 0; i < items.length; i++)
    for (let j = i + 1; j < items.length; j++) {
      const a = items[i], b = items[j]
      if (a.contains(b) || b.contains(a)) continue
      const p = a.getBoundingClientRect(), q = b.getBoundingClientRect()
      const w = Math.min(p.right, q.right) - Math.max(p.left, q.left)
      const h = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top)
      if (w > 0.5 && h > 0.5) faults.push('overlap: ' + name(a) + ' / ' + name(b))
    }
  return faults`

const TOOLBAR_ITEMS = 'button, select, input, label, [data-test="view-title"], [data-test="visible-count"], input[type="range"]'
const STATUS_ITEMS = 'span'

/** The colours that decide the current cell's and the chosen filter row's contrast, as bytes. */
const MARK_COLOURS = `
  const canvas = document.createElement('canvas')
  canvas.width = canvas.height = 1
  const g = canvas.getContext('2d', { willReadFrequently: true })
  const bytes = (css) => {
    g.clearRect(0, 0, 1, 1)
    g.fillStyle = '#000'
    g.fillStyle = css
    g.fillRect(0, 0, 1, 1)
    const [r, gr, b, a] = g.getImageData(0, 0, 1, 1).data
    return [r, gr, b, a / 255]
  }
  const cell = document.querySelector('${CELL}[data-current="true"]')
  const main = document.querySelector('[data-test="main"]')
  const row = document.querySelector('.sidebar-item-selected')
  const side = row && row.closest('.sidebar-panel').parentElement.parentElement
  if (!cell || !main) return null
  const cs = getComputedStyle(cell)
  return {
    border: bytes(cs.borderTopColor),
    cellGround: bytes(cs.backgroundColor),
    grid: bytes(getComputedStyle(main).backgroundColor),
    rowText: row ? bytes(getComputedStyle(row).color) : null,
    rowGround: row ? bytes(getComputedStyle(row).backgroundColor) : null,
    panel: side ? bytes(getComputedStyle(side).backgroundColor) : null,
  }`

/** Where the current cell lies against the grid's scroller: true when wholly inside. */
const CURRENT_IN_VIEW = `
  const cell = document.querySelector('${CELL}[data-current="true"]')
  const scroller = document.querySelector('[data-test="photo-grid"]')
  if (!cell || !scroller) return { inside: false, why: 'no current cell' }
  const c = cell.getBoundingClientRect(), s = scroller.getBoundingClientRect()
  return { inside: c.top >= s.top - 1 && c.bottom <= s.bottom + 1, cell: [c.top, c.bottom], view: [s.top, s.bottom] }`

export async function runLayoutTests(ctx) {
  const { driver, test, inPage, Skip, launchFolder } = ctx
  const { outDir, run, shoot } = pageTools(driver, inPage)
  let ready = false
  let photos = []

  await test('a folder of 60 photos joins the library for the layout checks', async () => {
    const shown = await driver.execute(`return document.querySelectorAll('${CELL}').length`)
    if (!shown) throw new Skip('the grid is not showing photos')
    const more = `${launchFolder}-more`
    mkdirSync(more, { recursive: true })
    const sources = readdirSync(launchFolder).filter((n) => n.endsWith('.jpg'))
    for (let i = 0; i < 60; i++) copyFileSync(join(launchFolder, sources[i % sources.length]), join(more, `P_${String(i).padStart(2, '0')}.jpg`))
    await run(
      `const lib = ${LIB}
       await lib.addFolderPath(args[0], true)
       lib.setFilter('all')
       lib.thumbSize = 180
       lib.leftOpen = true
       lib.rightOpen = true`,
      [more],
    )
    photos = await run(`return ${LIB}.visible.map((p) => p.path)`)
    if (photos.length < 60) throw new Error(`the grid lists ${photos.length} photos`)
    ready = true
  })

  for (const [width, height] of SIZES) {
    const size = `${width}x${height}`
    let sized = false

    await test(`${size}: the window takes the size with both panels open`, async () => {
      if (!ready) throw new Skip('no photos to lay out')
      await driver.request('POST', driver.s('/window/rect'), { width, height })
      for (let i = 0; i < 30; i++) {
        const inner = await driver.execute('return [window.innerWidth, window.innerHeight]')
        if (inner[0] === width && inner[1] === height) break
        await sleep(100)
      }
      await run(`const lib = ${LIB}; lib.leftOpen = true; lib.rightOpen = true; lib.select(args[0])`, [photos[45]])
      await sleep(300)
      const drawn = await run(`return [!!document.querySelector('[data-test="inspector"]'), document.querySelector('[data-test="left-column"]').offsetWidth]`)
      if (!drawn[0] || drawn[1] <= 56) throw new Error(`panels drawn ${JSON.stringify(drawn)}`)
      const cols = await run(`return ${LIB}.gridCols`)
      if (cols < 2) throw new Error(`the grid has ${cols} column`)
      sized = true
    })

    for (const theme of THEMES) {
      await test(`${size} ${theme}: toolbar and status bar whole, search usable, marks at 3:1`, async () => {
        if (!sized) throw new Skip('the window was not sized')
        await run(`${LIB}.applyTheme(args[0])`, [theme])
        // Colours ease over 0.15 s: measure them once they have arrived.
        await sleep(250)
        await settle(ctx)
        const faults = [
          ...(await run(BAR_FAULTS, ['[data-test="toolbar"]', TOOLBAR_ITEMS])),
          ...(await run(BAR_FAULTS, ['[data-test="status-bar"]', STATUS_ITEMS])),
        ]
        const search = await run(`
          const field = document.querySelector('[data-test="search"]')
          const open = document.querySelector('[data-test="search-open"]')
          return { field: field ? field.closest('label').getBoundingClientRect().width : 0, folded: !!open }`)
        if (!search.folded && search.field < 120) faults.push(`the search field is ${search.field} px wide`)
        const name = await run(`return [${LIB}.focused && ${LIB}.focused.fileName, (document.querySelector('[data-test="status-name"]') || {}).textContent]`)
        if (!name[0] || !name[1] || !name[1].includes(name[0])) faults.push(`the status bar shows ${JSON.stringify(name[1])} for ${name[0]}`)
        const c = await run(MARK_COLOURS)
        if (!c) faults.push('no current cell')
        else {
          const ratios = {
            'frame on the grid': contrast(c.border, c.grid),
            'frame on the cell': contrast(c.border, over(c.cellGround, c.grid)),
          }
          if (c.rowText) ratios['chosen filter row'] = contrast(c.rowText, over(c.rowGround, c.panel))
          for (const [what, ratio] of Object.entries(ratios)) if (ratio < 3) faults.push(`${what}: ${ratio.toFixed(2)}:1`)
          console.log(`        ${size} ${theme}: ` + Object.entries(ratios).map(([w, r]) => `${w} ${r.toFixed(2)}:1`).join(', '))
        }
        const shot = await driver.screenshot()
        writeFileSync(join(outDir, `layout-${size}-${theme}.png`), Buffer.from(shot, 'base64'))
        if (faults.length) throw new Error(faults.join('; '))
      })
    }

    await test(`${size}: typed text shows in the search field`, async () => {
      if (!sized) throw new Skip('the window was not sized')
      if (await driver.execute('return !!document.querySelector(\'[data-test="search-open"]\')')) await clickAt(driver, '[data-test="search-open"]')
      const field = await element(driver, '[data-test="search"]')
      await driver.request('POST', driver.s(`/element/${field}/value`), { text: '1.jp' })
      await settle(ctx)
      const seen = await run(`
        const f = document.querySelector('[data-test="search"]')
        return { value: f.value, width: f.getBoundingClientRect().width, visible: ${LIB}.visible.length, active: document.activeElement === f }`)
      await run(`${LIB}.query = ''; document.activeElement && document.activeElement.blur()`)
      await settle(ctx)
      if (seen.value !== '1.jp' || seen.width < 60 || seen.visible !== 7) throw new Error(JSON.stringify(seen))
    })

    await test(`${size}: the overflow menu holds every folded control, is reached by Tab and closed by Escape`, async () => {
      if (!sized) throw new Skip('the window was not sized')
      const level = Number(await run(`return document.querySelector('[data-test="toolbar-controls"]').dataset.fold`))
      if (level === 0) throw new Skip('nothing is folded at this size')
      const selected = await run(`return [...${LIB}.selected]`)
      // Into the toolbar through the search field, then on by Tab to the button.
      if (await driver.execute('return !!document.querySelector(\'[data-test="search-open"]\')')) await clickAt(driver, '[data-test="search-open"]')
      else await clickAt(driver, '[data-test="search"]')
      let reached = false
      for (let i = 0; i < 12 && !reached; i++) {
        await press(driver, KEY.tab)
        reached = await run(`return document.activeElement && document.activeElement.dataset.test === 'toolbar-more'`)
      }
      const panelsKept = await run(`return ${LIB}.leftOpen && ${LIB}.rightOpen`)
      await press(driver, '\uE007') // Enter
      await settle(ctx)
      await press(driver, '\uE015') // ArrowDown
      await settle(ctx)
      const menu = await run(`
        const m = document.querySelector('[data-test="toolbar-more-menu"]')
        if (!m) return null
        const r = m.getBoundingClientRect()
        return { items: [...m.querySelectorAll('[data-test^="more-"]')].map((e) => e.dataset.test),
                 focused: document.activeElement && m.contains(document.activeElement) ? [...m.querySelectorAll('[role^="menuitem"]')].indexOf(document.activeElement) : -1,
                 box: [r.left, r.right, r.top, r.bottom, window.innerWidth, window.innerHeight] }`)
      const menuFaults = menu ? await run(BAR_FAULTS, ['[data-test="toolbar-more-menu"]', 'button, label']) : []
      writeFileSync(join(outDir, `more-${size}.png`), Buffer.from(await driver.screenshot(), 'base64'))
      await press(driver, KEY.escape)
      await settle(ctx)
      const after = await run(`return { open: !!document.querySelector('[data-test="toolbar-more-menu"]'), selected: [...${LIB}.selected], viewer: ${LIB}.viewerOpen }`)
      const want = [
        ...(level >= 1 ? ['more-slider'] : []),
        ...(level >= 2 ? ['more-grid-style', 'more-compare', 'more-export', 'more-scaling'] : []),
        ...(level >= 3 ? [0, 1, 2, 3, 4, 5].map((n) => `more-rating-${n}`) : []),
      ]
      const faults = [...menuFaults]
      if (!reached) faults.push('Tab did not reach the overflow button')
      if (!panelsKept) faults.push('Tab in the toolbar toggled the panels')
      if (!menu) faults.push('Enter did not open the menu')
      else {
        if (want.some((w) => !menu.items.includes(w))) faults.push(`the menu holds ${menu.items}, not ${want}`)
        if (menu.focused !== 1) faults.push(`the down arrow focused item ${menu.focused}`)
        const [l, r, t, b, w, h] = menu.box
        if (l < 0 || r > w || t < 0 || b > h) faults.push(`menu box ${menu.box}`)
      }
      if (after.open) faults.push('Escape left the menu open')
      if (after.viewer || after.selected.join() !== selected.join()) faults.push(`after Escape: ${JSON.stringify(after)}`)
      if (faults.length) throw new Error(faults.join('; '))
    })

    await test(`${size}: after a choice of minimum rating the keys belong to the grid again`, async () => {
      if (!sized) throw new Skip('the window was not sized')
      if (!(await driver.execute('return !!document.querySelector(\'[data-test="min-rating"]\')'))) throw new Skip('the choice is folded at this size')
      await clickAt(driver, '[data-test="min-rating"]')
      const option = await element(driver, '[data-test="min-rating"] option[value="1"]')
      await driver.request('POST', driver.s(`/element/${option}/click`), {})
      await settle(ctx)
      // In the list, the arrow would choose 2 stars; in the grid it moves the focus.
      await press(driver, '\uE015') // ArrowDown
      await settle(ctx)
      const seen = await run(`return { min: ${LIB}.minRating, active: document.activeElement.tagName }`)
      await run(`${LIB}.minRating = 0`)
      await settle(ctx)
      if (seen.min !== 1 || seen.active === 'SELECT') throw new Error(JSON.stringify(seen))
    })

    await test(`${size}: Tab keeps the current photo in view both ways`, async () => {
      if (!sized) throw new Skip('the window was not sized')
      await run(`${LIB}.select(args[0])`, [photos[45]])
      await sleep(200)
      const seen = []
      for (let i = 0; i < 2; i++) {
        await press(driver, KEY.tab)
        await sleep(450)
        seen.push({ cols: await run(`return ${LIB}.gridCols`), ...(await run(CURRENT_IN_VIEW)) })
      }
      if (!seen.every((s) => s.inside) || seen[0].cols === seen[1].cols) throw new Error(JSON.stringify(seen))
    })

    await test(`${size}: a click on a hovered root folder row outside its buttons shows that folder and opens no dialog`, async () => {
      if (!sized) throw new Skip('the window was not sized')
      const row = `[data-test="folder-row"][title="${launchFolder}"]`
      const faults = []
      for (const theme of ['dark', 'light']) {
        await run(`const lib = ${LIB}; lib.applyTheme(args[0]); lib.rail = 'library'; lib.leftOpen = true; lib.setFilter('all')`, [theme])
        await pointer(driver, '[data-test="toolbar"]', [])
        await sleep(250)
        const label = `return (() => { const r = document.querySelector(args[0] + ' [data-test="folder-label"]').getBoundingClientRect(); return [r.left, r.width] })()`
        const before = await run(label, [row])
        await pointer(driver, row, [{ type: 'pause', duration: 150 }])
        await settle(ctx)
        const after = await run(label, [row])
        const hover = await run(`
          const row = document.querySelector(args[0])
          const r = row.getBoundingClientRect()
          const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)
          const actions = row.querySelector('[data-test="folder-actions"]')
          return { shown: !!actions && getComputedStyle(actions).display !== 'none',
                   hit: hit && (hit.closest('button') ? 'button ' + hit.closest('button').title.slice(0, 8) : hit.closest('[data-test]')?.dataset.test) }`, [row])
        await shoot(`folder-hover-${size}-${theme}`)
        // A folder dialog asked for takes the first answer given ahead; the
        // second is taken below either way, so none is left for later tests.
        for (const answer of [null, '/e2e-no-dialog']) await run('await window.__TARNFELD_IPC__.invoke("plugin:dialog|automation_answer", { path: args[0] })', [answer])
        await run(`window.__rowClicks = []; document.addEventListener('click', (e) => window.__rowClicks.push(e.target.closest('button') ? 'button' : 'row'), { capture: true, once: true })`)
        await clickAt(driver, row)
        await settle(ctx)
        const filter = await run(`return ${LIB}.filterKey`)
        const clicks = await run('return window.__rowClicks')
        const open = () => run('return await window.__TARNFELD_IPC__.invoke("plugin:dialog|open", { options: { directory: true } })')
        const asked = (await open()) !== null
        if (!asked) await open()
        if (!hover.shown) faults.push(`${theme}: the pointer on the row did not show its buttons`)
        if (before.join() !== after.join()) faults.push(`${theme}: the label moved from ${before} to ${after} as the pointer came in`)
        if (hover.hit !== 'folder-label') faults.push(`${theme}: the middle of the hovered row is ${hover.hit}`)
        if (filter !== `folder:${launchFolder}` || clicks.join() !== 'row') faults.push(`${theme}: the click went to ${clicks}, the filter is ${filter}`)
        if (asked) faults.push(`${theme}: the click asked for a folder dialog`)
        // The faded ground before the buttons and the gap between them
        // belong to the row as well.
        for (const part of ['ground', 'gap']) {
          await run(`${LIB}.setFilter('all')`)
          await pointer(driver, row, [{ type: 'pause', duration: 150 }])
          await settle(ctx)
          const at = await run(`
            const actions = document.querySelector(args[0] + ' [data-test="folder-actions"]')
            const [first, second] = actions.querySelectorAll('button')
            const a = actions.getBoundingClientRect(), b1 = first.getBoundingClientRect(), b2 = second.getBoundingClientRect()
            const x = args[1] === 'ground' ? Math.round(a.left + 4) : Math.round((b1.right + b2.left) / 2)
            const y = Math.round(a.top + a.height / 2)
            return { x, y, button: !!document.elementFromPoint(x, y)?.closest('button') }`, [row, part])
          // A click on a button would open a dialog that nothing answers.
          if (at.button) {
            faults.push(`${theme}: a button lies on the ${part}`)
            continue
          }
          await driver.request('POST', driver.s('/actions'), {
            actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', origin: 'viewport', x: at.x, y: at.y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }],
          })
          await driver.request('DELETE', driver.s('/actions')).catch(() => {})
          await settle(ctx)
          const chosen = await run(`return ${LIB}.filterKey`)
          if (chosen !== `folder:${launchFolder}`) faults.push(`${theme}: a click on the ${part} before or between the buttons left the filter at ${chosen}`)
        }
      }
      await run(`${LIB}.setFilter('all')`)
      await pointer(driver, '[data-test="toolbar"]', [])
      if (faults.length) throw new Error(faults.join('; '))
    })

    await test(`${size}: Escape closes the context menu and keeps the selection; the next click reaches the grid`, async () => {
      if (!sized) throw new Skip('the window was not sized')
      // Three photos selected make the longest rows: "移到别的文件夹 (3)…".
      await run(`const lib = ${LIB}; lib.select(args[0]); lib.select(args[1], { toggle: true }); lib.select(args[2], { toggle: true })`, [photos[43], photos[44], photos[45]])
      await settle(ctx)
      await clickAt(driver, `${CELL}[data-current="true"]`, 2)
      await settle(ctx)
      const opened = await driver.execute('return !!document.querySelector(\'[data-test="context-menu"]\')')
      writeFileSync(join(outDir, `menu-${size}.png`), Buffer.from(await driver.screenshot(), 'base64'))
      const menu = await run(`const m = document.querySelector('[data-test="context-menu"]'); const r = m && m.getBoundingClientRect(); return r && [r.left, r.right, r.top, r.bottom, window.innerWidth, window.innerHeight, m.scrollWidth <= m.clientWidth]`)
      // The click follows the Escape at once, as a user's may: what the menu
      // leaves behind while it fades must not take it.
      await press(driver, KEY.escape)
      const after = await run(`return [!!document.querySelector('[data-test="context-menu"]'), [...${LIB}.selected]]`)
      const other = photos.indexOf(await run(`return ${LIB}.focus`)) === 45 ? 44 : 45
      const otherSelector = `${CELL}[data-path="${photos[other]}"]`
      // What lies at the cell's centre: a click taken by something else names it.
      const hit = await run(`const r = document.querySelector(args[0]).getBoundingClientRect()
        const e = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)
        return e && (e.closest('[data-test]')?.dataset.test || e.tagName) + ' ' + String(e.className).slice(0, 40)`, [otherSelector])
      await clickAt(driver, otherSelector)
      await settle(ctx)
      const focus = await run(`return ${LIB}.focus`)
      const faults = []
      if (!opened) faults.push('the menu did not open')
      if (menu && (menu[0] < 0 || menu[1] > menu[4] || menu[3] > menu[5] || !menu[6])) faults.push(`menu box ${JSON.stringify(menu)}`)
      if (after[0]) faults.push('the menu stayed open')
      if (after[1].length !== 3) faults.push(`selection after Escape: ${JSON.stringify(after[1])}`)
      if (focus !== photos[other]) faults.push(`the click after the menu focused ${focus}, not the cell under ${hit}`)
      if (faults.length) throw new Error(faults.join('; '))
    })
  }

  await test('X with the context menu open closes it, and nothing marks the photo that took the right-clicked one\'s place', async () => {
    if (!ready) throw new Skip('no photos to lay out')
    const [first, second] = await run(`const lib = ${LIB}; lib.setFilter('unreviewed'); lib.clearSelection(); return lib.visible.slice(0, 2).map((p) => p.path)`)
    await settle(ctx)
    await clickAt(driver, `${CELL}[data-path="${first}"]`, 2)
    await settle(ctx)
    const opened = await driver.execute('return !!document.querySelector(\'[data-test="context-menu"]\')')
    await press(driver, 'x')
    await settle(ctx)
    const stayed = await driver.execute('return !!document.querySelector(\'[data-test="context-menu"]\')')
    // A menu still open is asked to pick: it may pick only the photo it was opened for.
    if (stayed) {
      await pointer(driver, '[data-test="menu-culling"]', [{ type: 'pause', duration: 150 }])
      await clickAt(driver, '[data-test="menu-pick"]')
      await settle(ctx)
    }
    const seen = await run(`const lib = ${LIB}; return { flags: [args[0], args[1]].map((p) => lib.flags.get(p) || null), focus: lib.focus }`, [first, second])
    await run(`const lib = ${LIB}; lib.setFlag(null, [args[0], args[1]]); lib.setFilter('all')`, [first, second])
    const faults = []
    if (!opened) faults.push('the menu did not open')
    if (stayed) faults.push('the menu stayed open after X')
    if (seen.flags[0] !== 'reject' || seen.flags[1] !== null) faults.push(`flags ${JSON.stringify(seen.flags)}`)
    if (seen.focus !== second) faults.push(`the focus is on ${seen.focus}`)
    if (faults.length) throw new Error(faults.join('; '))
  })

  await test('a click reaches its cell while the cell swaps in a new picture', async () => {
    if (!ready) throw new Skip('no photos to lay out')
    const [target, other] = [photos[2], photos[3]]
    const cell = `${CELL}[data-path="${target}"]`
    await run(`${LIB}.select(args[0])`, [other])
    await settle(ctx)
    await pointer(driver, cell, [{ type: 'pointerDown', button: 0 }])
    // A changed file gets a new address, and the cell a new picture element,
    // here between the press and the release. The page's own element goes
    // back afterwards.
    const swapped = await run(
      `const img = document.querySelector(args[0] + ' img')
       if (!img) return false
       const copy = img.cloneNode()
       img.replaceWith(copy)
       window.__swappedPicture = [copy, img]
       return true`,
      [cell],
    )
    await pointer(driver, cell, [{ type: 'pointerUp', button: 0 }])
    await driver.request('DELETE', driver.s('/actions')).catch(() => {})
    await run('const [copy, img] = window.__swappedPicture || []; copy && copy.replaceWith(img)')
    await settle(ctx)
    const focus = await run(`return ${LIB}.focus`)
    if (!swapped || focus !== target) throw new Error(JSON.stringify({ swapped, focus }))
  })

  await test('at the smallest thumbnails every badge stays inside its cell', async () => {
    if (!ready) throw new Skip('no photos to lay out')
    await run(`const lib = ${LIB}; lib.thumbSize = 120; lib.select(args[0]); lib.rate(5); lib.setFlag('pick'); if (!lib.favorites.has(args[0])) lib.toggleFavorite()`, [photos[0]])
    await run(`document.querySelector('[data-test="photo-grid"]').scrollTop = 0`)
    await sleep(300)
    const faults = await run(`
      const faults = []
      for (const cell of document.querySelectorAll('${CELL}')) {
        const box = cell.getBoundingClientRect()
        const badges = [...cell.querySelectorAll('.thumb-badge')].filter((b) => b.getBoundingClientRect().width > 0)
        for (const b of badges) {
          const r = b.getBoundingClientRect()
          if (r.left < box.left || r.right > box.right || r.top < box.top || r.bottom > box.bottom) faults.push(cell.dataset.path + ': a badge leaves the cell')
          if (b.scrollWidth > b.clientWidth + 1) faults.push(cell.dataset.path + ': a badge is cut')
        }
        for (let i = 0; i < badges.length; i++)
          for (let j = i + 1; j < badges.length; j++) {
            const p = badges[i].getBoundingClientRect(), q = badges[j].getBoundingClientRect()
            if (Math.min(p.right, q.right) - Math.max(p.left, q.left) > 0.5 && Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top) > 0.5)
              faults.push(cell.dataset.path + ': badges overlap')
          }
      }
      return faults`)
    writeFileSync(join(outDir, 'thumbs-120.png'), Buffer.from(await driver.screenshot(), 'base64'))
    await run(`${LIB}.thumbSize = 180`)
    if (faults.length) throw new Error(faults.slice(0, 5).join('; '))
  })

  await test('the window returns to its default size and theme', async () => {
    if (!ready) throw new Skip('no photos to lay out')
    await driver.request('POST', driver.s('/window/rect'), { width: 1440, height: 900 })
    await run(`${LIB}.applyTheme('dark')`)
    await sleep(300)
  })
}
