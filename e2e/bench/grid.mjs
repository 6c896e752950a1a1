// Measures the photo grid: the first run imports the folder; the second run is
// timed from the start of the program to the first painted thumbnails, then
// the grid is scrolled from top to bottom, one step per frame, and the frame
// times are recorded in the page. A scroll that fast holds the pictures'
// requests, so the bench also gives the time the pictures take to show once
// it stops, and the frames of a scroll slow enough to load them as it runs.
import { Driver } from '../webdriver.mjs'
import { CELL, importLibrary, painted, percentile, runBench, showsAll, sleep, until } from './common.mjs'

const [binary, folder, count] = process.argv.slice(2)
// About two rows per frame: a fast, steady scroll through the whole grid.
const STEP = Number(process.env.STEP || 500)
// A scroll slow enough for the pictures to be requested while it runs: a
// row about every six frames.
const STEADY_STEP = Number(process.env.STEADY_STEP || 40)
// Frames of the comparison scroll without thumbnails.
const SPLIT_FRAMES = Number(process.env.SPLIT_FRAMES || 600)

// The page's own work in a frame: every animation-frame callback of the page
// (the grid's scroll handling) and the microtasks it queues (Vue's patch),
// summed per frame. The benchmark's own ticks use the original function.
// The thumbnails' load and error handlers (the cell's status and its patch)
// are summed apart, with the number of pictures that arrived in the frame and
// each one's wait from its element's making to its load.
const INSTRUMENT = `
  const raf = window.requestAnimationFrame.bind(window);
  window.__raf = raf;
  window.__work = 0;
  window.__loads = 0;
  window.__loadWork = 0;
  window.__made = 0;
  window.__waits = [];
  window.requestAnimationFrame = (cb) => raf((t) => {
    const start = performance.now();
    cb(t);
    queueMicrotask(() => { window.__work += performance.now() - start; });
  });
  const born = new WeakMap();
  const add = EventTarget.prototype.addEventListener;
  EventTarget.prototype.addEventListener = function (type, fn, opts) {
    if (this instanceof HTMLImageElement && (type === 'load' || type === 'error') && typeof fn === 'function') {
      if (type === 'load') { born.set(this, performance.now()); window.__made++; }
      const inner = fn;
      fn = function (e) {
        const start = performance.now();
        if (type === 'load') {
          window.__loads++;
          if (born.has(this)) window.__waits.push(start - born.get(this));
        }
        const r = inner.call(this, e);
        queueMicrotask(() => { window.__loadWork += performance.now() - start; });
        return r;
      };
    }
    return add.call(this, type, fn, opts);
  };`

/**
 * From the last scrolled frame until every cell in view shows its picture:
 * the time, and the longest frame meanwhile.
 */
function settle(driver) {
  return driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     const el = document.querySelector('[data-test="photo-grid"]');
     let last = 0, longest = 0;
     const tick = (t) => {
       if (last) longest = Math.max(longest, t - last);
       last = t;
       const view = el.getBoundingClientRect();
       const shown = [...el.querySelectorAll('${CELL}')]
         .filter((c) => { const r = c.getBoundingClientRect(); return r.bottom > view.top && r.top < view.bottom; })
         .every((c) => { const i = c.querySelector('img'); return i && i.complete && i.naturalWidth > 0; });
       if (shown) return done({ ms: performance.now() - window.__scrolledAt, longest });
       if (performance.now() - window.__scrolledAt > 10000) return done({ ms: -1, longest });
       window.__raf(tick);
     };
     window.__raf(tick);`,
  )
}

/**
 * Scrolls the grid from top to bottom one step per frame, in batches so that
 * no script call runs for minutes; gives the frame times and the page's work
 * in each frame.
 */
async function scrollThrough(driver, maxFrames = Infinity, step = STEP) {
  await driver.execute('document.querySelector(\'[data-test="photo-grid"]\').scrollTop = 0')
  await sleep(500)
  await driver.execute('window.__waits = []; window.__made = 0')
  const out = { frames: [], work: [], loads: [], loadWork: [], cells: 0 }
  for (;;) {
    const r = await driver.executeAsync(
      `const done = arguments[arguments.length - 1];
       const step = arguments[0];
       const el = document.querySelector('[data-test="photo-grid"]');
       const frames = [];
       const work = [];
       const loads = [];
       const loadWork = [];
       let last = 0;
       const tick = (t) => {
         if (last) {
           frames.push(t - last);
           work.push(window.__work);
           loads.push(window.__loads);
           loadWork.push(window.__loadWork);
         }
         window.__work = 0;
         window.__loads = 0;
         window.__loadWork = 0;
         last = t;
         const end = el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
         if (end || frames.length >= 120) {
           done({ frames, work, loads, loadWork, end, cells: document.querySelectorAll('${CELL}').length });
           return;
         }
         el.scrollTop += step;
         window.__scrolledAt = performance.now();
         window.__raf(tick);
       };
       window.__raf(tick);`,
      [step],
    )
    out.frames.push(...r.frames)
    out.work.push(...r.work)
    out.loads.push(...r.loads)
    out.loadWork.push(...r.loadWork)
    out.cells = Math.max(out.cells, r.cells)
    if (r.end || out.frames.length >= maxFrames) {
      Object.assign(out, await driver.execute('return { waits: window.__waits, made: window.__made }'))
      return out
    }
  }
}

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
  await driver.execute(INSTRUMENT)
  const full = await scrollThrough(driver)
  const settled = await settle(driver)
  // The same scroll with the thumbnails left unpainted: what is left is the
  // page's work, the layout and painting of the cells, and compositing.
  // A constructed sheet: the page's policy refuses a style element added by
  // script, which left the thumbnails painted in this comparison.
  await driver.execute(`const s = new CSSStyleSheet(); s.replaceSync('${CELL} img { visibility: hidden }'); document.adoptedStyleSheets = [...document.adoptedStyleSheets, s]`)
  const bare = await scrollThrough(driver, SPLIT_FRAMES)
  await driver.execute(`document.adoptedStyleSheets = document.adoptedStyleSheets.slice(0, -1)`)
  const steady = await scrollThrough(driver, SPLIT_FRAMES, STEADY_STEP)
  const head = { frames: full.frames.slice(0, bare.frames.length), work: full.work.slice(0, bare.frames.length) }
  const line = (name, values, unit = '_ms') => {
    console.log(`${name}_p50${unit}: ${percentile(values, 50).toFixed(1)}`)
    console.log(`${name}_p95${unit}: ${percentile(values, 95).toFixed(1)}`)
  }
  console.log(`scroll_step_px: ${STEP}`)
  console.log(`scroll_frames: ${full.frames.length}`)
  line('scroll_frame', full.frames)
  // The split, over the first frames of both scrolls.
  console.log(`split_frames: ${bare.frames.length}`)
  line('split_frame', head.frames)
  line('split_page_work_per_frame', head.work)
  line('split_frame_without_thumbnails', bare.frames)
  console.log(`split_thumbnails_decode_and_paint_p95_ms: ${(percentile(head.frames, 95) - percentile(bare.frames, 95)).toFixed(1)}`)
  console.log(`split_layout_paint_composite_p95_ms: ${(percentile(bare.frames, 95) - percentile(bare.work, 95)).toFixed(1)}`)
  console.log(`scroll_frame_max_ms: ${percentile(full.frames, 100).toFixed(1)}`)
  console.log(`cells_in_dom_max: ${full.cells}`)
  // Where the thumbnails' cost lies: how many arrived per frame, how long
  // each waited on the back end and the web view, the page's handling of
  // their arrival, and the frame times by how many arrived in the frame.
  console.log(`thumbs_made: ${full.made}`)
  console.log(`thumbs_loaded: ${full.waits.length}`)
  line('thumb_wait', full.waits)
  line('thumb_loads_per_frame', full.loads, '')
  line('thumb_load_handler_work_per_frame', full.loadWork)
  for (const [name, lo, hi] of [['0', 0, 0], ['1_3', 1, 3], ['4_7', 4, 7], ['8_up', 8, Infinity]]) {
    const group = full.frames.filter((_, i) => full.loads[i] >= lo && full.loads[i] <= hi)
    console.log(`frames_with_loads_${name}: ${group.length}`)
    if (group.length) line(`frame_with_loads_${name}`, group)
  }
  // After the fast scroll stops, the cells in view fetch their pictures.
  console.log(`settle_after_fast_scroll_ms: ${settled.ms.toFixed(1)}`)
  if (settled.longest) console.log(`settle_longest_frame_ms: ${settled.longest.toFixed(1)}`)
  // A scroll slow enough for the pictures to arrive while it runs.
  console.log(`steady_scroll_step_px: ${STEADY_STEP}`)
  line('steady_scroll_frame', steady.frames)
  line('steady_scroll_page_work_per_frame', steady.work)
  console.log(`steady_scroll_thumbs_loaded: ${steady.waits.length}`)
  line('steady_scroll_thumb_loads_per_frame', steady.loads, '')
  // The back end alone, at rest: thumbnails of the cells in view fetched one
  // at a time, at a size never asked before (made) and again (from the cache).
  const serve = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     (async () => {
       const srcs = [...document.querySelectorAll('${CELL} img')].map((i) => i.getAttribute('src'));
       const timed = async (url) => { const t = performance.now(); await (await fetch(url, { cache: 'no-store' })).arrayBuffer(); return performance.now() - t; };
       const made = [], cached = [];
       for (const s of srcs) made.push(await timed(s.replace(/([?&])s=\\d+/, '$1s=203')));
       for (const s of srcs) cached.push(await timed(s.replace(/([?&])s=\\d+/, '$1s=203')));
       const t = performance.now();
       await Promise.all(srcs.map((s) => timed(s.replace(/([?&])s=\\d+/, '$1s=207'))));
       done({ made, cached, burst: performance.now() - t, n: srcs.length });
     })().catch((e) => done({ error: String(e) }));`,
  )
  if (serve.error) console.log(`backend_probe_failed: ${serve.error}`)
  else {
    line('backend_thumb_made', serve.made)
    line('backend_thumb_cached', serve.cached)
    console.log(`backend_burst_of_${serve.n}_made_ms: ${serve.burst.toFixed(1)}`)
  }
  await driver.quit()
  console.log(`ratio: ${(percentile(full.frames, 95) / still.idle).toFixed(2)}`)
}

await runBench(() => importLibrary(binary, folder, count), measure)
