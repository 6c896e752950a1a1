// Window tests of the online account and the burst tools: logging in through
// the account dialog's QR code against the fake service, identifying photos
// (the species reaches the grid, the quota line follows), and scoring a burst
// and picking its sharpest frame.
import { clickTest, press, until } from './culling.mjs'
import { settle } from './layout.mjs'
import { pageTools } from './page.mjs'

const CELL = '[data-test="photo-cell"]'
const LIB = "document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('library')"
const KEY = { escape: '\uE00C' }

export async function runOnlineTests(ctx) {
  const { driver, test, inPage, Skip, service, expectEqual } = ctx
  const { shoot } = pageTools(driver, inPage)
  const text = (selector) => driver.execute(`const e = document.querySelector(arguments[0]); return e ? e.textContent : null`, [selector])
  let loggedIn = false

  await test('logging in with the account dialog QR code', async () => {
    if (!service) throw new Skip('the fake service did not start')
    await clickTest(driver, 'rail-account')
    await until('the login code', () => driver.execute(`const i = document.querySelector('[data-test="account-qr-image"]'); return !!i && i.complete && i.naturalWidth > 0`))
    await shoot('account-qr')
    service.state.scanned = true
    await until('the scanned notice', async () => (await text('[data-test="account-qr"]'))?.includes('已扫码'))
    service.state.approved = true
    await until('the account view', async () => (await text('[data-test="account-name"]')) === '青山', 8000)
    await until('the quota line', async () => (await text('[data-test="account-quota"]')) === ' 今日免费识别还剩 1000 / 1000 次（所有类群通用） ')
    await shoot('account-user')
    await press(driver, KEY.escape)
    await until('the dialog to close', () => driver.execute(`return !document.querySelector('[data-test="account-dialog"]')`))
    loggedIn = true
  })

  await test('identifying the photos shows their species in the grid and moves the quota', async () => {
    if (!loggedIn) throw new Skip('not logged in')
    // Earlier tests may leave a filter, a search or identifications: every
    // photo without one is sent.
    const todo = await driver.execute(
      `${LIB}.rail = 'library'; ${LIB}.collapseBursts = false; ${LIB}.setFilter('all'); ${LIB}.query = ''; ${LIB}.minRating = 0; return ${LIB}.stats.unprocessed`,
    )
    await until('the recognition button to count them', () => driver.execute(`return ${LIB}.visibleUnprocessed === ${todo}`))
    await clickTest(driver, 'recognize')
    await until('every photo identified', () => driver.execute(`return ${LIB}.job.running === false && ${LIB}.stats.unprocessed === 0`), 20000).catch(async (e) => {
      const seen = await driver.execute(`return JSON.stringify([${LIB}.job, ${LIB}.stats.unprocessed, ${LIB}.toasts.map((t) => t.text)])`)
      throw new Error(`${e.message}: ${seen}`)
    })
    expectEqual(service.state.recognized.length, todo, 'requests sent')
    if (service.state.mostInFlight > 2) throw new Error(`${service.state.mostInFlight} requests were in flight at once`)
    const captions = await driver.execute(`return [...document.querySelectorAll('${CELL}')].filter((c) => c.textContent.includes('喜鹊')).length`)
    if (captions === 0) throw new Error('no cell shows the species')
    const title = await driver.execute(`return document.querySelector('[data-test="rail-account"]').title`)
    expectEqual(title, `青山 · 今日免费 ${1000 - todo}/1000`, 'the account button title')
    const stored = await until('the identifications saved', async () => {
      const r = await inPage(driver, 'return (await window.__TARNFELD_IPC__.invoke("library")).states.filter((s) => s.identification?.species?.latin === "Pica pica").length')
      return r.value >= todo
    })
    if (!stored) throw new Error('the identifications were not saved')
  })

  await test('scoring a burst and picking its sharpest frame', async () => {
    const bursts = await driver.execute(`return ${LIB}.bursts.map((b) => b.paths.length)`)
    if (bursts.length === 0) throw new Skip('the test photos hold no burst')
    await driver.execute(`${LIB}.rail = 'library'; ${LIB}.leftOpen = true`)
    await clickTest(driver, 'analyze-bursts')
    await until('every burst photo scored', () => driver.execute(`return !${LIB}.sharpJob.running && ${LIB}.stats.burstUnscored === 0`), 20000)
    // Frames flagged by earlier tests keep their flags.
    const best = await driver.execute(`return ${LIB}.bursts.map((b) => b.paths.find((p) => ${LIB}.burstInfo.get(p).best)).filter((p) => !${LIB}.flags.has(p))`)
    if (best.length === 0) throw new Error('every sharpest frame is flagged already')
    await until('the sharpest badge', () => driver.execute(`return [...document.querySelectorAll('${CELL}')].some((c) => c.textContent.includes('最清晰'))`))
    await clickTest(driver, 'auto-pick')
    const flags = await until('the picks in the database', async () => {
      const r = await inPage(driver, 'return (await window.__TARNFELD_IPC__.invoke("library")).states')
      const byPath = new Map(r.value.map((s) => [s.path, s]))
      return best.every((p) => byPath.get(p)?.flag === 'pick' && typeof byPath.get(p)?.sharpness === 'number') && best
    })
    await driver.execute(`${LIB}.select(arguments[0])`, [flags[0]])
    await until('the pick badge on the sharpest frame', () =>
      driver.execute(`const c = document.querySelector('${CELL}[data-current]'); return !!c && !!c.querySelector('[data-test="badge-pick"]') && c.textContent.includes('最清晰')`),
    )
    await shoot('burst-picked')
  })


  await test('the account dialog, the progress of both jobs and the update badge fit every size in light and dark', async () => {
    const UPDATER = LIB.replace("get('library')", "get('updater')")
    const ACCOUNT = LIB.replace("get('library')", "get('account')")
    // The jobs and the download as they look half-way; put back afterwards.
    await driver.execute(`
      ${LIB}.rail = 'library'; ${LIB}.leftOpen = true; ${LIB}.rightOpen = true
      ${LIB}.sharpJob = { running: true, done: 3, total: 8, failed: 0, cancelled: false }
      ${LIB}.job = { running: true, done: 12, total: 40, failed: 0, cancelled: false, lastError: '' }
      ${UPDATER}.info = { version: '9.9.9', currentVersion: '0.1.2', notes: '', date: 0 }
      ${UPDATER}.status = 'downloading'; ${UPDATER}.downloaded = 512; ${UPDATER}.total = 2048`)
    try {
      for (const [width, height] of [[1440, 900], [1000, 640]]) {
        await driver.request('POST', driver.s('/window/rect'), { width, height })
        for (const theme of ['light', 'dark']) {
          await driver.execute(`${LIB}.applyTheme(arguments[0])`, [theme])
          await until('the layout to settle', () => driver.execute('return window.innerWidth === arguments[0]', [width]))
          await settle({ driver, inPage })
          await new Promise((r) => setTimeout(r, 300))
          const outside = await driver.execute(`
            return ['sharp-progress', 'recognize-progress', 'update-badge'].filter((name) => {
              const e = document.querySelector('[data-test="' + name + '"]')
              if (!e) return true
              // The side panel scrolls: its burst section is brought into view first.
              e.scrollIntoView({ block: 'nearest' })
              const r = e.getBoundingClientRect()
              return r.width === 0 || r.left < 0 || r.right > window.innerWidth || r.bottom > window.innerHeight
            })`)
          if (outside.length > 0) throw new Error(`${width}x${height} ${theme}: not whole in the window: ${outside}`)
          await shoot(`jobs-${width}x${height}-${theme}`)
          await clickTest(driver, 'rail-account')
          await until('the account dialog', () => driver.execute(`return !!document.querySelector('[data-test="account-dialog"]')`))
          // Tab stays in the dialog and moves nothing behind it.
          const panels = await driver.execute(`return [${LIB}.leftOpen, ${LIB}.rightOpen]`)
          await press(driver, '\uE004')
          const inside = await driver.execute(`return !!document.activeElement.closest('[role="dialog"]')`)
          expectEqual([inside, await driver.execute(`return [${LIB}.leftOpen, ${LIB}.rightOpen]`)], [true, panels], 'focus and panels after Tab')
          const box = await driver.execute(`const r = document.querySelector('[role="dialog"]').getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]`)
          if (box[0] < 0 || box[1] < 0 || box[2] > width || box[3] > height) throw new Error(`the dialog leaves the window: ${box}`)
          await shoot(`account-${width}x${height}-${theme}`)
          await press(driver, KEY.escape)
          await until('the dialog to fade out', () => driver.execute(`return !${ACCOUNT}.dialogOpen && !document.querySelector('[data-test="account-dialog"]')`))
          // The login code with a reason above it, as a refused login shows it;
          // the back end keeps its login, which the page then reads again.
          await driver.execute(`${ACCOUNT}.needLogin('登录已过期，请重新扫码登录')`)
          await until('the login code', () => driver.execute(`const i = document.querySelector('[data-test="account-qr-image"]'); return !!i && i.complete`))
          const qrBox = await driver.execute(`const r = document.querySelector('[role="dialog"]').getBoundingClientRect(); return [r.right, r.bottom]`)
          if (qrBox[0] > width || qrBox[1] > height) throw new Error(`the login dialog leaves the window: ${qrBox}`)
          await new Promise((r) => setTimeout(r, 400)) // the dialog fades in
          await shoot(`account-qr-${width}x${height}-${theme}`)
          await press(driver, KEY.escape)
          await until('the dialog to fade out', () => driver.execute(`return !document.querySelector('[data-test="account-dialog"]')`))
          await driver.execute(`await ${ACCOUNT}.init()`)
        }
      }
    } finally {
      await driver.execute(`
        ${LIB}.sharpJob = { running: false, done: 0, total: 0, failed: 0, cancelled: false }
        ${LIB}.job = { running: false, done: 0, total: 0, failed: 0, cancelled: false, lastError: '' }
        ${UPDATER}.status = 'idle'; ${LIB}.applyTheme('dark')`)
      await driver.request('POST', driver.s('/window/rect'), { width: 1440, height: 900 })
    }
  })
}
