// What became of the application when WebKitWebDriver lost it: its exit as
// launch.sh recorded it, or, while it still runs, the state of its process
// and of WebKit's processes under it; then the end of the run's log.
import { existsSync, readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'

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
  if (!all.has(pid)) return null
  const lines = []
  const walk = (p, depth) => {
    const { name, state } = all.get(p)
    lines.push(`${'  '.repeat(depth)}${p} ${name} (state ${state})`)
    for (const [child, info] of all) if (info.ppid === p) walk(child, depth + 1)
  }
  walk(pid, 2)
  return lines.join('\n')
}

const stateOf = (pid) => (read(`/proc/${pid}/stat`) || '').split(') ')[1]?.[0]

/**
 * A few lines for the test report. Waits a moment for launch.sh to write the
 * exit down, since the session is usually noticed gone before that; longer
 * while a crashed application is still writing its core file.
 */
export async function describeLoss({ driver, test, appDir, logFile, logLines = 25 }) {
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
    lines.push(processTree(pid))
  } else lines.push('  the application was never started or left no exit record')
  if (driver?.child) {
    const done = driver.child.exitCode ?? driver.child.signalCode
    if (done !== null) lines.push(`  WebKitWebDriver itself ended (${done})`)
  }
  for (const name of existsSync(appDir) ? readdirSync(appDir) : []) {
    if (name.endsWith('.bt')) lines.push(`  backtrace: ${join(appDir, name)}`)
  }
  const log = read(logFile)
  if (log) {
    const tail = log.trimEnd().split('\n').slice(-logLines)
    lines.push(`  last ${tail.length} lines of ${logFile}:`, ...tail.map((l) => `    | ${l}`))
  }
  return lines.join('\n')
}
