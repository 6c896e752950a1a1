// Window tests of the keyboard alone in the side panel and the checklist:
// Shift+F6 takes the keys from the grid into the rail and side panel, the
// arrows go through its rows and a root folder's buttons, Enter shows a
// folder, presses 更改位置 and 移出图库, and Escape gives the keys back; the
// checklist's mode is chosen on the rail, F6 goes into the checklist, whose
// search field takes typing and whose rows open a species, and the side panel
// of checklist mode answers the arrows and Space. Each is photographed with
// the keyboard in it at the default and the least window, dark and light.
import { press, until } from './culling.mjs'
import { settle, shootEverySize } from './layout.mjs'
import { pageTools } from './page.mjs'

const LIB = "document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('library')"
const KEY = {
  f6: '\uE036',
  shift: '\uE008',
  enter: '\uE007',
  escape: '\uE00C',
  up: '\uE013',
  down: '\uE015',
  right: '\uE014',
  backspace: '\uE003',
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

/** Where the keyboard is: the region, then the control by its test name, title, placeholder or label. */
const FOCUSED = `
  const el = document.activeElement
  if (!el || el === document.body) return 'grid'
  const region = el.closest('[data-test="left-column"]') ? 'side' : el.closest('[data-test="photo-inspector"]') ? 'inspector'
    : el.closest('[data-test="checklist"]') ? 'checklist' : 'elsewhere'
  const name = el.dataset.test || el.getAttribute('title') || el.getAttribute('placeholder') || el.getAttribute('aria-label') || (el.closest('label') || el).textContent.trim()
  return region + ': ' + name + (el.offsetParent === null ? ' (hidden)' : '')`

export async function runKeyboardTests(ctx) {
  const { driver, test, inPage, Skip, launchFolder } = ctx
  const { run, shoot } = pageTools(driver, inPage)
  const focused = () => run(FOCUSED)
  const answer = (given) => run('await window.__TARNFELD_IPC__.invoke("plugin:dialog|automation_answer", args[0])', [given])
  const key = async (...keys) => {
    await press(driver, ...keys)
    await settle(ctx)
  }
  /** Arrows down (or up) until the keyboard is on `want`; the places passed come back. */
  const arrowTo = async (want, arrow = KEY.down) => {
    const passed = []
    for (let i = 0; i < 40; i++) {
      const at = await focused()
      if (at === want) return passed
      passed.push(at)
      await key(arrow)
    }
    throw new Error(`the arrows never reached ${want}: ${passed.join(' | ')}`)
  }
  const shots = (name) => shootEverySize(ctx, { run, shoot }, name)
  const ready = async () => {
    if (!(await run(`return ${LIB}.ready && ${LIB}.folders.some((f) => f.path === args[0])`, [launchFolder]))) throw new Skip('the library is not loaded')
    await driver.request('POST', driver.s('/window/rect'), { width: 1440, height: 900 })
    await run(`const lib = ${LIB}; lib.closeViewer(); lib.closeCompare(); lib.rail = 'library'; lib.leftOpen = true; lib.rightOpen = true
      lib.setFilter('all'); document.activeElement?.blur()`)
    await settle(ctx)
  }

  await test('the side panel by keyboard alone: Shift+F6 goes in, the arrows reach a folder and its buttons, Enter shows it and presses them, Escape gives the keys back', async () => {
    await ready()
    const root = `side: folder-row`
    const faults = []
    await key(KEY.shift, KEY.f6)
    const entered = await focused()
    if (entered !== 'side: filter-all') throw new Error(`Shift+F6 put the keyboard on ${entered}`)
    // Down the panel to the launch folder's row.
    for (let i = 0; i < 40; i++) {
      const at = await focused()
      if (at === root && (await run('return document.activeElement.title')) === launchFolder) break
      if (i === 39) throw new Error(`the arrows never reached the row of ${launchFolder}`)
      await key(KEY.down)
    }
    await key(KEY.enter)
    const shown = await run(`const lib = ${LIB}; return [lib.filterKey, lib.viewerOpen, lib.leftOpen, lib.rightOpen]`)
    if (shown.join() !== `folder:${launchFolder},false,true,true`) faults.push(`Enter on the row: ${JSON.stringify(shown)}`)
    // The root's buttons come after its row, shown while the keyboard is there.
    await key(KEY.down)
    const relocate = await focused()
    if (relocate !== 'side: folder-relocate') faults.push(`after the row: ${relocate}`)
    await shots('keyboard-side-panel')
    // Enter presses 更改位置: its folder dialog comes (and is cancelled).
    await answer({ path: null })
    await answer({ path: '/e2e-left-over' })
    await key(KEY.enter)
    await until('the relocation to end', () => run(`return !${LIB}.scanning`))
    const open = () => run('return await window.__TARNFELD_IPC__.invoke("plugin:dialog|open", { options: { directory: true } })')
    const left = await open()
    if (left !== '/e2e-left-over') {
      faults.push('Enter on 更改位置 asked for no folder')
      await open()
    }
    // Enter presses 移出图库: its question comes (and is answered no).
    await key(KEY.down)
    const remove = await focused()
    if (remove !== 'side: folder-remove') faults.push(`after 更改位置: ${remove}`)
    await answer({ answer: false })
    await answer({ answer: true })
    await key(KEY.enter)
    await sleep(500)
    const ask = () => run('return await window.__TARNFELD_IPC__.invoke("plugin:dialog|message", { message: "e2e", buttons: "YesNo" })')
    if ((await ask()) !== true) {
      faults.push('Enter on 移出图库 asked nothing')
      await ask()
    }
    if (!(await run(`return ${LIB}.folders.some((f) => f.path === args[0])`, [launchFolder]))) faults.push('the folder left the library')
    // Escape gives the keys back: the arrow moves the current photo again.
    await key(KEY.escape)
    const back = await focused()
    await key(KEY.right)
    const current = await run(`return ${LIB}.focus`)
    if (back !== 'grid') faults.push(`after Escape the keyboard is on ${back}`)
    if (!current) faults.push('the arrow after Escape moved no photo')
    await run(`${LIB}.setFilter('all'); ${LIB}.clearSelection()`)
    if (faults.length) throw new Error(faults.join('; '))
  })

  await test('the checklist by keyboard alone: its mode on the rail, F6 into it, typing in its search, a species opened with Enter, its side panel by the arrows and Space', async () => {
    await ready()
    const faults = []
    await key(KEY.shift, KEY.f6)
    // Up the rail to the checklist's mode.
    await arrowTo('side: rail-checklist', KEY.up)
    await key(KEY.enter)
    const mode = await run(`return [${LIB}.rail, ${LIB}.leftOpen]`)
    if (mode.join() !== 'checklist,true') throw new Error(`Enter on the rail's 物种名录: ${JSON.stringify(mode)}`)
    await key(KEY.f6)
    const rows = await run(`return ${LIB}.checklistRows.length`)
    const entered = await focused()
    if (entered !== (rows > 0 ? 'checklist: checklist-row' : 'checklist: 搜索物种名…')) faults.push(`F6 put the keyboard on ${entered}`)
    // The search field takes letters, and the arrows leave it.
    await arrowTo('checklist: 搜索物种名…', KEY.up)
    for (const letter of 'zzq') await key(letter)
    const typed = await run(`return [${LIB}.checklistView.query, document.body.innerText.includes('没有符合条件的物种'), ${LIB}.selected.size]`)
    if (typed[0] !== 'zzq' || (rows > 0 && !typed[1])) faults.push(`typing in the search: ${JSON.stringify(typed)}`)
    await shots('keyboard-checklist')
    for (let i = 0; i < 3; i++) await key(KEY.backspace)
    if ((await run(`return ${LIB}.checklistView.query`)) !== '') faults.push('Backspace did not clear the search')
    // The side panel of checklist mode: the confirmed-only box by the arrows, Space ticks it.
    await key(KEY.shift, KEY.f6)
    const side = await focused()
    if (!side.startsWith('side: 全部年份')) faults.push(`Shift+F6 from the checklist put the keyboard on ${side}`)
    await arrowTo('side: 只算人工确认过的')
    await key(' ')
    const only = await run(`return ${LIB}.checklistView.confirmedOnly`)
    await key(' ')
    if (only !== true) faults.push('Space did not tick 只算人工确认过的')
    await shots('keyboard-checklist-side')
    // Back into the checklist, and a species opened with Enter.
    await key(KEY.f6)
    if (rows > 0) {
      await arrowTo('checklist: checklist-row')
      await shots('keyboard-checklist-row')
      await key(KEY.enter)
      const opened = await run(`return [${LIB}.rail, ${LIB}.filterKey]`)
      if (opened[0] !== 'species' || !opened[1].startsWith('species:')) faults.push(`Enter on a species: ${JSON.stringify(opened)}`)
    } else if (!(await focused()).startsWith('checklist')) {
      faults.push(`F6 from the side panel put the keyboard on ${await focused()}`)
    }
    await key(KEY.escape)
    await run(`const lib = ${LIB}; lib.rail = 'library'; lib.setFilter('all'); document.activeElement?.blur()`)
    if (faults.length) throw new Error(faults.join('; '))
  })
}
