// Measures the arrow keys in the real window with every photo of a large
// library in view (the "全部" view): the first run imports the folder; the
// second starts the program, waits for the whole library, and moves the
// current photo with single presses of ArrowRight and ArrowDown, near the top
// of the grid and deep inside it, and with a held ArrowDown that skims rows
// while the grid scrolls itself. For every press the page records its work
// (from the keydown to the end of its handler and Vue's patch), the rendering
// step of the next frame and the time to the end of that frame; after each
// phase, whether the current photo is in view. Printed by phase and over all
// the presses.
import { Driver } from '../webdriver.mjs'
import { idleFrames, importLibrary, keyPresses, percentile, printSplit, runBench, scriptedSplit, showsAll, sleep, until } from './common.mjs'

const [binary, folder, countText] = process.argv.slice(2)
const count = Number(countText)
const PRESSES = Number(process.env.PRESSES || 40)
// A held key repeats about thirty times a second.
const HELD = Number(process.env.HELD || 90)
const REPEAT_MS = Number(process.env.REPEAT_MS || 33)
const RIGHT = '\uE014'
const DOWN = '\uE015'
const GRID = '[data-test="photo-grid"]'

// Installed after the page's own keyboard listener, so the bubbling listener
// runs after the page's handler and the microtasks of Vue's patch (the web
// view runs the microtasks after each listener of a key it dispatches). The
// frame after the key: from its animation-frame callback to a message posted
// there, the web view recalculates styles, lays out and paints (the
// rendering step); the wait before the callback is the frame clock's.
const INSTRUMENT = `
  window.__keys = [];
  let start = 0;
  window.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowRight' || e.key === 'ArrowDown') start = performance.now();
  }, { capture: true });
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'ArrowRight' && e.key !== 'ArrowDown') return;
    const began = start;
    const handled = performance.now() - began;
    requestAnimationFrame(() => {
      const frame = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        const now = performance.now();
        window.__keys.push({ handled, rendered: now - frame, painted: now - began });
      };
      channel.port2.postMessage(0);
    });
  });`

// Whether the current photo's cell lies inside the grid's box.
const CURRENT_SHOWN = `
  const grid = document.querySelector('${GRID}').getBoundingClientRect();
  const cell = document.querySelector('[data-current]')?.getBoundingClientRect();
  return !!cell && cell.top >= grid.top - 1 && cell.bottom <= grid.bottom + 1;`

/** Presses one key again and again, each time once the page is at rest, and returns the page's records. */
async function singles(driver, key) {
  await driver.execute('window.__keys = []')
  for (let i = 0; i < PRESSES; i++) {
    await keyPresses(driver, [key])
    await sleep(120)
  }
  return driver.execute('return window.__keys')
}

/** Holds a key down: presses repeated at the key repeat's pace, then a settled page. */
async function held(driver, key) {
  await driver.execute('window.__keys = []')
  await keyPresses(driver, Array(HELD).fill(key), REPEAT_MS)
  await sleep(500)
  return driver.execute('return window.__keys')
}

/** Makes the cell in the middle of the library current, the grid scrolled there. */
async function focusMiddle(driver) {
  await driver.execute(`const g = document.querySelector('${GRID}'); g.scrollTop = g.scrollHeight / 2`)
  await sleep(500)
  await driver.execute(`document.querySelector('${GRID} [data-test="photo-cell"]:nth-child(8)').click()`)
  await sleep(300)
}

function print(name, keys, shown) {
  const line = (what, values) => {
    console.log(`${name}_${what}_p50_ms: ${percentile(values, 50).toFixed(1)}`)
    console.log(`${name}_${what}_p95_ms: ${percentile(values, 95).toFixed(1)}`)
  }
  console.log(`${name}_presses: ${keys.length}`)
  // The page's work: the keydown to the end of the page's handler and Vue's patch.
  line('page_work', keys.map((k) => k.handled))
  line('rendering_step', keys.map((k) => k.rendered))
  line('key_to_painted_frame', keys.map((k) => k.painted))
  if (shown !== undefined) console.log(`${name}_current_in_view_after: ${shown ? 1 : 0}`)
}

async function measure() {
  const driver = await Driver.start()
  await driver.newSession(binary, ['--automation'])
  await until(driver, showsAll(count), 120000)
  await sleep(1000)
  await driver.execute(INSTRUMENT)

  const all = []
  // The first press makes the first photo current; the rest move along the top rows.
  const top = await singles(driver, RIGHT)
  print('right_top', top.slice(1))
  all.push(...top.slice(1))
  await focusMiddle(driver)
  const right = await singles(driver, RIGHT)
  print('right_middle', right)
  const down = await singles(driver, DOWN)
  print('down_middle', down, await driver.execute(CURRENT_SHOWN))
  const skim = await held(driver, DOWN)
  print('held_down_middle', skim, await driver.execute(CURRENT_SHOWN))
  all.push(...right, ...down, ...skim)
  print('arrow', all)

  // The split of the same key, pressed from script.
  printSplit('split_right', await scriptedSplit(driver, 'ArrowRight', { presses: PRESSES, pause: 120 }))

  const idle = await idleFrames(driver)
  console.log(`idle_frame_p50_ms: ${percentile(idle, 50).toFixed(1)}`)
  await driver.quit()
  console.log(`ratio: ${(percentile(all.map((k) => k.painted), 50) / percentile(idle, 50)).toFixed(2)}`)
}

await runBench(async () => {
  if (!process.env.SKIP_IMPORT) await importLibrary(binary, folder, count)
}, measure)
