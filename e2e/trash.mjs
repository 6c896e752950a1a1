// Window test of the trash: of two selected photos, the one whose file
// cannot go stays, with the selection on it, the other goes to the trash,
// and the notice tells once, in Chinese, why the one stayed. The photo is
// held in place by locking its file (root on a file system with the
// attribute) or else by making its folder read-only.
import { renameSync, chmodSync, existsSync, mkdirSync, rmSync } from 'node:fs'
import { execFileSync, spawnSync } from 'node:child_process'
import { dirname, join } from 'node:path'
import { press, until } from './culling.mjs'
import { settle } from './layout.mjs'
import { pageTools } from './page.mjs'

const LIB = "document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('library')"
const KEY = { ctrl: '\uE009', delete: '\uE017' }

function makePhoto(file, colour, time) {
  mkdirSync(dirname(file), { recursive: true })
  execFileSync('convert', ['-size', '480x320', `gradient:${colour}-white`, file])
  try {
    execFileSync('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=2026:06:02 ${time}`, '-Model=E2E Trash', file])
  } catch {}
}

/**
 * Holds `file` in place and gives back what lets it go, or null when
 * neither way holds it here (a rename that still works tells).
 */
function hold(file) {
  const folder = dirname(file)
  const release = spawnSync('chattr', ['+i', file]).status === 0
    ? () => spawnSync('chattr', ['-i', file])
    : (chmodSync(folder, 0o555), () => chmodSync(folder, 0o755))
  try {
    renameSync(file, `${file}.probe`)
    renameSync(`${file}.probe`, file)
  } catch {
    return release
  }
  release()
  return null
}

export async function runTrashTests(ctx) {
  const { driver, test, inPage, Skip, launchFolder } = ctx
  const { run, shoot } = pageTools(driver, inPage)
  const dir = `${launchFolder}-trash`
  const locked = join(dir, 'locked', 'DSC_0013.jpg')
  const healthy = join(dir, 'DSC_0014.jpg')

  await test('a trash moves each photo on its own and tells once, in Chinese, why the held one stayed', async () => {
    if (!(await run(`return ${LIB}.photos.length`))) throw new Skip('the library shows no photos')
    await driver.request('POST', driver.s('/window/rect'), { width: 1440, height: 900 })
    rmSync(dir, { recursive: true, force: true })
    makePhoto(locked, 'firebrick', '10:00:13')
    makePhoto(healthy, 'seagreen', '10:00:14')
    await run(`const lib = ${LIB}; await lib.addFolderPath(args[0], true); lib.leftOpen = true; lib.rightOpen = true; lib.setFilter('all')`, [dir])
    await until('both photos in the library', () => run(`return [args[0], args[1]].every((p) => ${LIB}.pathMap.has(p))`, [locked, healthy]))
    const release = hold(locked)
    if (!release) throw new Skip('nothing holds a file in place on this machine')
    try {
      await run(`const lib = ${LIB}; lib.select(args[0]); lib.select(args[1], { toggle: true })`, [locked, healthy])
      // The confirmation is GTK's own dialog: its answer is given ahead.
      await run('await window.__TARNFELD_IPC__.invoke("plugin:dialog|automation_answer", { answer: true })')
      await press(driver, KEY.ctrl, KEY.delete)
      const notice = await until('the failure notice', () =>
        driver.execute('const n = document.querySelector(\'[data-test="notice-error"]\'); return n && n.textContent.trim()'), 20000)
      await settle(ctx)
      await shoot('trash-held-1440x900-dark')
      const page = await run(`const lib = ${LIB}; return { selected: [...lib.selected], focus: lib.focus, here: [args[0], args[1]].map((p) => lib.pathMap.has(p)) }`, [locked, healthy])
      const faults = []
      const said = /^1 张已移到回收站，1 张没移成，原样留着：Error during a `trash` operation: DSC_0013\.jpg：(文件被锁定了|所在文件夹是只读的)$/
      if (!said.test(notice)) faults.push(`notice ${JSON.stringify(notice)}`)
      if (existsSync(healthy) || !existsSync(join(process.env.XDG_DATA_HOME, 'Trash', 'files', 'DSC_0014.jpg'))) faults.push('DSC_0014.jpg did not go to the trash')
      if (!existsSync(locked)) faults.push('DSC_0013.jpg left its place')
      if (page.selected.join() !== locked || page.focus !== locked || page.here.join() !== 'true,false') faults.push(`page ${JSON.stringify(page)}`)
      if (faults.length) throw new Error(faults.join('; '))
    } finally {
      release()
      await run(`const lib = ${LIB}; await lib.removeFolder(args[0]); lib.setFilter('all')`, [dir]).catch(() => {})
      rmSync(dir, { recursive: true, force: true })
    }
  })
}
