// Window tests of the folder list: removing a folder that went away tells no
// false error, also with the folder check that starts as the window gets its
// focus back from the question; a second 更改位置 click while a folder
// dialog is open is ignored, not kept to ask later; a move cut short that
// waits for a card away marks the card's row while it waits, and when its
// photo turns up in the disk folder the outcome is told once and the photo
// is listed there, not on the card.
import { execFileSync, spawnSync } from 'node:child_process'
import { mkdirSync, renameSync, rmSync, statSync } from 'node:fs'
import { basename, join } from 'node:path'
import { until } from './culling.mjs'
import { clickAt, pointer, settle, shootEverySize } from './layout.mjs'
import { pageTools } from './page.mjs'

const LIB = "document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('library')"
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const DB = () => `${process.env.XDG_DATA_HOME}/app.tarnfeld.tarnfeld/library.db`

/** Runs SQL on the library beside the running application; null without sqlite3. */
function sql(query) {
  const out = spawnSync('sqlite3', ['-cmd', '.timeout 5000', DB(), query], { encoding: 'utf8' })
  if (out.error) return null
  if (out.status !== 0) throw new Error(`sqlite3: ${out.stderr}`)
  return out.stdout.trim()
}
const quote = (text) => `'${text.replaceAll("'", "''")}'`

/**
 * Journals a move of `from` to `to` in a batch of one, as the application
 * does before the files move, so that the next settling finds it cut short.
 */
function journalMove(from, to, root) {
  const meta = JSON.parse(sql(`SELECT meta FROM photo WHERE path = ${quote(from)}`))
  const file = statSync(from)
  const entry = {
    from,
    root,
    photo: { ...meta, path: to, fileName: basename(to), folder: root },
    members: [{ source: from, target: to, copyOnly: false, size: file.size, modifiedMs: Math.floor(file.mtimeMs) }],
    batch: { key: 'e2e-cut-short', size: 1 },
  }
  journalEntry(JSON.stringify(entry))
}

function journalEntry(text) {
  sql(`CREATE TABLE IF NOT EXISTS move_journal (id INTEGER PRIMARY KEY AUTOINCREMENT, done INTEGER NOT NULL DEFAULT 0, entry TEXT NOT NULL);
       INSERT INTO move_journal (done, entry) VALUES (0, ${quote(text)})`)
}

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

  await test('a move cut short waits for its card: the row says so while it waits; the photo that turned up in the disk folder is told once and listed there', async () => {
    await ready()
    if (sql('SELECT 1') === null) throw new Skip('sqlite3 is missing')
    const card = `${launchFolder}-card`
    const disk = `${launchFolder}-disk`
    const away = `${card}-unplugged`
    rmSync(away, { recursive: true, force: true })
    makeFolder(card, 2)
    makeFolder(disk, 1)
    for (const folder of [card, disk]) await run(`await ${LIB}.addFolderPath(args[0], true)`, [folder])
    await run(`${LIB}.setFilter('all')`)
    // The move from the card to the disk folder was cut short; the card is unplugged.
    journalMove(`${card}/F_2.jpg`, `${disk}/F_2.jpg`, disk)
    renameSync(card, away)
    await clickAt(driver, '[title="检查所有文件夹里有没有新增或删除的照片"]')
    const waiting = `${row(card, true)} [data-test="folder-waiting"]`
    await until('the card shown as waited for', () => run(`return !${LIB}.checking && !!document.querySelector(args[0])`, [waiting]))
    const title = await run('return document.querySelector(args[0]).title', [row(card, true)])
    const faults = []
    const line = '有 1 张照片上次没移动（或改名、删除）完，在等这个文件夹接上；接上后检查文件夹时就会接着做完。'
    if (!title.includes(line)) faults.push(`the row's title: ${JSON.stringify(title)}`)
    const shots = (name) => shootEverySize(ctx, { run, shoot }, name)
    await shots('folder-waiting')

    // The photo file turns up in the disk folder (its copy had arrived), and
    // one entry of the journal cannot be read: the next check settles both.
    renameSync(`${away}/F_2.jpg`, `${disk}/F_2.jpg`)
    journalEntry('{}')
    await run(WATCH_NOTICES)
    await clickAt(driver, '[title="检查所有文件夹里有没有新增或删除的照片"]')
    await until('the wait to end', () => run(`return !${LIB}.checking && !document.querySelector(args[0])`, [waiting]))
    await settle(ctx)
    await shots('folder-settled')
    // A second check has nothing new to tell.
    await run(`await ${LIB}.checkFolders()`)
    const texts = await told()
    const listed = await run(`return ${LIB}.photos.map((p) => p.path).filter((p) => p.startsWith(args[0]) || p.startsWith(args[1])).sort()`, [card + '/', disk + '/'])
    const arrived = `上次往"${disk}"移动照片时中断了：1 张已经移过去`
    const unreadable = '有一条上次没做完的移动记录读不了，只好放弃；它的照片留在原处，文件夹下次检查时会照实列出'
    const types = await run(`return [...document.querySelectorAll('[data-test^="notice-"]')].map((n) => n.dataset.test + ' ' + n.textContent.trim())`)
    for (const folder of [card, disk]) await run(`await ${LIB}.removeFolder(args[0])`, [folder])
    for (const folder of [away, disk]) rmSync(folder, { recursive: true, force: true })
    // The long notices would still be on screen for the tests that follow.
    await run(`${LIB}.toasts = []`)
    if (texts.filter((t) => t === arrived).length !== 1) faults.push(`the arrival told ${texts.filter((t) => t === arrived).length} times`)
    if (texts.filter((t) => t === unreadable).length !== 1) faults.push(`the unreadable entry told ${texts.filter((t) => t === unreadable).length} times`)
    if (!types.includes(`notice-info ${arrived}`) || !types.includes(`notice-error ${unreadable}`)) faults.push(`notices on screen: ${JSON.stringify(types)}`)
    const want = [`${card}/F_1.jpg`, `${disk}/F_1.jpg`, `${disk}/F_2.jpg`]
    if (JSON.stringify(listed) !== JSON.stringify(want)) faults.push(`the library lists ${JSON.stringify(listed)}`)
    if (faults.length) throw new Error(`${faults.join('; ')} (all told: ${JSON.stringify(texts)})`)
  })
}
