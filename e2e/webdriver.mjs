// A small WebDriver client over Node's fetch, for WebKitWebDriver on
// 127.0.0.1 only.
import { spawn } from 'node:child_process'
import { openSync } from 'node:fs'
import { createServer } from 'node:net'

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

/** The session is gone: WebKitWebDriver lost the application. */
export class SessionLost extends Error {}

export class Driver {
  constructor(port, child) {
    this.base = `http://127.0.0.1:${port}`
    this.child = child
    this.session = null
    this.lost = null
    this.callTimeout = 90000
  }

  /** `log`: a file that takes WebKitWebDriver's output and the application's. */
  static async start({ log } = {}) {
    const port = await freePort()
    const out = log ? openSync(log, 'a') : 'inherit'
    const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=local'], { stdio: ['ignore', out, out] })
    child.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })))
    const driver = new Driver(port, child)
    for (let i = 0; i < 100; i++) {
      try {
        const r = await fetch(`${driver.base}/status`)
        if (r.ok) return driver
      } catch {}
      await sleep(100)
    }
    child.kill()
    throw new Error('WebKitWebDriver did not start')
  }

  /**
   * One WebDriver call. A call of the session left unanswered for `timeout`
   * ms means a hung application: the session counts as lost, so that the
   * report says so while the application can still be looked at.
   */
  async request(method, path, body, { timeout = this.callTimeout } = {}) {
    const ofSession = path.startsWith('/session/')
    if (this.lost && ofSession) throw new SessionLost(this.lost)
    // A longer script timeout asked of WebDriver is waited out in full.
    if (path.endsWith('/timeouts') && body?.script) this.callTimeout = Math.max(this.callTimeout, body.script + 30000)
    let r
    try {
      r = await fetch(`${this.base}${path}`, {
        method,
        headers: { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(timeout),
      })
    } catch (e) {
      if (e.name !== 'TimeoutError') throw e
      const message = `${method} ${path}: no answer within ${timeout / 1000} s`
      if (!ofSession) throw new Error(message)
      this.lost = message
      throw new SessionLost(message)
    }
    const json = await r.json()
    if (!r.ok || (json.value && json.value.error)) {
      const message = `${method} ${path}: ${JSON.stringify(json.value)}`
      // Once the session is gone every later call fails the same way: the
      // first failure is the one worth reporting.
      if (json.value && json.value.error === 'invalid session id' && this.session) {
        this.lost = message
        throw new SessionLost(message)
      }
      throw new Error(message)
    }
    return json.value
  }

  async newSession(binary, args) {
    // WebKitWebDriver waits for ever for an application that ended at start.
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { browserName: 'tarnfeld', 'webkitgtk:browserOptions': { binary, args } } },
    })
    this.session = value.sessionId
    return value
  }

  s(path) {
    return `/session/${this.session}${path}`
  }

  execute(script, args = []) {
    return this.request('POST', this.s('/execute/sync'), { script, args })
  }

  executeAsync(script, args = []) {
    return this.request('POST', this.s('/execute/async'), { script, args })
  }

  /**
   * WebKit answers a screenshot after the page's next painted update. Where
   * the page is painted directly (no GPU), an idle page paints none and the
   * answer never comes: a pixel-sized mark changes its colour every frame
   * while the screenshot is taken, which keeps an update coming.
   */
  async screenshot() {
    await this.execute(`
      const mark = document.createElement('div');
      mark.id = '__shot';
      mark.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:.01;pointer-events:none';
      document.body.append(mark);
      let n = 0;
      const tick = () => { if (!mark.isConnected) return; mark.style.background = n++ % 2 ? '#000' : '#fff'; requestAnimationFrame(tick) };
      requestAnimationFrame(tick);`)
    try {
      return await this.request('GET', this.s('/screenshot'))
    } finally {
      await this.execute("document.getElementById('__shot')?.remove()").catch(() => {})
    }
  }

  windowRect() {
    return this.request('GET', this.s('/window/rect'))
  }

  async quit() {
    if (this.session) {
      try {
        await this.request('DELETE', this.s(''))
      } catch {}
    }
    this.child.kill()
  }
}
