// Size of the front end the core embeds: every file of ui/dist (source maps aside), raw and
// compressed as the build embeds it (brotli, best quality, largest window, text mode).
//   node bench/payload.mjs [DIST_DIR]   (default ui/dist; build it first with `npx vite build`)
import fs from 'node:fs'
import path from 'node:path'
import zlib from 'node:zlib'
import { fileURLToPath } from 'node:url'

const dist = process.argv[2] || path.join(path.dirname(fileURLToPath(import.meta.url)), '../ui/dist')
const { BROTLI_PARAM_QUALITY, BROTLI_PARAM_LGWIN, BROTLI_PARAM_MODE, BROTLI_MODE_TEXT } = zlib.constants
const params = { [BROTLI_PARAM_QUALITY]: 11, [BROTLI_PARAM_LGWIN]: 24, [BROTLI_PARAM_MODE]: BROTLI_MODE_TEXT }

function files(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(path.join(dir, e.name)) : e.name.endsWith('.map') ? [] : [path.join(dir, e.name)])
}

let raw = 0
let brotli = 0
for (const f of files(dist)) {
  const bytes = fs.readFileSync(f)
  const packed = zlib.brotliCompressSync(bytes, { params }).length
  raw += bytes.length
  brotli += packed
  console.log(`${path.relative(dist, f)}: ${bytes.length} bytes, brotli ${packed}`)
}
console.log(`payload: raw ${raw} bytes, brotli ${brotli} bytes`)
