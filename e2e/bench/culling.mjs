// Measures culling at a large library: the first run imports the folder; the
// second is timed from the start of the program to the first painted
// thumbnails (and the library result through the bridge), then, with the
// "未评分" filter on, a rating key is pressed on the first photo again and
// again: each press sends the photo out of the view. For every press the page
// records the time from its keydown to the end of its handler and Vue's
// patch, and to the end of the next painted frame. Last, the resident memory
// of the application and its web process, once settled.
import { Driver } from '../webdriver.mjs'
import { CELL, idleFrames, importLibrary, painted, percentile, printSplit, residentBelow, runBench, scriptedSplit, showsAll, sleep, until } from './common.mjs'

const [binary, folder, countText] = process.argv.slice(2)
const count = Number(countText)
const PRESSES = Number(process.env.PRESSES || 40)

async function press(driver, value) {
  await driver.request('POST', driver.s('/actions'), {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value }, { type: 'keyUp', value }] }],
  })
}

// Installed after the page's own keyboard listener, so the bubbling listener
// runs after the page's handler and the microtasks of Vue's patch. The frame
// after the key is split: from its animation-frame callback to the message
// posted there, the web view recalculates styles, lays out and paints (the
// rendering step); the wait before the callback is the frame clock's, not
// the page's work.
const INSTRUMENT = `
  window.__keys = [];
  let start = 0, path = null;
  window.addEventListener('keydown', (e) => {
    if (e.key !== '1') return;
    start = performance.now();
    path = document.querySelector('${CELL}')?.dataset.path ?? null;
  }, { capture: true });
  window.addEventListener('keydown', (e) => {
    if (e.key !== '1') return;
    const handled = performance.now() - start;
    requestAnimationFrame(() => {
      const frame = performance.now();
      const left = document.querySelector('${CELL}')?.dataset.path !== path;
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        const now = performance.now();
        window.__keys.push({ handled, rendered: now - frame, painted: now - start, left });
      };
      channel.port2.postMessage(0);
    });
  });`

// The stages of the library answer, in the order they happen: the listing
// read ahead while the window starts, the call (sent by the page, received by
// the back end), the command (the read-ahead taken or read again, the answer
// closed), the shell's compression and its hand-over to WebKit, the
// transfer to the page (arrived: the headers; got: the whole compressed
// body), the pieces inflated and parsed (read: the last one parsed), and the
// arrays joined. Each stage is printed as the time since the one before.
const LIBRARY_STAGES = ['sent', 'received', 'ahead_taken', 'ahead_missed', 'rows_read', 'rows_packed', 'closed', 'answered', 'packed',
  'handed', 'arrived', 'got', 'read', 'parsed']

async function printLibrarySplit(driver, prefix = 'library') {
  const at = await driver.execute(
    `return Object.fromEntries(performance.getEntriesByType('mark').filter((m) => m.name.startsWith('ipc:library:'))
       .map((m) => [m.name.slice(12), m.startTime]))`,
  )
  // The page's marks cannot lie before its own start: a stage of the
  // read-ahead that came earlier is marked at 0.
  if (at.ahead_read === 0) {
    console.log('library_ahead_ready_before_page_start: 1')
  } else if (at.ahead_read !== undefined) {
    if (at.ahead_started > 0) console.log(`library_ahead_reading_ms: ${(at.ahead_read - at.ahead_started).toFixed(1)}`)
    console.log(`library_ahead_ready_before_call_ms: ${(at.sent - at.ahead_read).toFixed(1)}`)
  }
  let last = null
  for (const stage of LIBRARY_STAGES) {
    if (at[stage] === undefined) continue
    if (last !== null) console.log(`${prefix}_${last}_to_${stage}_ms: ${(at[stage] - at[last]).toFixed(1)}`)
    last = stage
  }
}

// The resident memory of the application and its web process once it has
// settled. Right after the work the web process still holds the garbage of
// the library's parsing and of the keys: its collector and the allocator's
// scavenger give it back within a few seconds, later on a loaded machine, so
// a figure taken at once moves with the load. Sampled every 500 ms until
// three samples in a row lie within 1% (at most 20 s).
async function settledResident(pid) {
  const sample = () => {
    const rss = residentBelow(pid)
    delete rss.WebKitWebDriver
    return { rss, total: Object.values(rss).reduce((a, b) => a + b, 0) }
  }
  const start = Date.now()
  const samples = [sample()]
  while (Date.now() - start < 20000) {
    const last = samples.slice(-3).map((s) => s.total)
    if (last.length === 3 && Math.max(...last) - Math.min(...last) <= Math.max(...last) / 100) break
    await sleep(500)
    samples.push(sample())
  }
  return { ...samples.at(-1), first: samples[0].total, settledMs: Date.now() - start }
}

async function measure() {
  const driver = await Driver.start()
  const started = Date.now()
  await driver.newSession(binary, ['--automation'])
  await until(driver, painted, 120000)
  console.log(`first_paint_ms: ${Date.now() - started}`)
  await until(driver, showsAll(count), 120000)
  // The library result through the bridge (sent to parsed) and in the
  // store, as the page measures them.
  const marks = await driver.execute(
    `return Object.fromEntries(performance.getEntriesByType('measure').map((m) => [m.name, m.duration]))`,
  )
  for (const [name, ms] of Object.entries(marks)) console.log(`${name.replace(/-/g, '_')}_ms: ${ms.toFixed(0)}`)
  await printLibrarySplit(driver)

  await driver.execute(`document.querySelector('[data-test="filter-rating:0"]').click()`)
  await sleep(500)
  await driver.execute(INSTRUMENT)
  // The arrow selects the first photo of the view; after each key the photo
  // that takes the rated one's place is current, the first again.
  await press(driver, '\uE014')
  await sleep(60)
  for (let i = 0; i < PRESSES; i++) {
    await press(driver, '1')
    // Past the save that follows 80 ms after the key.
    await sleep(250)
  }
  const keys = await driver.execute('return window.__keys')
  console.log(`key_presses: ${keys.length}`)
  console.log(`key_left_view_by_next_frame: ${keys.filter((k) => k.left).length}`)
  console.log(`key_handler_p50_ms: ${percentile(keys.map((k) => k.handled), 50).toFixed(1)}`)
  console.log(`key_handler_p95_ms: ${percentile(keys.map((k) => k.handled), 95).toFixed(1)}`)
  console.log(`key_rendering_step_p50_ms: ${percentile(keys.map((k) => k.rendered), 50).toFixed(1)}`)
  console.log(`key_rendering_step_p95_ms: ${percentile(keys.map((k) => k.rendered), 95).toFixed(1)}`)
  // The page's work for the key: its handler with Vue's patch, and the rendering step of the next frame.
  const work = keys.map((k) => k.handled + k.rendered)
  console.log(`key_page_work_p50_ms: ${percentile(work, 50).toFixed(1)}`)
  console.log(`key_page_work_p95_ms: ${percentile(work, 95).toFixed(1)}`)
  console.log(`key_to_painted_frame_p50_ms: ${percentile(keys.map((k) => k.painted), 50).toFixed(1)}`)
  console.log(`key_to_painted_frame_p95_ms: ${percentile(keys.map((k) => k.painted), 95).toFixed(1)}`)

  // The split of the same key, pressed from script.
  const split = await scriptedSplit(driver, '1', { presses: PRESSES, pause: 250 })
  printSplit('key_split', split)
  // The p95 of a few dozen presses is their two or three slowest: what they
  // spent, handler and patch apart, tells a slow store update from a slow
  // render (or a collection that landed in one of them).
  const slowest = [...split].sort((a, b) => b.handler + b.patch - (a.handler + a.patch)).slice(0, 3)
  slowest.forEach((k, i) => {
    console.log(`key_split_slowest${i + 1}_handler_ms: ${k.handler.toFixed(1)}`)
    console.log(`key_split_slowest${i + 1}_patch_ms: ${k.patch.toFixed(1)}`)
  })

  const idle = await idleFrames(driver)
  console.log(`idle_frame_p50_ms: ${percentile(idle, 50).toFixed(1)}`)

  const { rss, total, first, settledMs } = await settledResident(driver.child.pid)
  for (const [name, mb] of Object.entries(rss)) console.log(`rss_${name.replace(/\W/g, '_')}_mb: ${mb.toFixed(0)}`)
  console.log(`rss_app_and_web_right_after_keys_mb: ${first.toFixed(0)}`)
  console.log(`rss_settled_after_ms: ${settledMs}`)
  console.log(`rss_app_and_web_mb: ${total.toFixed(0)}`)
  console.log(`rss_per_photo_kb: ${((total * 1024) / count).toFixed(2)}`)

  // The library asked for again by the settled page: the rows read ahead
  // are sent once, so the back end reads them anew, as it does when
  // anything was written before the page's first call.
  const again = await driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     performance.clearMarks();
     const sent = performance.now();
     window.__TARNFELD_IPC__.invoke('library').then((r) => done([performance.now() - sent, r.photos.length]), (e) => done([-1, String(e)]));`,
  )
  console.log(`library_again_ms: ${again[0].toFixed(0)}`)
  console.log(`library_again_photos: ${again[1]}`)
  await printLibrarySplit(driver, 'library_again')
  await driver.quit()
  console.log(`ratio: ${(percentile(keys.map((k) => k.painted), 50) / percentile(idle, 50)).toFixed(2)}`)
}

await runBench(async () => {
  if (!process.env.SKIP_IMPORT) await importLibrary(binary, folder, count)
}, measure)
