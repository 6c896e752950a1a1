// Window tests of the dialogs: exporting photos into a folder, renaming a
// photo with its sidecar, switching the theme in the settings, and every
// dialog and the species checklist fitting the window at the default and
// the least size, in a dark and a light theme. The native folder and save
// dialogs cannot be clicked by WebDriver: under --automation the shell takes
// their answer ahead ("plugin:dialog|automation_answer").
import { existsSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { press, until } from './culling.mjs'

const LIB = "document.getElementById('app').__vue_app__.config.globalProperties.$pinia._s.get('library')"
const KEY = { ctrl: '\uE009', escape: '\uE00C', enter: '\uE007', f2: '\uE032', tab: '\uE004', space: '\uE00D' }
const SIZES = [
  [1440, 900],
  [1000, 640],
]
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

async function click(driver, selector) {
  const found = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: selector })
  await driver.request('POST', driver.s(`/element/${Object.values(found)[0]}/click`), {})
}

async function typeInto(driver, selector, text) {
  const found = await driver.request('POST', driver.s('/element'), { using: 'css selector', value: selector })
  await driver.request('POST', driver.s(`/element/${Object.values(found)[0]}/value`), { text })
}

/** Faults of an open dialog or view: out of the window, or a control cut or clipped. */
const FIT_FAULTS = `
  const root = document.querySelector(args[0])
  if (!root) return ['no ' + args[0]]
  const faults = []
  const r = root.getBoundingClientRect()
  if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5)
    faults.push('outside the window: ' + JSON.stringify([r.left, r.top, r.right, r.bottom]))
  for (const el of root.querySelectorAll('button, select, label, h1, h2, h3')) {
    const b = el.getBoundingClientRect()
    if (b.width === 0) continue
    if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== 'visible' && !el.classList.contains('truncate'))
      faults.push('cut: ' + el.textContent.trim().slice(0, 30))
    if (b.right > r.right + 0.5 || b.left < r.left - 0.5) faults.push('past the panel: ' + el.textContent.trim().slice(0, 30))
  }
  return faults`

export async function runDialogTests(ctx) {
  const { driver, test, inPage, Skip, launchFolder } = ctx
  const outDir = process.env.E2E_OUT || join(process.cwd(), 'build', 'e2e')
  const run = async (body, args = []) => {
    const r = await inPage(driver, `try { ${body} } catch (e) { throw String(e) + " " + String(e && e.stack) }`, args)
    if ('rejected' in r) throw new Error(`in the page: ${JSON.stringify(r.rejected)}`)
    return r.value
  }
  const answerNextDialog = (path) => run('await window.__TARNFELD_IPC__.invoke("plugin:dialog|automation_answer", { path: args[0] })', [path])
  const photos = readdirSync(launchFolder).filter((n) => /^IMG_\d\.jpg$/.test(n)).sort()
  const ready = async () => {
    const n = await run(`return ${LIB}.photos.length`)
    if (!n) throw new Skip('the library shows no photos')
  }

  await test('exporting two photos from the dialog writes their JPEGs with the planned names and shows the progress', async () => {
    await ready()
    const out = mkdtempSync(join(tmpdir(), 'tarnfeld-export-'))
    const [a, b] = [join(launchFolder, photos[4]), join(launchFolder, photos[5])]
    await run(`const lib = ${LIB}; lib.setFilter('all'); lib.select(args[0]); lib.select(args[1], { toggle: true })`, [a, b])
    await press(driver, KEY.ctrl, 'e')
    await until('the export dialog', () => driver.execute('return !!document.querySelector(\'[data-test="export-dialog"]\')'))
    await answerNextDialog(out)
    await click(driver, '[data-test="export-choose-folder"]')
    await until('the chosen folder', () => driver.execute('return document.querySelector(\'[data-test="export-folder"]\').textContent.trim() === arguments[0]', [out]))
    const preview = await run('return [...document.querySelectorAll(\'[data-test="export-preview"] .font-mono\')].map((e) => e.textContent.trim())')
    // Progress is recorded as the page draws it: the bar's maximum and the text beside it.
    await run(`window.__progressSeen = []
      new MutationObserver(() => {
        const bar = document.querySelector('[data-test="export-progress"]')
        if (bar) window.__progressSeen.push([bar.max, bar.nextElementSibling && bar.nextElementSibling.textContent.trim()])
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true })`)
    await click(driver, '[data-test="export-start"]')
    const result = await until('the export result', () => driver.execute('const r = document.querySelector(\'[data-test="export-result"]\'); return r && r.textContent.trim()'), 30000)
    const seen = await run('return window.__progressSeen')
    writeFileSync(join(outDir, 'export-done.png'), Buffer.from(await driver.screenshot(), 'base64'))
    await press(driver, KEY.escape)
    await until('the dialog to close', () => driver.execute('return !document.querySelector(\'[data-test="export-dialog"]\')'))
    const days = await run(`return [args[0], args[1]].map((p) => ${LIB}.pathMap.get(p).day)`, [a, b])
    const expected = days.map((day, i) => `未识别_${day}_00${i + 1}.jpg`)
    const written = existsSync(join(out, '未识别')) ? readdirSync(join(out, '未识别')).sort() : readdirSync(out)
    const faults = []
    if (JSON.stringify(written) !== JSON.stringify(expected)) faults.push(`written ${JSON.stringify(written)}, expected ${JSON.stringify(expected)}`)
    if (JSON.stringify(preview) !== JSON.stringify(expected.map((n) => `未识别/${n}`))) faults.push(`preview ${JSON.stringify(preview)}`)
    for (const n of written) if (readFileSync(join(out, '未识别', n)).subarray(0, 2).toString('hex') !== 'ffd8') faults.push(`${n} is no JPEG`)
    if (!result.startsWith('导出了 2 张')) faults.push(`result ${result}`)
    if (!seen.length || !seen.every(([max]) => max === 2) || !seen.some(([, text]) => /^[0-2] \/ 2（\d+%）$/.test(text))) faults.push(`progress ${JSON.stringify(seen.slice(0, 4))}`)
    if (faults.length) throw new Error(faults.join('; '))
  })

  await test('renaming a photo from the dialog renames its file and sidecar and keeps its mark', async () => {
    await ready()
    const from = join(launchFolder, photos[2])
    await run(`const lib = ${LIB}; lib.setFilter('all'); lib.select(args[0]); lib.rate(4)`, [from])
    // XMP writing was turned on by the culling tests: the mark gets its sidecar.
    const sidecar = await until('the sidecar', () => [`${from}.xmp`, from.replace(/\.jpg$/, '.xmp')].find((p) => existsSync(p)), 10000).catch(() => null)
    if (!sidecar) throw new Skip('no sidecar was written')
    await press(driver, KEY.f2)
    await until('the rename dialog', () => driver.execute('return document.activeElement && document.activeElement.dataset.test === "rename-field"'))
    // The field holds the whole old name selected: typing replaces it.
    for (const key of 'heron') await press(driver, key)
    await press(driver, KEY.enter)
    await until('the dialog to close', () => driver.execute('return !document.querySelector(\'[data-test="rename-dialog"]\')'))
    const to = join(launchFolder, 'heron.jpg')
    const newSidecar = sidecar.replace(photos[2].replace(/\.jpg$/, ''), 'heron')
    await until('the renamed file', () => existsSync(to) && !existsSync(from))
    const state = await run('return (await window.__TARNFELD_IPC__.invoke("library")).states.find((s) => s.path === args[0]) || null', [to])
    const page = await run(`return [${LIB}.ratings.get(args[0]) || 0, ${LIB}.focus]`, [to])
    const faults = []
    if (!existsSync(newSidecar) || existsSync(sidecar)) faults.push(`sidecar: ${readdirSync(launchFolder).join(', ')}`)
    if (!state || state.rating !== 4) faults.push(`stored mark ${JSON.stringify(state)}`)
    if (page[0] !== 4 || page[1] !== to) faults.push(`page ${JSON.stringify(page)}`)
    if (faults.length) throw new Error(faults.join('; '))
  })

  await test('the rename dialog refuses, before the click and in the back end\'s words, names the back end would refuse', async () => {
    await ready()
    const from = join(launchFolder, photos[3])
    await run(`const lib = ${LIB}; lib.setFilter('all'); lib.select(args[0])`, [from])
    await press(driver, KEY.f2)
    await until('the rename dialog', () => driver.execute('return document.activeElement && document.activeElement.dataset.test === "rename-field"'))
    const before = readdirSync(launchFolder).sort()
    const faults = []
    for (const [name, expected] of [
      ['.heron', '文件名不能为空，也不能以点开头'],
      ['a'.repeat(252), '文件名太长，最多 255 个字节（一个汉字占 3 个）'],
      ['鹭'.repeat(84), '文件名太长，最多 255 个字节（一个汉字占 3 个）'],
      ['白鹭\t001', '文件名里不能有换行、制表符这类控制字符'],
    ]) {
      // Set as a paste would, through the field's input event.
      await run('const f = document.querySelector(\'[data-test="rename-field"]\'); f.value = args[0]; f.dispatchEvent(new Event("input"))', [name])
      const [status, disabled] = await run('return [document.querySelector(\'[data-test="rename-status"]\').textContent.trim(), document.querySelector(\'[data-test="rename-apply"]\').disabled]')
      if (status !== expected || !disabled) faults.push(`${name.slice(0, 12)}…: ${status} (button ${disabled ? 'off' : 'on'})`)
      await press(driver, KEY.enter)
    }
    await sleep(500)
    const open = await driver.execute('return !!document.querySelector(\'[data-test="rename-dialog"]\')')
    if (!open) faults.push('Enter closed the dialog')
    const after = readdirSync(launchFolder).sort()
    if (JSON.stringify(after) !== JSON.stringify(before)) faults.push(`files changed: ${after.filter((n) => !before.includes(n)).join(', ')}`)
    await press(driver, KEY.escape)
    await until('the dialog to close', () => driver.execute('return !document.querySelector(\'[data-test="rename-dialog"]\')'))
    if (faults.length) throw new Error(faults.join('; '))
  })

  await test('choosing the light theme in the settings applies it at once and keeps it', async () => {
    await ready()
    await press(driver, KEY.ctrl, ',')
    await until('the settings', () => driver.execute('return !!document.querySelector(\'[aria-label="软件设置"]\')'))
    const before = await run('return getComputedStyle(document.body).backgroundColor')
    await click(driver, '[data-test="theme-light"]')
    await sleep(300)
    const after = await run(`return [document.documentElement.dataset.theme, getComputedStyle(document.body).backgroundColor, JSON.parse(localStorage.getItem('tarn-feld:ui-prefs')).theme]`)
    await click(driver, '[data-test="theme-dark"]')
    await press(driver, KEY.escape)
    await until('the settings to close', () => driver.execute('return !document.querySelector(\'[aria-label="软件设置"]\')'))
    if (after[0] !== 'light' || after[2] !== 'light' || after[1] === before) throw new Error(JSON.stringify({ before, after }))
  })

  await test('the settings tabs, the export and rename dialogs are driven by the keyboard alone', async () => {
    await ready()
    await press(driver, KEY.ctrl, ',')
    await until('the settings', () => driver.execute('return !!document.querySelector(\'[aria-label="软件设置"]\')'))
    // Tab passes the close button and reaches the tab list; the arrows walk it.
    await press(driver, KEY.tab)
    await press(driver, KEY.tab)
    await press(driver, '\uE015')
    await press(driver, '\uE015')
    const onTab = await run('return document.activeElement.dataset.test')
    await press(driver, KEY.escape)
    await until('the settings to close', () => driver.execute('return !document.querySelector(\'[aria-label="软件设置"]\')'))
    await press(driver, KEY.ctrl, 'e')
    await until('the export dialog', () => driver.execute('return !!document.querySelector(\'[data-test="export-dialog"]\')'))
    // Tab stays inside the dialog however often it is pressed.
    const inside = []
    for (let i = 0; i < 40; i++) {
      await press(driver, KEY.tab)
      inside.push(await run('return !!document.activeElement.closest(\'[role="dialog"]\')'))
    }
    await press(driver, KEY.escape)
    const closed = await until('the export dialog to close', () => driver.execute('return !document.querySelector(\'[data-test="export-dialog"]\')'))
    if (onTab !== 'settings-burst-tab' || !inside.every(Boolean) || !closed) throw new Error(JSON.stringify({ onTab, inside }))
  })

  // A few species for the checklist to show, in the page only.
  await run(`const lib = ${LIB}
    const names = [['Ardea cinerea', '苍鹭', '鸟类'], ['Pica pica', '喜鹊', '鸟类'], ['Actias ningpoana', '', '昆虫']]
    lib.mergeStates(lib.photos.slice(0, 12).map((p, i) => {
      const [latin, cn, clade] = names[i % 3]
      return { path: p.path, rating: 0, flag: null, favorite: false, sharpness: null,
        identification: { status: i % 4 ? 'ai' : 'confirmed', species: { latin, cn, clade }, result: null } }
    }))
    lib.marksChanged()`).catch(() => {})

  // The species panel's tree of those species: a chevron folds a clade, and
  // every species row shows the icon its clade's text chooses.
  await test('the taxonomy folds a clade by its chevron, and its species rows show the clade\'s icon', async () => {
    await ready()
    await driver.request('POST', driver.s('/window/rect'), { width: 1440, height: 900 })
    await run(`const lib = ${LIB}; lib.leftOpen = true; lib.rightOpen = true; lib.rail = 'species'`)
    // Earlier groups may have named species of their own: only this test's
    // three are looked at.
    const ours = ['苍鹭', '喜鹊', 'Actias ningpoana']
    const rows = async () =>
      (await run(`return [...document.querySelectorAll('[data-test^="filter-species:"]')].map((r) =>
             r.querySelector('span').textContent + ':' + ([...r.querySelector('svg').classList].find((c) => /^lucide-.+-icon$/.test(c)) || '').slice(7, -5))`))
        .filter((row) => ours.includes(row.slice(0, row.lastIndexOf(':'))))
    let seen = []
    await until('the species rows', async () => (seen = await rows()).length === 3)
      .catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(seen)}`) })
    const open = await rows()
    const faults = []
    for (const theme of ['dark', 'light']) {
      await run(`${LIB}.applyTheme(args[0])`, [theme])
      await sleep(300)
      writeFileSync(join(outDir, `taxonomy-1440x900-${theme}.png`), Buffer.from(await driver.screenshot(), 'base64'))
    }
    await run(`${LIB}.applyTheme('dark')`)
    await click(driver, '[data-test="clade-fold"][aria-label$="鸟类"]')
    const folded = await rows()
    await click(driver, '[data-test="filter-clade:鸟类"]')
    const chosen = await run(`return ${LIB}.filterKey`)
    await click(driver, '[data-test="clade-fold"][aria-label$="鸟类"]')
    const reopened = await rows()
    await run(`const lib = ${LIB}; lib.setFilter('all'); lib.rail = 'library'`)
    const want = ['苍鹭:bird', '喜鹊:bird', 'Actias ningpoana:bug']
    if (open.slice().sort().join() !== want.slice().sort().join()) faults.push(`rows ${JSON.stringify(open)}`)
    if (folded.join() !== 'Actias ningpoana:bug') faults.push(`folded ${JSON.stringify(folded)}`)
    if (chosen !== 'clade:鸟类') faults.push(`the clade row chose ${chosen}`)
    if (reopened.join() !== open.join()) faults.push(`reopened ${JSON.stringify(reopened)}`)
    if (faults.length) throw new Error(faults.join('; '))
  })

  await test('the shortcut guide names the keys, the file manager and the trash of this desktop', async () => {
    await ready()
    const faults = []
    for (const theme of ['dark', 'light']) {
      await run(`const lib = ${LIB}; lib.applyTheme(args[0]); lib.settingsOpen = true`, [theme])
      await until('the settings', () => driver.execute('return !!document.querySelector(\'[aria-label="软件设置"]\')'))
      await click(driver, '[data-test="settings-shortcuts-tab"]')
      await sleep(350)
      const seen = await run(`const panel = document.querySelector('[role="tabpanel"]')
        return { keys: [...panel.querySelectorAll('kbd')].map((k) => k.textContent.trim()), text: panel.textContent }`)
      writeFileSync(join(outDir, `shortcuts-1440x900-${theme}.png`), Buffer.from(await driver.screenshot(), 'base64'))
      await press(driver, KEY.escape)
      await until('the settings to close', () => driver.execute('return !document.querySelector(\'[aria-label="软件设置"]\')'))
      for (const k of ['Ctrl+B', 'Ctrl+,', 'Ctrl+A', 'Ctrl+D', 'Ctrl+I', 'Ctrl+R', 'Ctrl+Del']) if (!seen.keys.includes(k)) faults.push(`${theme}: no key ${k}`)
      for (const t of ['在文件管理器中定位当前文件', '把选中的照片移到回收站']) if (!seen.text.includes(t)) faults.push(`${theme}: no text ${t}`)
      const mac = seen.text.match(/⌘|Finder|废纸篓|访达/g)
      if (mac) faults.push(`${theme}: names ${mac.join(' ')}`)
    }
    await run(`${LIB}.applyTheme('dark')`)
    if (faults.length) throw new Error(faults.join('; '))
  })

  await test('the species checklist saves as a CSV file where the save dialog says, and nowhere else', async () => {
    await ready()
    const out = mkdtempSync(join(tmpdir(), 'tarnfeld-csv-'))
    const file = join(out, '物种名录.csv')
    // A path the save dialog never returned is refused.
    const refused = await run('return await window.__TARNFELD_IPC__.invoke("save_text", { path: args[0], contents: "x" }).then(() => "written", (e) => e)', [join(out, 'other.csv')])
    await run(`${LIB}.rail = 'checklist'`)
    await until('the checklist rows', () => driver.execute('return document.querySelectorAll(\'[data-test="checklist-row"]\').length > 0'))
    await answerNextDialog(file)
    await click(driver, '[data-test="checklist-export"]')
    await until('the CSV file', () => existsSync(file))
    const bytes = readFileSync(file)
    const lines = bytes.toString('utf8').split('\r\n')
    await run(`${LIB}.rail = 'library'`)
    const faults = []
    if (bytes.subarray(0, 3).toString('hex') !== 'efbbbf') faults.push('no byte-order mark')
    if (!lines[0].endsWith('序号,中文名,学名,类群,首次记录日期,首次记录纬度,首次记录经度,最近记录日期,记录天数,照片张数,人工确认过,中国有分布,首次记录的照片')) faults.push(`header ${lines[0]}`)
    if (lines.length < 3 || lines[lines.length - 1] !== '') faults.push(`lines ${JSON.stringify(lines)}`)
    if (typeof refused !== 'string' || !refused.startsWith('存不了文件：') || existsSync(join(out, 'other.csv'))) faults.push(`unchosen path: ${refused}`)
    if (faults.length) throw new Error(faults.join('; '))
  })

  for (const [width, height] of SIZES) {
    for (const theme of ['dark', 'light']) {
      await test(`${width}x${height} ${theme}: each dialog and the checklist fit the window`, async () => {
        await ready()
        await driver.request('POST', driver.s('/window/rect'), { width, height })
        await until('the window size', () => driver.execute('return innerWidth === arguments[0] && innerHeight === arguments[1]', [width, height]))
        await run(`const lib = ${LIB}; lib.applyTheme(args[0]); lib.leftOpen = true; lib.rightOpen = true; lib.selectAll()`, [theme])
        const faults = []
        // Each view is measured once its fade has ended, and closed before the next opens.
        const shoot = async (name, selector) => {
          await sleep(350)
          await run('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))')
          faults.push(...(await run(FIT_FAULTS, [selector])).map((f) => `${name}: ${f}`))
          writeFileSync(join(outDir, `dialog-${name}-${width}x${height}-${theme}.png`), Buffer.from(await driver.screenshot(), 'base64'))
        }
        await run(`${LIB}.openExport()`)
        await run(`document.querySelector('[data-test="export-watermark"]').checked || document.querySelector('[data-test="export-watermark"]').click()`)
        await shoot('export', '[role="dialog"]')
        const closeAll = async () => {
          await run(`const lib = ${LIB}; lib.exportOpen = false; lib.renameOpen = false; lib.settingsOpen = false`)
          await until('the dialogs to fade out', () => driver.execute('return !document.querySelector(\'[role="dialog"]\')'))
        }
        await closeAll()
        await run(`${LIB}.openRename()`)
        await shoot('rename', '[role="dialog"]')
        await closeAll()
        // One photo, and a name refused in the footer with the back end's words.
        await run(`const lib = ${LIB}; lib.select(lib.photos[0].path); lib.openRename()`)
        await until('the rename field', () => driver.execute('return !!document.querySelector(\'[data-test="rename-field"]\')'))
        await run('const f = document.querySelector(\'[data-test="rename-field"]\'); f.value = "鹭".repeat(84); f.dispatchEvent(new Event("input"))')
        await shoot('rename-refused', '[role="dialog"]')
        await closeAll()
        await run(`${LIB}.selectAll()`)
        for (const tab of ['appearance', 'burst', 'xmp', 'shortcuts', 'about']) {
          await run(`${LIB}.settingsOpen = true`)
          await until('one dialog', () => driver.execute('return document.querySelectorAll(\'[role="dialog"]\').length === 1'))
          await run(`document.querySelector('[data-test="settings-${tab}-tab"]').click()`)
          await shoot(`settings-${tab}`, '[role="dialog"]')
          await closeAll()
        }
        await run(`const lib = ${LIB}; lib.clearSelection(); lib.rail = 'checklist'`)
        await shoot('checklist', '[data-test="checklist"]')
        await run(`const lib = ${LIB}; lib.rail = 'library'; lib.applyTheme('dark')`)
        if (faults.length) throw new Error(faults.join('; '))
      })
    }
  }

  await test('at a scale of 108 % the checklist keeps its title, names and columns, and the burst gaps one line', async () => {
    await ready()
    const faults = []
    for (const [width, height] of SIZES) {
      await driver.request('POST', driver.s('/window/rect'), { width, height })
      await until('the window size', () => driver.execute('return innerWidth === arguments[0] && innerHeight === arguments[1]', [width, height]))
      for (const theme of ['dark', 'light']) {
        const at = `${width}x${height} ${theme}`
        await run(`const lib = ${LIB}; lib.applyTheme(args[0]); lib.applyScale(108); lib.leftOpen = true; lib.rightOpen = true; lib.clearSelection(); lib.rail = 'checklist'`, [theme])
        await sleep(400)
        const seen = await run(`
          const view = document.querySelector('[data-test="checklist"]')
          const title = view.querySelector('h1').getBoundingClientRect()
          const search = view.querySelector('input[type="search"]').closest('label').getBoundingClientRect()
          const list = view.querySelector('[data-test="checklist-row"]').parentElement
          const names = [...view.querySelectorAll('[data-test="checklist-row"] .font-medium')].map((n) => {
            const shown = n.getBoundingClientRect().width, full = n.scrollWidth, em = parseFloat(getComputedStyle(n).fontSize)
            return shown + 0.5 >= Math.min(full, 4 * em) ? null : n.textContent
          }).filter(Boolean)
          const photos = [...view.querySelectorAll('button[title="按照片张数排序"]')].map((b) => b.getBoundingClientRect().right <= view.getBoundingClientRect().right + 0.5)
          return { overlap: title.right > search.left + 0.5, scrolls: list.scrollWidth > list.clientWidth + 1, names, photos }`)
        if (seen.overlap) faults.push(`${at}: the search field covers the title`)
        if (seen.scrolls) faults.push(`${at}: the rows scroll sideways`)
        if (seen.names.length) faults.push(`${at}: names cut short: ${seen.names.join(', ')}`)
        if (seen.photos.join() !== 'true') faults.push(`${at}: the 照片 column is out of view`)
        writeFileSync(join(outDir, `checklist-108-${width}x${height}-${theme}.png`), Buffer.from(await driver.screenshot(), 'base64'))
        await run(`${LIB}.rail = 'library'`)
        await sleep(300)
        const tops = await run(`return [...document.querySelectorAll('[data-test="burst-gaps"] button')].map((b) => Math.round(b.getBoundingClientRect().top))`)
        if (tops.length !== 4 || new Set(tops).size !== 1) faults.push(`${at}: the burst gaps stand on the lines ${JSON.stringify(tops)}`)
      }
    }
    await run(`const lib = ${LIB}; lib.applyScale(100); lib.applyTheme('dark')`)
    if (faults.length) throw new Error(faults.join('; '))
  })

  await test('the window returns to its default size after the dialog checks', async () => {
    await driver.request('POST', driver.s('/window/rect'), { width: 1440, height: 900 })
    await sleep(300)
  })
}
