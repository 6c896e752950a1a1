// Window tests of culling: the launch folder's photos appear in the grid, the
// marking keys change the marks and the marks reach the database, a save the
// database refuses is told, in the user's words, each time it fails anew;
// with XMP writing on, the photo's sidecar appears beside it.
import { spawn, spawnSync } from 'node:child_process'
import { existsSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { decodePng, distinctColours } from './png.mjs'

const NOT_BUILT = '这个功能还没做好'
const CELL = '[data-test="photo-cell"]'
const KEY = { ctrl: '\uE009', escape: '\uE00C' }

export async function press(driver, ...keys) {
  const down = keys.map((value) => ({ type: 'keyDown', value }))
  const up = [...keys].reverse().map((value) => ({ type: 'keyUp', value }))
  await driver.request('POST', driver.s('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }] })
}

export async function clickCell(driver, index) {
  const found = await driver.request('POST', driver.s('/elements'), { using: 'css selector', value: CELL })
  if (!found[index]) throw new Error(`no cell ${index} among ${JSON.stringify(found)}`)
  const element = Object.values(found[index])[0]
  await driver.request('POST', driver.s(`/element/${element}/click`), {}).catch((e) => {
    throw new Error(`clicking photo ${index + 1}: ${e.message}`)
  })
}

export async function clickTest(driver, name) {
  const found = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: `[data-test="${name}"]` })
  await driver.request('POST', driver.s(`/element/${Object.values(found)[0]}/click`), {}).catch((e) => {
    throw new Error(`clicking ${name}: ${e.message}`)
  })
}

export async function until(what, probe, ms = 10000) {
  const end = Date.now() + ms
  for (;;) {
    const value = await probe()
    if (value) return value
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 150))
  }
}

/** The stored marks of the library, by file name. */
export async function storedMarks(ctx) {
  const r = await ctx.inPage(ctx.driver, 'return await window.__TARNFELD_IPC__.invoke("library")')
  if (r.rejected) throw new Error(JSON.stringify(r.rejected))
  const marks = {}
  for (const s of r.value.states) marks[s.path.split('/').pop()] = { rating: s.rating, flag: s.flag, favorite: s.favorite }
  return marks
}

/**
 * Holds the write lock of the library database from another process, as a
 * second program would, until `release` is called.
 */
async function holdWriteLock(db) {
  const sqlite = spawn('sqlite3', [db], { stdio: ['pipe', 'pipe', 'inherit'] })
  let out = ''
  sqlite.stdout.on('data', (d) => (out += d))
  sqlite.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n")
  await until('the write lock', () => out.includes('held'))
  return {
    release: async () => {
      const ended = new Promise((r) => sqlite.once('exit', r))
      sqlite.stdin.end('ROLLBACK;\n.quit\n')
      await ended
    },
  }
}

/**
 * Records the type and text of every notice as it appears, in order, on
 * `window.__noticesSeen`. The empty copies that the notices' transitions add
 * for a moment to measure themselves are left out.
 */
const RECORD_NOTICES = `
  window.__noticesSeen = []
  new MutationObserver((changes) => {
    for (const c of changes)
      for (const n of c.addedNodes)
        if (n.nodeType === 1 && n.matches('[data-test^="notice-"]') && n.textContent.trim())
          window.__noticesSeen.push(n.dataset.test + ' ' + n.textContent.trim())
  }).observe(document.body, { subtree: true, childList: true })`

export async function runCullingTests(ctx) {
  const { driver, test, inPage, Skip, launchFolder } = ctx
  let ready = false

  await test('the grid shows the launch folder as thumbnails', async () => {
    const probe = await inPage(driver, 'return await window.__TARNFELD_IPC__.invoke("library").catch((e) => ({ e }))')
    const failure = probe.value && probe.value.e
    if (typeof failure === 'string' && failure.startsWith(NOT_BUILT)) throw new Skip('the library commands are not built yet')
    const names = readdirSync(launchFolder).filter((n) => n.endsWith('.jpg'))
    if (names.length === 0) throw new Error(`no photos were generated in ${launchFolder}`)
    await until('every photo in the grid', () => driver.execute(`return document.querySelectorAll('${CELL}').length === ${names.length}`))
    await until('the thumbnails to load', () =>
      driver.execute(`return [...document.querySelectorAll('${CELL} img')].every((i) => i.complete && i.naturalWidth > 0)`),
    )
    const shot = decodePng(Buffer.from(await driver.screenshot(), 'base64'))
    if (distinctColours(shot) < 200) throw new Error('the grid shows no pictures')
    ready = true
  })

  await test('keys 1-5, P, X and F mark the photos and the marks reach the database', async () => {
    if (!ready) throw new Skip('the grid is not showing photos')
    await clickCell(driver, 0)
    await press(driver, '4')
    await press(driver, 'p')
    await press(driver, 'f')
    await clickCell(driver, 1)
    await press(driver, '2')
    await press(driver, 'x')
    await clickCell(driver, 2)
    await press(driver, '5')
    await press(driver, '0')
    const badges = await driver.execute(
      `return [...document.querySelectorAll('${CELL}')].slice(0, 3).map((c) =>
         [...c.querySelectorAll('[data-test^="badge-"]')].map((b) => b.dataset.test + b.textContent.trim()).join(','))`,
    )
    ctx.expectEqual(badges, ['badge-favorite,badge-pick,badge-rating4', 'badge-reject,badge-rating2', ''], 'badges')
    await until('the marks in the database', async () => {
      const m = await storedMarks(ctx)
      return m['IMG_1.jpg']?.rating === 4 && m['IMG_2.jpg']?.flag === 'reject' && !m['IMG_3.jpg']?.rating
    })
    const m = await storedMarks(ctx)
    ctx.expectEqual(m['IMG_1.jpg'], { rating: 4, flag: 'pick', favorite: true }, 'IMG_1')
    ctx.expectEqual(m['IMG_2.jpg'], { rating: 2, flag: 'reject', favorite: false }, 'IMG_2')
    if (m['IMG_3.jpg'] && m['IMG_3.jpg'].rating !== 0) throw new Error(`IMG_3 kept ${JSON.stringify(m['IMG_3.jpg'])}`)
  })

  await test('a save the locked database refuses is told, and told again when it fails again after one landed', async () => {
    if (!ready) throw new Skip('the grid is not showing photos')
    if (spawnSync('sqlite3', ['-version']).error) throw new Skip('sqlite3 is missing')
    const db = `${process.env.XDG_DATA_HOME}/app.tarnfeld.tarnfeld/library.db`
    await driver.execute(RECORD_NOTICES)
    const seen = () => driver.execute('return window.__noticesSeen')
    // Told cause first, in the user's words, with the retry that follows.
    const failed = 'notice-error 图库正被另一个程序占用，刚才的标记还没存下来，会自动再存'
    const landed = 'notice-success 之前没存下来的标记已经保存好了'
    // The database waits a few seconds for its lock before it refuses; the
    // page tries the marks again a few seconds after a failure.
    const wait = 20000
    for (const [cell, key, told] of [[3, '4', 1], [4, '3', 2]]) {
      const lock = await holdWriteLock(db)
      try {
        await clickCell(driver, cell)
        await press(driver, key)
        await until(`failure notice ${told}`, async () => (await seen()).filter((t) => t.startsWith(failed)).length === told, wait)
      } finally {
        await lock.release()
      }
      await until(`landed notice ${told}`, async () => (await seen()).filter((t) => t === landed).length === told, wait)
    }
    const shown = (await seen()).filter((t) => t.startsWith('notice-error') || t === landed)
    ctx.expectEqual(shown.map((t) => (t === landed ? 'landed' : t === failed ? 'failed' : t)),
      ['failed', 'landed', 'failed', 'landed'], 'notices')
    const m = await storedMarks(ctx)
    ctx.expectEqual([m['IMG_4.jpg']?.rating, m['IMG_5.jpg']?.rating], [4, 3], 'stored ratings')
  })

  await test('with XMP writing on, a marked photo gets its sidecar', async () => {
    if (!ready) throw new Skip('the grid is not showing photos')
    const probe = await inPage(driver, 'return await window.__TARNFELD_IPC__.invoke("sync_xmp", { items: [], full: false, force: false }).catch((e) => ({ e }))')
    const failure = probe.value && probe.value.e
    if (typeof failure === 'string' && failure.startsWith(NOT_BUILT)) throw new Skip('XMP writing is not built yet')
    await press(driver, KEY.ctrl, ',')
    await clickTest(driver, 'settings-xmp-tab')
    await clickTest(driver, 'settings-write-xmp')
    await press(driver, KEY.escape)
    await until('the settings to close', () => driver.execute('return !document.querySelector(\'[aria-label="软件设置"]\')'))
    await clickCell(driver, 3)
    await press(driver, '3')
    const sidecar = await until('a sidecar beside IMG_4.jpg', () =>
      ['IMG_4.jpg.xmp', 'IMG_4.xmp'].map((n) => join(launchFolder, n)).find((p) => existsSync(p)),
    )
    if (!sidecar) throw new Error('no sidecar')
  })
}
