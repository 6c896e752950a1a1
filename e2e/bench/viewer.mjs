// Measures the viewer with its previews cached. The first run imports the
// folder and has the back end make every photo's 1600 px preview; the second
// starts afresh (so the web view holds no picture in memory) and, for a run of
// photos, presses Enter on a photo of the grid and then the right arrow in
// the viewer (DWELL ms later, 400 by default). For every press the page
// records the time from its keydown to the first painted frame that shows
// the photo's preview, loaded.
import { Driver } from '../webdriver.mjs'
import { idleFrames, importLibrary, painted, percentile, runBench, showsAll, sleep, until } from './common.mjs'

const [binary, folder, countText] = process.argv.slice(2)
const count = Number(countText)
const PRESSES = Number(process.env.PRESSES || 15)
const TARGET_MS = 100
const LIB = "document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('library')"

async function press(driver, value) {
  await driver.request('POST', driver.s('/actions'), {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value }, { type: 'keyUp', value }] }],
  })
}

// From the keydown (in the capture phase, before the page's own handlers) to
// the end of the first frame, after the one in which the viewer's picture is
// the awaited photo's preview, loaded. The arrows and Enter name the photo
// they go to: the one after the current one, or the current one.
const INSTRUMENT = `
  window.__views = [];
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== 'ArrowRight') return;
    const start = performance.now();
    const lib = ${LIB};
    const at = lib.visible.findIndex((p) => p.path === lib.focus);
    const want = lib.visible[e.key === 'Enter' ? at : at + 1];
    if (!want) return;
    const address = 'thumb://localhost/' + encodeURIComponent(want.path) + '?s=1600&';
    const shown = () => {
      const img = document.querySelector('[data-test="photo-viewer"] [data-test="stage-picture"]');
      return img && img.getAttribute('src').startsWith(address) && img.complete && img.naturalWidth > 0;
    };
    const check = () => {
      if (!shown()) return requestAnimationFrame(check);
      // The frame in which it is shown is being drawn: the next task runs after it.
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => window.__views.push({ key: e.key, ms: performance.now() - start });
        channel.port2.postMessage(0);
      });
    };
    requestAnimationFrame(check);
  }, { capture: true });`

/** The back end makes and caches each photo's preview once, asked through the scheme. */
async function warmPreviews(binary, folder) {
  const driver = await Driver.start()
  await driver.newSession(binary, ['--automation', folder])
  await until(driver, showsAll(count), 120000)
  await driver.request('POST', driver.s('/timeouts'), { script: 600000 })
  const started = Date.now()
  await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     const lib = ${LIB};
     Promise.all(lib.visible.map((p) => fetch('thumb://localhost/' + encodeURIComponent(p.path) + '?s=1600&v=' + p.modifiedMs + '&b=' + p.sizeBytes).then((r) => r.arrayBuffer())))
       .then(() => done(), () => done());`,
  )
  console.log(`preview_warm_seconds: ${((Date.now() - started) / 1000).toFixed(1)}`)
  await driver.quit()
  await sleep(500)
}

async function measure() {
  const driver = await Driver.start()
  await driver.newSession(binary, ['--automation'])
  await until(driver, painted, 60000)
  await until(driver, showsAll(count), 60000)
  await driver.execute(`${LIB}.rightOpen = true; ${LIB}.leftOpen = true`)
  await sleep(500)
  await driver.execute(INSTRUMENT)
  for (let i = 0; i < PRESSES; i++) {
    // A photo not shown before, so the web view has no picture of it in memory.
    await driver.execute(`const lib = ${LIB}; lib.closeViewer(); lib.select(lib.visible[arguments[0]].path)`, [2 * i])
    await sleep(300)
    await press(driver, '\uE007') // Enter
    await sleep(Number(process.env.DWELL || 400))
    await press(driver, '\uE014') // ArrowRight
    await sleep(400)
  }
  const views = await driver.execute('return window.__views')
  const of = (key) => views.filter((v) => v.key === key).map((v) => v.ms)
  const enter = of('Enter')
  const arrow = of('ArrowRight')
  const idle = await idleFrames(driver)
  console.log(`presses: ${enter.length} enter, ${arrow.length} arrow`)
  console.log(`enter_to_preview_painted_p50_ms: ${percentile(enter, 50).toFixed(1)}`)
  console.log(`enter_to_preview_painted_p95_ms: ${percentile(enter, 95).toFixed(1)}`)
  console.log(`arrow_to_next_preview_painted_p50_ms: ${percentile(arrow, 50).toFixed(1)}`)
  console.log(`arrow_to_next_preview_painted_p95_ms: ${percentile(arrow, 95).toFixed(1)}`)
  console.log(`idle_frame_p50_ms: ${percentile(idle, 50).toFixed(1)}`)
  console.log(`target_ms: ${TARGET_MS}`)
  await driver.quit()
  console.log(`ratio: ${(Math.max(percentile(enter, 50), percentile(arrow, 50)) / TARGET_MS).toFixed(2)}`)
}

await runBench(() => importLibrary(binary, folder, count), () => warmPreviews(binary, folder), measure)
