// Writes a wildlife shoot for the benchmarks: COUNT distinct JPEG files of
// one camera whose capture times lie one or two seconds apart (so most fall
// into bursts of two), 1,000 to a folder. Each file is the seed picture with
// its capture time rewritten in place: the text has a fixed length. With
// CHINESE_NAMES=1 the folders and files have Chinese names, as many
// photographers' do, which makes most of a record's text multi-byte.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

const [seedPath, dir, countText] = process.argv.slice(2)
const SEED_TIME = '2026:05:01 06:00:00'
const seed = readFileSync(seedPath)
const at = seed.indexOf(SEED_TIME, 0, 'latin1')
if (at < 0) throw new Error(`${seedPath} holds no capture time ${SEED_TIME}`)

const pad = (n) => String(n).padStart(2, '0')
const exifTime = (d) =>
  `${d.getUTCFullYear()}:${pad(d.getUTCMonth() + 1)}:${pad(d.getUTCDate())} ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`

let t = Date.UTC(2026, 4, 1, 6, 0, 0)
const count = Number(countText)
const chinese = process.env.CHINESE_NAMES === '1'
for (let i = 0; i < count; i++) {
  t += 1000 + (i % 2) * 1000
  const day = String(Math.floor(i / 1000)).padStart(3, '0')
  const folder = join(dir, chinese ? `鸟类观察/第${day}天_青海湖斑头雁` : `day${day}`)
  if (i % 1000 === 0) mkdirSync(folder, { recursive: true })
  const file = Buffer.from(seed)
  file.write(exifTime(new Date(t)), at, 'latin1')
  writeFileSync(join(folder, `${chinese ? '斑头雁_' : 'IMG_'}${String(i).padStart(6, '0')}.jpg`), file)
}
