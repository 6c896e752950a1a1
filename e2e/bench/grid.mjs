// Measures the photo grid: the first run imports the folder; the second run is
// timed from the start of the program to the first painted thumbnails, then
// the grid is scrolled from top to bottom, one step per frame, and the frame
// times are recorded in the page.
import { Driver } from '../webdriver.mjs'
import { CELL, importLibrary, painted, percentile, showsAll, until } from './common.mjs'

const [binary, folder, count] = process.argv.slice(2)
// About two rows per frame: a fast, steady scroll through the whole grid.
const STEP = Number(process.env.STEP || 500)

async function measure() {
  const driver = await Driver.start()
  const started = Date.now()
  await driver.newSession(binary, ['--automation'])
  await until(driver, painted, 60000)
  await driver.request('POST', driver.s('/timeouts'), { script: 600000 })
  console.log(`first_paint_ms: ${Date.now() - started}`)
  await until(driver, showsAll(count), 60000)
  // For comparison: frames of the still grid, and of a slow scroll that
  // brings in a new row only every dozen frames.
  const still = {}
  for (const [name, step] of [['idle', 0], ['slow_scroll', 20]]) {
    const r = await driver.executeAsync(
      `const done = arguments[arguments.length - 1];
       const step = arguments[0];
       const el = document.querySelector('[data-test="photo-grid"]');
       const frames = [];
       let last = 0;
       const tick = (t) => {
         if (last) frames.push(t - last);
         last = t;
         if (frames.length >= 120) return done(frames.sort((a, b) => a - b));
         el.scrollTop += step;
         requestAnimationFrame(tick);
       };
       requestAnimationFrame(tick);`,
      [step],
    )
    still[name] = r[60]
    console.log(`${name}_frame_p50_ms: ${r[60].toFixed(1)}`)
  }
  await driver.execute('document.querySelector(\'[data-test="photo-grid"]\').scrollTop = 0')

  // The page scrolls one step per frame in batches, so no single script call
  // runs for minutes; each batch hands back its frame times.
  const frames = []
  let cells = 0
  for (;;) {
    const r = await driver.executeAsync(
      `const done = arguments[arguments.length - 1];
       const step = arguments[0];
       const el = document.querySelector('[data-test="photo-grid"]');
       const frames = [];
       let last = 0;
       const tick = (t) => {
         if (last) frames.push(t - last);
         last = t;
         const end = el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
         if (end || frames.length >= 120) {
           done({ frames, end, cells: document.querySelectorAll('${CELL}').length });
           return;
         }
         el.scrollTop += step;
         requestAnimationFrame(tick);
       };
       requestAnimationFrame(tick);`,
      [STEP],
    )
    frames.push(...r.frames)
    cells = Math.max(cells, r.cells)
    if (r.end) break
  }
  const pct = (p) => percentile(frames, p)
  console.log(`scroll_step_px: ${STEP}`)
  console.log(`scroll_frames: ${frames.length}`)
  console.log(`scroll_frame_p50_ms: ${pct(50).toFixed(1)}`)
  console.log(`scroll_frame_p95_ms: ${pct(95).toFixed(1)}`)
  console.log(`scroll_frame_max_ms: ${pct(100).toFixed(1)}`)
  console.log(`cells_in_dom_max: ${cells}`)
  await driver.quit()
  console.log(`ratio: ${(pct(95) / still.idle).toFixed(2)}`)
}

try {
  await importLibrary(binary, folder, count)
  await measure()
} catch (e) {
  console.log(`bench failed: ${e.stack || e}`)
  process.exit(1)
}
