// Window tests of the folder list: removing a folder that went away tells no
// false error, also with the folder check that starts as the window gets its
// focus back from the question; a second 更改位置 click while a folder
// dialog is open is ignored, not kept to ask later.
import { execFileSync } from 'node:child_process'
import { mkdirSync, renameSync, rmSync } from 'node:fs'
import { basename, join } from 'node:path'
import { until } from './culling.mjs'
import { clickAt, pointer, settle } from './layout.mjs'
import { pageTools } from './page.mjs'

const LIB = "document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('library')"
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

function makeFolder(dir, count) {
  rmSync(dir, { recursive: true, force: true })
  mkdirSync(dir, { recursive: true })
  for (let i = 1; i <= count; i++) execFileSync('convert', ['-size', '320x200', 'gradient:olive-white', join(dir, `F_${i}.jpg`)])
}

/** Every notice from now on (not those already shown), as it appears; `told()` gives their texts. */
const WATCH_NOTICES = `
  window.__told = []
  window.__toldWatch?.disconnect()
  for (const n of document.querySelectorAll('[data-test^="notice-"]')) n.__seen = true
  window.__toldWatch = new MutationObserver(() => {
    for (const n of document.querySelectorAll('[data-test^="notice-"]')) {
      if (n.__seen) continue
      n.__seen = true
      window.__told.push(n.textContent.trim())
    }
  })
  window.__toldWatch.observe(document.body, { childList: true, subtree: true })`

export async function runFolderTests(ctx) {
  const { driver, test, inPage, Skip, launchFolder } = ctx
  const { run, shoot } = pageTools(driver, inPage)
  const answer = (given) => run('await window.__TARNFELD_IPC__.invoke("plugin:dialog|automation_answer", args[0])', [given])
  // A connected folder's row has its path as its title; one that is away, its
  // path and a line about it.
  const row = (folder, away = false) => `[data-test="folder-row"][title${away ? '^' : ''}="${folder}"]`
  const told = () => run('window.__toldWatch.disconnect(); return window.__told')
  const ready = async () => {
    if (!(await run(`return ${LIB}.ready && ${LIB}.folders.length > 0`))) throw new Skip('the library is not loaded')
    await driver.request('POST', driver.s('/window/rect'), { width: 1440, height: 900 })
    await run(`const lib = ${LIB}; lib.rail = 'library'; lib.leftOpen = true; lib.rightOpen = true; lib.setFilter('all')`)
    await settle(ctx)
  }

  await test('removing a folder that went away tells no false error, with the check the returning focus starts', async () => {
    await ready()
    const away = `${launchFolder}-away`
    const moved = `${away}-moved`
    rmSync(moved, { recursive: true, force: true })
    makeFolder(away, 2)
    await run(`const lib = ${LIB}; await lib.addFolderPath(args[0], true); lib.setFilter('all')`, [away])
    // Renamed on disk, then found away by 检查所有文件夹.
    renameSync(away, moved)
    await clickAt(driver, '[title="检查所有文件夹里有没有新增或删除的照片"]')
    await until('the folder shown as away', () => run(`const lib = ${LIB}; return !lib.checking && lib.folders.some((f) => f.path === args[0] && f.missing)`, [away]))
    await sleep(300)
    await run(WATCH_NOTICES)
    // Whether a check ran after the question, as the window's focus starts one.
    await run(`const lib = ${LIB}; window.__checked = false; window.__stopChecked?.()
      window.__stopChecked = lib.$subscribe((m, state) => { if (state.checking) window.__checked = true }, { flush: 'sync' })`)
    // The question stays open 400 ms; as it closes, the window gets its focus back.
    await answer({ answer: true, afterMs: 400 })
    await pointer(driver, row(away, true), [{ type: 'pause', duration: 150 }])
    await run(`document.querySelector(args[0] + ' [data-test="folder-remove"]').addEventListener('click',
      () => setTimeout(() => window.dispatchEvent(new FocusEvent('focus')), 400), { once: true, capture: true })`, [row(away, true)])
    await clickAt(driver, `${row(away, true)} [data-test="folder-remove"]`)
    await until('the folder to leave the library', () => run(`return !${LIB}.folders.some((f) => f.path === args[0])`, [away]))
    await sleep(600)
    await until('the check to end', () => run(`return !${LIB}.checking`))
    await settle(ctx)
    await shoot('folder-removed-away-1440x900')
    const texts = await told()
    const checked = await run('window.__stopChecked(); return window.__checked')
    rmSync(moved, { recursive: true, force: true })
    const faults = []
    if (!texts.includes(`已把"${basename(away)}"移出图库，照片文件没有动`)) faults.push('no notice of the removal')
    const wrong = texts.filter((t) => t.startsWith('检查'))
    if (wrong.length) faults.push(`told: ${wrong.join(' | ')}`)
    if (!checked) faults.push('no check ran as the window got its focus back')
    if (faults.length) throw new Error(`${faults.join('; ')} (all told: ${JSON.stringify(texts)})`)
  })

  await test('a second 更改位置 click while a folder dialog is open is ignored, not asked later', async () => {
    await ready()
    const second = `${launchFolder}-second`
    makeFolder(second, 1)
    await run(`const lib = ${LIB}; await lib.addFolderPath(args[0], true); lib.setFilter('all')`, [second])
    await settle(ctx)
    await run(WATCH_NOTICES)
    // The first folder dialog stays open 1.5 s and is cancelled; a second
    // dialog would take the next answer, and a third the last.
    await answer({ path: null, afterMs: 1500 })
    await answer({ path: '/e2e-second-dialog' })
    await answer({ path: null })
    for (const folder of [launchFolder, second]) {
      await pointer(driver, row(folder), [{ type: 'pause', duration: 150 }])
      await clickAt(driver, `${row(folder)} [data-test="folder-relocate"]`)
    }
    await sleep(2000)
    await until('the relocation to end', () => run(`return !${LIB}.scanning`))
    await settle(ctx)
    const open = () => run('return await window.__TARNFELD_IPC__.invoke("plugin:dialog|open", { options: { directory: true } })')
    const left = await open()
    // One answer is still waiting when no second dialog took one.
    if (left === '/e2e-second-dialog') await open()
    const texts = await told()
    const folders = await run(`return ${LIB}.folders.map((f) => f.path)`)
    await run(`await ${LIB}.removeFolder(args[0])`, [second])
    rmSync(second, { recursive: true, force: true })
    const faults = []
    if (left !== '/e2e-second-dialog') faults.push('the second click asked for a folder dialog after the first closed')
    if (texts.length) faults.push(`told: ${texts.join(' | ')}`)
    if (!folders.includes(launchFolder) || !folders.includes(second)) faults.push(`folders ${JSON.stringify(folders)}`)
    if (faults.length) throw new Error(faults.join('; '))
  })
}
