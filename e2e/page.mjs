// What the window-test groups share: the folder their screenshots go to,
// script run in the page that fails the test when the page rejects it, and a
// screenshot of the window saved under a name.
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

export function pageTools(driver, inPage) {
  const outDir = process.env.E2E_OUT || join(process.cwd(), 'build', 'e2e')
  mkdirSync(outDir, { recursive: true })
  const run = async (body, args = []) => {
    const r = await inPage(driver, body, args)
    if ('rejected' in r) throw new Error(`in the page: ${JSON.stringify(r.rejected)}`)
    return r.value
  }
  const shoot = async (name) => writeFileSync(join(outDir, `${name}.png`), Buffer.from(await driver.screenshot(), 'base64'))
  return { outDir, run, shoot }
}
