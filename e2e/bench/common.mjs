// What the window benchmarks share: waiting on the page, the import run,
// percentiles, and the resident memory of the application's processes.
import { readdirSync, readFileSync } from 'node:fs'
import { Driver } from '../webdriver.mjs'

export const CELL = '[data-test="photo-cell"]'
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
export const painted = `return [...document.querySelectorAll('${CELL} img')].some((i) => i.complete && i.naturalWidth > 0)`
export const showsAll = (count) =>
  `return document.querySelector('[data-test="visible-count"]')?.textContent.replace(/,/g, '') === '${count}'`

export async function until(driver, script, ms) {
  const end = Date.now() + ms
  while (Date.now() < end) {
    if (await driver.execute(script)) return true
    await sleep(20)
  }
  throw new Error(`timed out: ${script}`)
}

/** The first run adds the folder and waits until every photo is listed. */
export async function importLibrary(binary, folder, count) {
  const driver = await Driver.start()
  await driver.newSession(binary, ['--automation', folder])
  const started = Date.now()
  await until(driver, showsAll(count), 1800000)
  console.log(`import_seconds: ${((Date.now() - started) / 1000).toFixed(1)}`)
  await driver.quit()
  await sleep(500)
}

/**
 * Presses the keys one after another in one action sequence: each goes down
 * and up, and the next follows `pause` ms later (a held key's repeats).
 */
export async function keyPresses(driver, values, pause = 0) {
  const actions = []
  for (const [i, value] of values.entries()) {
    if (i > 0 && pause > 0) actions.push({ type: 'pause', duration: pause })
    actions.push({ type: 'keyDown', value }, { type: 'keyUp', value })
  }
  await driver.request('POST', driver.s('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions }] })
}

/** The times in ms of 60 frames of the page at rest, for comparison. */
export function idleFrames(driver) {
  return driver.executeAsync(
    `const done = arguments[arguments.length - 1];
     const frames = [];
     let last = 0;
     const tick = (t) => {
       if (last) frames.push(t - last);
       last = t;
       if (frames.length >= 60) return done(frames);
       requestAnimationFrame(tick);
     };
     requestAnimationFrame(tick);`,
  )
}

/** Nearest-rank percentile of a list of numbers. */
export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]
}

/**
 * The page's work for one key, pressed from script so that it comes apart:
 * the keyboard handler with the store's update (a dispatched event runs its
 * listeners before any microtask), Vue's patch (the microtasks after it),
 * and the rendering step of the next frame, up to a task posted from its
 * animation-frame callback. `before`, when given, is pressed 100 ms ahead of
 * each key. The key is always pressed from a task of the page's own, as it
 * is after `before`: pressed straight from WebDriver's script, a rating key
 * that sends a photo out of the view measured some 5 ms of handler where the
 * same key from a task, and the store's update called alone, take about
 * 1 ms. That time is the web view's around a dispatch from WebDriver's
 * script, not the page's handler.
 */
export async function scriptedSplit(driver, key, { before = null, presses, pause }) {
  const split = []
  for (let i = 0; i < presses; i++) {
    split.push(
      await driver.executeAsync(
        `const [key, before, done] = arguments;
         const press = (k) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
         const measure = () => {
           const start = performance.now();
           press(key);
           const handled = performance.now();
           queueMicrotask(() => {
             const patched = performance.now();
             requestAnimationFrame(() => {
               const frame = performance.now();
               setTimeout(() => done({ handler: handled - start, patch: patched - handled, rendering: performance.now() - frame }), 0);
             });
           });
         };
         if (before === null) setTimeout(measure, 0);
         else {
           press(before);
           setTimeout(measure, 100);
         }`,
        [key, before],
      ),
    )
    await sleep(pause)
  }
  return split
}

/** Prints the p50 and p95 of each part of a scripted split. */
export function printSplit(prefix, split) {
  for (const part of ['handler', 'patch', 'rendering']) {
    console.log(`${prefix}_${part}_p50_ms: ${percentile(split.map((k) => k[part]), 50).toFixed(1)}`)
    console.log(`${prefix}_${part}_p95_ms: ${percentile(split.map((k) => k[part]), 95).toFixed(1)}`)
  }
}

/** Runs a bench's steps in order; a failure is printed as the bench's last line and fails the run. */
export async function runBench(...steps) {
  try {
    for (const step of steps) await step()
  } catch (e) {
    console.log(`bench failed: ${e.stack || e}`)
    process.exit(1)
  }
}

function children() {
  const byParent = new Map()
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))
      const parent = Number(fields[1])
      if (!byParent.has(parent)) byParent.set(parent, [])
      byParent.get(parent).push({ pid: Number(name), comm })
    } catch {}
  }
  return byParent
}

const residentKb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0)

/** Resident memory in MB of every process below the driver, by command name. */
export function residentBelow(rootPid) {
  const byParent = children()
  const out = {}
  const walk = (pid) => {
    for (const c of byParent.get(pid) ?? []) {
      out[c.comm] = (out[c.comm] ?? 0) + residentKb(c.pid) / 1024
      walk(c.pid)
    }
  }
  walk(rootPid)
  return out
}
