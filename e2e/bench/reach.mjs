// Shows that every photo of a library of a million can be reached in the
// grid (run by culling.sh with PAGE=reach on the bench's shoot of 100,000):
// the shoot's files are linked again under the further names of a shoot of
// MILLION, and the page is given the library of that many photos as the
// bench library builder writes them (ui/src/stores/benchLibrary.ts), every
// one a file on disk. The checks: the scroll content stays below the 2^25 px
// that WebKit can lay out, and the scroll bar's end, the End and Home keys
// of the scroller, the wheel and the arrow keys bring the last and the first
// rows into view; the last photo is then clicked and photographed as the
// current photo. Prints "name: value" lines, 1 for a check that holds; the
// window's picture goes to OUT (default build/e2e).
import { existsSync, linkSync, mkdirSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { Driver } from '../webdriver.mjs'
import { CELL, importLibrary, keyPresses, runBench, showsAll, sleep, until } from './common.mjs'

const [binary, folder, countText] = process.argv.slice(2)
const count = Number(countText)
const MILLION = Number(process.env.MILLION || 1000000)
const out = process.env.OUT || join(process.cwd(), 'build', 'e2e')
const GRID = '[data-test="photo-grid"]'
const LIB = "document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('library')"
const KEY = { end: '\uE010', home: '\uE011', right: '\uE014', down: '\uE015' }

// The grid's scroll and the rows it shows: the first and the last photo's
// index among the cells drawn on screen, and whether the current one is.
const SEEN = `
  const grid = document.querySelector('${GRID}')
  const view = grid.getBoundingClientRect()
  const lib = ${LIB}
  const index = new Map(lib.visible.map((p, i) => [p.path, i]))
  const shown = [...grid.querySelectorAll('${CELL}')].filter((c) => {
    const r = c.getBoundingClientRect()
    return r.top >= view.top - 1 && r.bottom <= view.bottom + 1
  }).map((c) => index.get(c.dataset.path))
  const current = grid.querySelector('[data-current="true"]')
  const r = current && current.getBoundingClientRect()
  return {
    scrollTop: grid.scrollTop, scrollHeight: grid.scrollHeight, clientHeight: grid.clientHeight,
    first: Math.min(...shown), last: Math.max(...shown), visible: lib.visible.length,
    focusIndex: lib.focusIndex, currentShown: !!r && r.top >= view.top - 1 && r.bottom <= view.bottom + 1,
  }`

const frames = (driver) => driver.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)))')

async function seen(driver) {
  await frames(driver)
  return driver.execute(SEEN)
}

function report(name, s, holds) {
  console.log(`${name}: ${holds ? 1 : 0}  (rows on screen hold photos ${s.first + 1}–${s.last + 1} of ${s.visible}, scrollTop ${s.scrollTop}, current ${s.focusIndex + 1}${s.currentShown ? ' on screen' : ''})`)
  return holds
}

async function wheel(driver, deltaY) {
  const found = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: GRID })
  const origin = { 'element-6066-11e4-a52e-4f735466cecf': Object.values(found)[0] }
  await driver.request('POST', driver.s('/actions'), {
    actions: [{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', origin, x: 0, y: 0, deltaX: 0, deltaY }] }],
  })
  // WebKitWebDriver turns the wheel again only once its input sources are released.
  await driver.request('DELETE', driver.s('/actions')).catch(() => {})
}

async function clickLastCell(driver) {
  const found = await driver.request('POST', driver.s('/elements'), { using: 'css selector', value: CELL })
  const element = Object.values(found[found.length - 1])[0]
  await driver.request('POST', driver.s(`/element/${element}/click`), {})
}

const day = (i) => join(folder, `day${String(Math.floor(i / 1000)).padStart(3, '0')}`)
const file = (i) => join(day(i), `IMG_${String(i).padStart(6, '0')}.jpg`)

/** The shoot's files again under the names of its photos from `count` on. */
function linkShoot() {
  const started = Date.now()
  for (let i = count; i < MILLION; i++) {
    if (i % 1000 === 0) mkdirSync(day(i), { recursive: true })
    if (!existsSync(file(i))) linkSync(file(i % count), file(i))
  }
  console.log(`link_seconds: ${((Date.now() - started) / 1000).toFixed(1)}`)
}

// The bench library builder's records of the shoot, made in the page.
const SHOOT = `
  const [root, count, size] = arguments
  const photos = []
  let t = Date.UTC(2026, 4, 1, 6, 0, 0)
  for (let i = 0; i < count; i++) {
    t += 1000 + (i % 2) * 1000
    const stamp = new Date(t).toISOString()
    const folder = root + '/day' + String(Math.floor(i / 1000)).padStart(3, '0')
    const name = 'IMG_' + String(i).padStart(6, '0') + '.jpg'
    photos.push({ path: folder + '/' + name, rawPath: null, fileName: name, folder, formats: ['JPG'], sizeBytes: size, modifiedMs: t,
      takenAt: stamp.slice(0, 10) + ' ' + stamp.slice(11, 19), subsecMs: null, make: 'Bench', model: 'Bench Camera', lens: null,
      focalLength: 500, fNumber: 7.1, exposure: '1/2000', iso: 1600, lat: null, lon: null, width: 160, height: 120, orientation: 1 })
  }
  ${LIB}.replaceFolderPhotos(root, photos)`

async function measure() {
  linkShoot()
  const driver = await Driver.start()
  await driver.newSession(binary, ['--automation'])
  await until(driver, showsAll(count), 600000)
  await driver.request('POST', driver.s('/timeouts'), { script: 600000 })
  const given = Date.now()
  await driver.execute(SHOOT, [folder, MILLION, statSync(file(0)).size])
  await until(driver, showsAll(MILLION), 600000)
  console.log(`library_of_${MILLION}_in_page_seconds: ${((Date.now() - given) / 1000).toFixed(1)}`)
  await sleep(1000)
  const checks = []
  const top = await seen(driver)
  console.log(`photos: ${top.visible}`)
  console.log(`scroll_height_px: ${top.scrollHeight}`)
  checks.push(report('scroll_height_under_webkit_limit', top, top.scrollHeight < 2 ** 25))
  checks.push(report('first_row_at_start', top, top.first === 0))

  // The scroll bar dragged to its end.
  await driver.execute(`const g = document.querySelector('${GRID}'); g.scrollTop = g.scrollHeight`)
  const end = await seen(driver)
  checks.push(report('scroll_bar_end_shows_last_row', end, end.last === end.visible - 1))

  // The scroller's own keys: a click on the grid's margin gives it the keys of scrolling.
  await driver.execute(`document.querySelector('${GRID}').scrollTop = 0`)
  await seen(driver)
  const corner = await driver.execute(`const r = document.querySelector('${GRID}').getBoundingClientRect(); return [Math.round(r.left + 4), Math.round(r.top + 4)]`)
  await driver.request('POST', driver.s('/actions'), {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
      { type: 'pointerMove', origin: 'viewport', x: corner[0], y: corner[1] },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ] }],
  })
  await driver.request('DELETE', driver.s('/actions')).catch(() => {})
  await keyPresses(driver, [KEY.end])
  await sleep(800)
  const endKey = await seen(driver)
  checks.push(report('end_key_shows_last_row', endKey, endKey.last === endKey.visible - 1))
  await keyPresses(driver, [KEY.home])
  await sleep(800)
  const homeKey = await seen(driver)
  checks.push(report('home_key_shows_first_row', homeKey, homeKey.first === 0))

  // The wheel from two screens above the end.
  await driver.execute(`const g = document.querySelector('${GRID}'); g.scrollTop = g.scrollHeight - 3 * g.clientHeight`)
  await seen(driver)
  // One turn at a time, each let to end.
  let wheeled = null
  let turns = 0
  while (turns < 30) {
    await wheel(driver, 400)
    turns++
    await sleep(400)
    wheeled = await seen(driver)
    if (wheeled.last === wheeled.visible - 1) break
  }
  console.log(`wheel_turns_of_400_to_the_end: ${turns}`)
  checks.push(report('wheel_reaches_last_row', wheeled, wheeled.last === wheeled.visible - 1))

  // The arrow keys past the point the grid once ended at, and on to the last photo.
  await driver.execute(`const lib = ${LIB}; lib.select(lib.visible[Math.floor(lib.visible.length * 0.9)].path)`)
  await seen(driver)
  await keyPresses(driver, Array(5).fill(KEY.down), 40)
  const down = await seen(driver)
  checks.push(report('arrow_down_deep_keeps_current_on_screen', down, down.currentShown))
  await driver.execute(`const lib = ${LIB}; lib.select(lib.visible[lib.visible.length - 3].path)`)
  await seen(driver)
  await keyPresses(driver, [KEY.right, KEY.right, KEY.right])
  const last = await seen(driver)
  checks.push(report('arrow_right_to_last_photo_on_screen', last, last.focusIndex === last.visible - 1 && last.currentShown))

  // The last photo clicked, as a photographer would, and photographed.
  await driver.execute(`const lib = ${LIB}; lib.clearSelection(); document.querySelector('${GRID}').scrollTop = 0`)
  await seen(driver)
  await driver.execute(`const g = document.querySelector('${GRID}'); g.scrollTop = g.scrollHeight`)
  await seen(driver)
  await clickLastCell(driver)
  const clicked = await seen(driver)
  checks.push(report('last_photo_clicked_current_on_screen', clicked, clicked.focusIndex === clicked.visible - 1 && clicked.currentShown))
  const status = await driver.execute(`return document.querySelector('[data-test="status-bar"]')?.textContent.trim().slice(0, 40) ?? ''`)
  console.log(`status_bar: ${status}`)
  await sleep(500)
  mkdirSync(out, { recursive: true })
  writeFileSync(join(out, `grid-last-of-${MILLION}.png`), Buffer.from(await driver.screenshot(), 'base64'))
  await driver.quit()
  console.log(`checks_holding: ${checks.filter(Boolean).length}/${checks.length}`)
  if (!checks.every(Boolean)) throw new Error('a photo could not be reached')
}

await runBench(async () => {
  if (!process.env.SKIP_IMPORT) await importLibrary(binary, folder, count)
}, measure)
