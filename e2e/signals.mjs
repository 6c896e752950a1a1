// Window test of the end by a signal: after a large import, a mark that the
// page still holds back is saved when a SIGTERM (a logout, a shutdown, `kill`)
// ends the application, which then leaves its library in library.db alone.
// Runs in a session of its own, since the signal ends the application.
import { spawnSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, statSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { Driver } from './webdriver.mjs'
import { clickCell, press, until } from './culling.mjs'

const PHOTOS = 3000
const CELL = '[data-test="photo-cell"]'

function sql(db, query) {
  const out = spawnSync('sqlite3', [db, query], { encoding: 'utf8' })
  if (out.error) return null
  return out.stdout.trim()
}

export async function runSignalTests(ctx) {
  const { test, Skip, inPage, launcher, launchFolder, appDir, logFile } = ctx
  const folder = join(dirname(launchFolder), 'signal-photos')
  const db = `${process.env.XDG_DATA_HOME}/app.tarnfeld.tarnfeld/library.db`

  await test('SIGTERM after a large import saves the waiting mark and leaves library.db standing alone', async () => {
    if (sql(db, 'SELECT 1') === null) throw new Skip('sqlite3 is missing')
    rmSync(folder, { recursive: true, force: true })
    mkdirSync(folder, { recursive: true })
    for (let i = 1; i <= PHOTOS; i++) copyFileSync(join(launchFolder, 'IMG_1.jpg'), join(folder, `P${String(i).padStart(4, '0')}.jpg`))
    rmSync(join(appDir, 'app-exit.txt'), { force: true })

    const driver = await Driver.start({ log: logFile })
    try {
      await driver.newSession(launcher, ['--automation', folder])
      // The launch folder is imported as the page starts.
      await until(
        'the import of the launch folder',
        async () => {
          const r = await inPage(driver, 'return (await window.__TARNFELD_IPC__.invoke("library")).photos.map((p) => p.path)')
          return Array.isArray(r.value) && r.value.filter((p) => p.startsWith(folder + '/')).length === PHOTOS
        },
        60000,
      )
      await until('the grid', () => driver.execute(`return document.querySelectorAll('${CELL}').length > 0`), 30000)
      // One of the imported photos where the grid shows one, else the first.
      const index = await driver.execute(
        `return Math.max(0, [...document.querySelectorAll('${CELL}')].findIndex((c) => c.dataset.path.startsWith(arguments[0])))`,
        [folder + '/'],
      )
      await clickCell(driver, index)
      const path = await until('the current photo', () => driver.execute(`return document.querySelector('${CELL}[data-current]')?.dataset.path`))
      const quoted = path.replaceAll("'", "''")
      const marked = `SELECT rating FROM photo_state WHERE path = '${quoted}'`
      const key = sql(db, marked) === '4' ? '2' : '4'
      // The page saves a mark 80 ms after the key; that wait is stretched
      // here, so that only the close can save this one.
      await driver.execute(
        'const later = window.setTimeout; window.setTimeout = (fn, ms, ...rest) => later(fn, ms === 80 ? 3600000 : ms, ...rest)',
      )
      await press(driver, key)
      if (sql(db, marked) === key) throw new Error('the mark was saved before the signal')

      const pid = Number(readFileSync(join(appDir, 'app.pid'), 'utf8'))
      process.kill(pid, 'SIGTERM')
      // tee creates the record before it writes its line: wait for the line.
      const exitFile = join(appDir, 'app-exit.txt')
      const exit = await until('the application to end', () => existsSync(exitFile) && readFileSync(exitFile, 'utf8').includes('\n'), 15000)
      if (!exit) throw new Error('no exit record')
      const how = readFileSync(exitFile, 'utf8')
      if (!how.includes('exited with status 0')) throw new Error(`the application ${how.trim()}`)

      if (sql(db, marked) !== key) throw new Error(`the mark waiting in the page for ${path} is not in the library`)
      const wal = `${db}-wal`
      const walSize = existsSync(wal) ? statSync(wal).size : 0
      if (walSize > 64 * 1024) throw new Error(`library.db-wal holds ${walSize} bytes after the end`)
      const rows = sql(db, `SELECT count(*) FROM photo WHERE path LIKE '${folder}/%'`)
      if (rows !== String(PHOTOS)) throw new Error(`library.db holds ${rows} of the ${PHOTOS} photos`)
    } finally {
      await driver.quit()
    }
  })
}
