// Output colouring as the terminal does it, in 4 KiB pieces, in JavaScriptCore: the scanner next
// to its anchor, the whole token pattern run over the text (how colouring worked before the
// scanner), alternating runs. Both must find the same tokens. Bundled and run by run.sh.
import { scanTokens, outputTokenPattern } from '../../ui/terminal/tokens.js'

const REPS = 5
const PIECE = 4096

let seq = ''
for (let i = 1; i <= 200000; i++) seq += i + '\r\n'
const yes = 'y\r\n'.repeat(400000)
let log = ''
for (let i = 0; i < 20000; i++) {
  log += `2024-05-01T12:30:${String(i % 60).padStart(2, '0')}Z web1 nginx[${i % 9000}]: 10.0.0.${i % 255} - - ` +
    `"GET /api/v1/items/${i} HTTP/1.1" 200 ${i * 7} "-" "curl/7.88" ok\r\n`
}
const prose = 'The quick brown fox jumps over the lazy dog, and then some more words follow here.\r\n'.repeat(20000)
const inputs = { 'seq 1 200000': seq, 'yes': yes, 'web server log': log, 'prose': prose }

// Each returns the number of tokens it found, so that the two can be checked against each other.
function byScanner(piece) {
  let n = 0
  scanTokens(piece, (t, k) => { if (k && k !== 'root' && k !== 'user') n++ })
  return n
}
const pattern = new RegExp(outputTokenPattern.source, 'gi')
function byPattern(piece) {
  let n = 0
  pattern.lastIndex = 0
  let m
  while ((m = pattern.exec(piece)) !== null) {
    if (m[0] === '') pattern.lastIndex++
    else if (m.groups.prompt === undefined && !(m.groups.hash !== undefined && /[A-Z]/.test(m[0]))) n++
  }
  return n
}

function run(fn, text) {
  const t0 = Date.now()
  let tokens = 0
  for (let i = 0; i < text.length; i += PIECE) tokens += fn(text.slice(i, i + PIECE))
  return { mbs: text.length / 1e6 / Math.max(1, Date.now() - t0) * 1000, tokens }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const figure = (xs) => `${median(xs).toFixed(2)} MB/s (min ${Math.min(...xs).toFixed(2)}, max ${Math.max(...xs).toFixed(2)}, n=${xs.length})`

for (const [name, text] of Object.entries(inputs)) {
  const scanner = []
  const whole = []
  for (let rep = 0; rep < REPS; rep++) {
    const a = run(byPattern, text)
    const b = run(byScanner, text)
    if (a.tokens !== b.tokens) throw new Error(`${name}: the pattern found ${a.tokens} tokens, the scanner ${b.tokens}`)
    whole.push(a.mbs)
    scanner.push(b.mbs)
  }
  print(`${name} (${text.length} chars): scanner ${figure(scanner)}; whole pattern ${figure(whole)}`)
}
