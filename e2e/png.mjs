// Decodes an 8-bit, non-interlaced PNG (as WebDriver screenshots are) far
// enough to look at its pixels.
import { inflateSync } from 'node:zlib'

export function decodePng(buf) {
  let pos = 8
  let width = 0, height = 0, colorType = 0
  const idat = []
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos)
    const type = buf.toString('ascii', pos + 4, pos + 8)
    const data = buf.subarray(pos + 8, pos + 8 + len)
    if (type === 'IHDR') {
      width = data.readUInt32BE(0)
      height = data.readUInt32BE(4)
      if (data[8] !== 8 || data[12] !== 0) throw new Error('unsupported PNG')
      colorType = data[9]
    } else if (type === 'IDAT') {
      idat.push(data)
    }
    pos += 12 + len
  }
  const channels = { 2: 3, 6: 4, 0: 1, 4: 2 }[colorType]
  const raw = inflateSync(Buffer.concat(idat))
  const stride = width * channels
  const pixels = Buffer.alloc(stride * height)
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1))
    const out = pixels.subarray(y * stride, (y + 1) * stride)
    const prev = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride)
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[x - channels] : 0
      const b = prev[x]
      const c = x >= channels ? prev[x - channels] : 0
      let v = line[x]
      if (filter === 1) v += a
      else if (filter === 2) v += b
      else if (filter === 3) v += (a + b) >> 1
      else if (filter === 4) {
        const p = a + b - c
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c)
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c
      }
      out[x] = v & 255
    }
  }
  return { width, height, channels, pixels }
}

// How many different colours the picture holds (up to `limit`).
export function distinctColours(png, limit = 1000) {
  const seen = new Set()
  const { pixels, channels } = png
  for (let i = 0; i + channels <= pixels.length && seen.size < limit; i += channels * 7) {
    seen.add(pixels.readUIntBE(i, Math.min(3, channels)))
  }
  return seen.size
}
