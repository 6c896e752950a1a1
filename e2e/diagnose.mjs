// What became of the application when WebKitWebDriver lost it: its exit as
// launch.sh recorded it, or, while it still runs, the state of its process
// and of WebKit's processes under it; then the end of the run's log.
import { spawnSync } from 'node:child_process'
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const read = (path) => {
  try {
    return readFileSync(path, 'utf8')
  } catch {
    return null
  }
}

// pid -> { name, state, ppid } from /proc, for the process and its children.
function processes() {
  const all = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    const stat = read(`/proc/${entry}/stat`)
    if (!stat) continue
    // "pid (name) state ppid ...": the name may hold spaces and brackets.
    const close = stat.lastIndexOf(')')
    const [state, ppid] = stat.slice(close + 2).split(' ')
    all.set(Number(entry), { name: stat.slice(stat.indexOf('(') + 1, close), state, ppid: Number(ppid) })
  }
  return all
}

function processTree(pid) {
  const all = processes()
  if (!all.has(pid)) return { text: null, pids: [] }
  const lines = []
  const pids = []
  const walk = (p, depth) => {
    const { name, state } = all.get(p)
    lines.push(`${'  '.repeat(depth)}${p} ${name} (state ${state})`)
    pids.push([p, name])
    for (const [child, info] of all) if (info.ppid === p) walk(child, depth + 1)
  }
  walk(pid, 2)
  return { text: lines.join('\n'), pids }
}

// The stacks of a process that still runs, by gdb (when it is there and may
// attach): all threads into a file, the main thread's top into the report.
function stacks(pid, name, appDir) {
  const out = spawnSync('gdb', ['-q', '-batch', '-p', String(pid), '-ex', 'thread apply all bt 30'], {
    encoding: 'utf8',
    timeout: 30000,
  })
  if (out.error || !out.stdout) return []
  const file = join(appDir, `${pid}-${name.replace(/\W/g, '')}.bt`)
  writeFileSync(file, out.stdout + out.stderr)
  const text = out.stdout
  const main = text.slice(text.indexOf('\nThread 1 '))
  const frames = main.split('\n').filter((l) => /^#\d+ /.test(l)).slice(0, 8)
  return [`  main thread of ${pid} ${name} (all threads in ${file}):`, ...frames.map((f) => `    ${f.slice(0, 160)}`)]
}

const stateOf = (pid) => (read(`/proc/${pid}/stat`) || '').split(') ')[1]?.[0]

// The kernel's lines about crashed threads ("SkiaGPUWorker[…]: segfault at …
// in swrast_dri.so"), where the system lets us read its log; they name the
// crashing thread and library even where no core file is written.
function kernelCrashLines() {
  const out = spawnSync('dmesg', [], { encoding: 'utf8', timeout: 5000 })
  if (out.status !== 0 || !out.stdout) return null
  return out.stdout.split('\n').filter((l) => /segfault at|general protection|traps:|Out of memory|Killed process/.test(l))
}

/**
 * The application's processes now and the kernel's crash lines so far, to
 * tell later which processes ended and which crashes are new.
 */
export function snapshot(appDir) {
  const pid = Number(read(join(appDir, 'app.pid')))
  return { pids: pid ? processTree(pid).pids : [], kernel: kernelCrashLines() }
}

/**
 * A few lines for the test report. Waits a moment for launch.sh to write the
 * exit down, since the session is usually noticed gone before that; longer
 * while a crashed application is still writing its core file.
 */
export async function describeLoss({ driver, test, appDir, logFile, before = { pids: [] }, logLines = 25, withStacks = false }) {
  const lines = []
  if (test) lines.push(`  lost during: ${test}`)
  if (driver?.lost) lines.push(`  first refusal: ${driver.lost}`)
  const pid = Number(read(join(appDir, 'app.pid')))
  let exit = null
  for (let i = 0; i < 300; i++) {
    exit = read(join(appDir, 'app-exit.txt'))
    if (exit) break
    const state = pid ? stateOf(pid) : undefined
    // Running or asleep: alive, and no exit is coming.
    if (state && state !== 'D' && state !== 'Z' && state !== 'X') break
    if (!state && i >= 30) break
    await sleep(100)
  }
  if (exit) lines.push(`  ${exit.trim()}`)
  else if (pid && existsSync(`/proc/${pid}`)) {
    lines.push(`  tarnfeld (pid ${pid}) is still running: the session ended without it (a page crash or hang?)`)
    const tree = processTree(pid)
    lines.push(tree.text)
    // WebKit starts a crashed helper again: a pid seen at the start and gone
    // now is a helper process that ended on the way.
    const now = new Set(tree.pids.filter(([p]) => stateOf(p) !== 'Z').map(([p]) => p))
    for (const [p, name] of before.pids) if (!now.has(p)) lines.push(`  ${p} ${name}, running after the start, has ended`)
    if (withStacks) for (const [p, name] of tree.pids) lines.push(...stacks(p, name, appDir))
  } else lines.push('  the application was never started or left no exit record')
  if (driver?.child) {
    const done = driver.child.exitCode ?? driver.child.signalCode
    if (done !== null) lines.push(`  WebKitWebDriver itself ended (${done})`)
  }
  // A crashed helper's core waits here while the application lives on, once
  // the kernel has finished writing it.
  for (let i = 0; i < 300 && pid && processTree(pid).pids.some(([p]) => stateOf(p) === 'D'); i++) await sleep(100)
  spawnSync('bash', [join(dirname(fileURLToPath(import.meta.url)), 'backtraces.sh'), appDir], { timeout: 120000 })
  const crashes = read(join(appDir, 'crashes.txt'))
  if (crashes) lines.push(...crashes.trimEnd().split('\n').map((l) => `  ${l.slice(0, 200)}`))
  for (const name of existsSync(appDir) ? readdirSync(appDir) : []) {
    const file = join(appDir, name)
    if (name.endsWith('.bt') && !lines.some((l) => l.includes(file))) lines.push(`  backtrace: ${file}`)
  }
  const kernel = kernelCrashLines()
  if (kernel && before.kernel) {
    const seen = new Set(before.kernel)
    const fresh = kernel.filter((l) => !seen.has(l))
    if (fresh.length) lines.push('  the kernel logged, since the start:', ...fresh.slice(-6).map((l) => `    ${l.slice(0, 220)}`))
  }
  const log = read(logFile)
  if (log) {
    const tail = log.trimEnd().split('\n').slice(-logLines)
    lines.push(`  last ${tail.length} lines of ${logFile}:`, ...tail.map((l) => `    | ${l}`))
  }
  return lines.join('\n')
}
