// End-to-end tests of the real application: WebKitWebDriver starts
// `tarnfeld --automation <folder>` and drives its window.
// Usage: node e2e/e2e.mjs <path of tarnfeld> <launch folder>
import { spawnSync } from 'node:child_process'
import { mkdirSync, rmSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { Driver, SessionLost } from './webdriver.mjs'
import { describeLoss, snapshot } from './diagnose.mjs'
import { decodePng, distinctColours } from './png.mjs'
import { runCullingTests } from './culling.mjs'
import { runDialogTests } from './dialogs.mjs'
import { runLayoutTests } from './layout.mjs'
import { runViewerTests } from './viewer.mjs'
import { startFakeService } from './fake_service.mjs'
import { runOnlineTests } from './online.mjs'
import { runSignalTests } from './signals.mjs'
import { runPlaceTests } from './place.mjs'
import { runFolderTests } from './folders.mjs'
import { runTrashTests } from './trash.mjs'
import { runKeyboardTests } from './keyboard.mjs'

const [binary, launchFolder] = process.argv.slice(2)
const results = { passed: 0, failed: 0, skipped: 0, notRun: 0 }
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
// The application's output and WebKitWebDriver's, and how the application
// ended, stay in the output folder for a look after a failed run.
// Absolute, since launch.sh runs the application from inside it.
const outDir = resolve(process.env.E2E_OUT || join(process.cwd(), 'build', 'e2e'))
const appDir = join(outDir, 'app')
const logFile = join(outDir, 'app.log')
let driver
let loss = null
let startTree = { pids: [] }

class Skip extends Error {}

async function test(name, fn) {
  // Without the application no later test can tell anything.
  if (loss) {
    results.notRun++
    return
  }
  try {
    await fn()
    results.passed++
    console.log(`ok      ${name}`)
  } catch (e) {
    if (e instanceof SessionLost || driver?.lost) {
      results.failed++
      loss = { test: name, text: await describeLoss({ driver, test: name, appDir, logFile, before: startTree, withStacks: true }) }
      console.log(`FAILED  ${name}: the application went away\n${loss.text}`)
    } else if (e instanceof Skip) {
      results.skipped++
      console.log(`skipped ${name}: ${e.message}`)
    } else {
      results.failed++
      console.log(`FAILED  ${name}: ${e && e.stack ? e.stack : e}`)
    }
  }
}

// JSON text with object keys sorted, so key order does not matter.
function canonical(v) {
  return JSON.stringify(v, (k, x) =>
    x && typeof x === 'object' && !Array.isArray(x) ? Object.fromEntries(Object.entries(x).sort()) : x,
  )
}

function expectEqual(actual, expected, what) {
  if (canonical(actual) !== canonical(expected)) {
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`)
  }
}

// Runs `body` in the page: an async function body whose value comes back.
function inPage(driver, body, args = []) {
  return driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async (...args) => { ${body} })(...arguments).then(
       (value) => done({ value }), (rejected) => done({ rejected: rejected === undefined ? null : rejected }))`,
    args,
  )
}

async function waitForPage(driver) {
  for (let i = 0; i < 100; i++) {
    const ready = await driver.execute(
      'return document.readyState === "complete" && !!window.__TARNFELD_IPC__ && document.body.innerText.trim().length > 0',
    )
    if (ready) return
    await sleep(100)
  }
  throw new Error('the page did not render')
}

async function main() {
  // The application reads the service addresses once, at start.
  const service = await startFakeService().catch((e) => {
    console.log(`the fake service did not start: ${e.message}`)
    return null
  })
  if (service) {
    process.env.ZEPRI_MEMBER_URL = service.url
    process.env.ZEPRI_RECOGNIZE_URL = `${service.url}/recognize`
  }
  mkdirSync(outDir, { recursive: true })
  rmSync(appDir, { recursive: true, force: true })
  rmSync(logFile, { force: true })
  // WebKitWebDriver starts the application through launch.sh, which notes
  // how it ended and keeps what a crash leaves.
  process.env.E2E_APP = binary
  process.env.E2E_APP_DIR = appDir
  const launcher = join(dirname(fileURLToPath(import.meta.url)), 'launch.sh')
  try {
    driver = await Driver.start({ log: logFile })
    await driver.newSession(launcher, ['--automation', launchFolder])
  } catch (e) {
    console.log(`FAILED  start the application under WebDriver: ${e.message}`)
    console.log(await describeLoss({ driver, appDir, logFile }))
    results.failed++
    if (driver) await driver.quit()
    return
  }

  await test('the window opens at 1440 x 900 with the page rendered', async () => {
    await waitForPage(driver)
    startTree = snapshot(appDir)
    const size = await driver.execute('return [window.innerWidth, window.innerHeight]')
    expectEqual(size, [1440, 900], 'inner size')
    const shot = decodePng(Buffer.from(await driver.screenshot(), 'base64'))
    const colours = distinctColours(shot)
    if (colours < 8) throw new Error(`the screenshot is blank (${colours} colours)`)
  })

  await test("invoke('initial_folder') answers the launch folder", async () => {
    const r = await inPage(driver, 'return await window.__TARNFELD_IPC__.invoke("initial_folder")')
    expectEqual(r, { value: launchFolder }, 'initial_folder')
  })

  await test('an unknown command rejects with "Command nope not found"', async () => {
    const r = await inPage(driver, 'return await window.__TARNFELD_IPC__.invoke("nope", {})')
    expectEqual(r, { rejected: 'Command nope not found' }, 'nope')
  })

  await test('account_state answers at once with the stored login (logged out)', async () => {
    const r = await inPage(driver, 'return await window.__TARNFELD_IPC__.invoke("account_state")')
    if (!r.value || typeof r.value.loggedIn !== 'boolean') throw new Error(JSON.stringify(r))
    expectEqual(r.value, { loggedIn: false, user: null }, 'account_state')
  })

  await test('a call without the run key is refused', async () => {
    const r = await inPage(
      driver,
      `const res = await fetch("app://localhost/ipc/initial_folder", { method: "POST", body: "{}" });
       return [res.status, await res.json()]`,
    )
    expectEqual(r.value && r.value[0], 403, 'status')
  })

  await test('the app version comes from the shell', async () => {
    const r = await inPage(driver, 'return await window.__TARNFELD_IPC__.invoke("plugin:app|version")')
    expectEqual(r, { value: '0.1.2' }, 'version')
  })

  await test('a thumb address outside the library answers 403', async () => {
    const r = await inPage(
      driver,
      `const res = await fetch("thumb://localhost/" + encodeURIComponent("/etc/passwd") + "?s=400");
       return [res.status, await res.text(), res.headers.get("Cache-Control")]`,
    )
    if (!r.value) throw new Error(JSON.stringify(r))
    const [status, text, cache] = r.value
    if (status === 500 && text.startsWith('这个功能还没做好')) throw new Skip('the preview server is not built yet')
    expectEqual([status, text, cache], [403, '不在已导入的文件夹内', null], 'thumb answer')
  })

  await test('the window cannot be made smaller than 1000 x 640', async () => {
    const resize = async (width, height) => {
      await driver.request('POST', driver.s('/window/rect'), { width, height })
      await sleep(300)
      return driver.execute('return [window.innerWidth, window.innerHeight]')
    }
    expectEqual(await resize(1200, 700), [1200, 700], 'a size above the minimum')
    const size = await resize(600, 400)
    if (size[0] < 1000 || size[1] < 640) throw new Error(`inner size ${size}`)
    await driver.request('POST', driver.s('/window/rect'), { width: 1440, height: 900 })
  })

  await test('back-end events reach listeners through their channel', async () => {
    const r = await inPage(
      driver,
      `const ipc = window.__TARNFELD_IPC__;
       const id = await ipc.invoke("plugin:event|listen", { event: "account-quota", handler: ipc.channel(() => {}) });
       await ipc.invoke("plugin:event|unlisten", { event: "account-quota", eventId: id });
       const bad = await ipc.invoke("plugin:event|listen", { event: "x", handler: 5 }).catch((e) => e);
       return [typeof id, bad]`,
    )
    expectEqual(r, { value: ['number', 'invalid args `handler` for command `listen`: invalid type: integer `5`, expected a channel'] }, 'listen')
  })

  await test('a large answer reaches the page whole through the compressed transport', async () => {
    // Some 1.5 MB of states with long Chinese paths: far above the size from
    // which answers travel compressed, and more than one of the pieces in
    // which the library answer travels.
    const r = await inPage(
      driver,
      `const ipc = window.__TARNFELD_IPC__;
       const states = [];
       for (let i = 0; i < 3000; i++) {
         states.push({ path: "/e2e-大的回答/" + "长路径".repeat(40) + "/" + i + ".jpg", rating: i % 6,
                       flag: i % 3 ? null : "pick", favorite: i % 2 === 0, identification: null, sharpness: null });
       }
       await ipc.invoke("save_states", { states });
       const answer = await ipc.invoke("library");
       const ours = answer.states.filter((s) => s.path.startsWith("/e2e-大的回答/"));
       const back = new Map(ours.map((s) => [s.path, s]));
       return [ours.length, states.filter((s) => { const b = back.get(s.path);
         return !b || b.rating !== s.rating || b.flag !== s.flag || b.favorite !== s.favorite; }).length]`,
    )
    expectEqual(r, { value: [3000, 0] }, 'states back, and states that did not come back as saved')
  })

  await test('the page cannot navigate away from the application', async () => {
    await driver.execute('window.location.href = "https://example.invalid/"')
    await sleep(800)
    const where = await driver.execute('return window.location.href')
    if (!where.startsWith('app://localhost/')) throw new Error(`navigated to ${where}`)
  })

  await test('the page is served under its content security policy', async () => {
    const r = await inPage(
      driver,
      `const res = await fetch("app://localhost/index.html");
       return res.headers.get("Content-Security-Policy")`,
    )
    if (!r.value || !r.value.includes("script-src 'self'")) throw new Error(JSON.stringify(r))
  })

  // E2E_ONLY=layout,viewer runs only the named groups (after the checks above),
  // to repeat a group that failed without the whole run.
  const only = (process.env.E2E_ONLY || '').split(',').filter(Boolean)
  const wanted = (group) => only.length === 0 || only.includes(group)
  if (wanted('culling')) await runCullingTests({ driver, test, inPage, Skip, launchFolder, expectEqual })
  if (wanted('layout')) await runLayoutTests({ driver, test, inPage, Skip, launchFolder })
  if (wanted('viewer')) await runViewerTests({ driver, test, inPage, Skip, launchFolder })
  if (wanted('dialogs')) await runDialogTests({ driver, test, inPage, Skip, launchFolder })
  if (wanted('place')) await runPlaceTests({ driver, test, inPage, Skip, launchFolder })
  if (wanted('folders')) await runFolderTests({ driver, test, inPage, Skip, launchFolder })
  if (wanted('trash')) await runTrashTests({ driver, test, inPage, Skip, launchFolder })
  if (wanted('keyboard')) await runKeyboardTests({ driver, test, inPage, Skip, launchFolder })
  if (wanted('online')) await runOnlineTests({ driver, test, inPage, Skip, service, expectEqual })

  await test('closing the window waits for the page to save its marks', async () => {
    const path = `${launchFolder}/close-check.jpg`
    await driver.execute(
      `const path = arguments[0];
       window.__TARNFELD_BEFORE_CLOSE__ = async () => {
         await new Promise((r) => setTimeout(r, 700));
         await window.__TARNFELD_IPC__.invoke("save_states", { states: [{ path, rating: 3 }] });
       };`,
      [path],
    )
    try {
      await driver.request('DELETE', driver.s('/window'))
    } catch {}
    const db = `${process.env.XDG_DATA_HOME}/app.tarnfeld.tarnfeld/library.db`
    for (let i = 0; i < 50; i++) {
      const out = spawnSync('sqlite3', [db, `SELECT rating FROM photo_state WHERE path = '${path}'`], { encoding: 'utf8' })
      if (out.error) throw new Skip('sqlite3 is missing')
      if (out.stdout.trim() === '3') return
      await sleep(100)
    }
    throw new Error('the mark saved while closing is not in the library')
  })

  // By now a crashed application has finished writing down how it ended.
  if (loss) loss.text = await describeLoss({ driver, test: loss.test, appDir, logFile, before: startTree })
  await driver.quit()
  await service?.close()

  // A session of its own: the signal ends the application.
  if (!loss && wanted('signals')) await runSignalTests({ test, Skip, inPage, launcher, launchFolder, appDir, logFile })
}

try {
  await main()
} catch (e) {
  results.failed++
  console.log(`FAILED  ${e.stack || e}`)
}
if (results.skipped) console.log(`e2e: ${results.skipped} skipped`)
if (loss) {
  // Repeated at the end, where a shortened log of the run still shows it.
  console.log(`e2e: ${results.notRun} tests not run after the application went away\n${loss.text}`)
}
console.log(`e2e: ${results.passed} passed, ${results.failed} failed`)
process.exit(results.failed ? 1 : 0)
