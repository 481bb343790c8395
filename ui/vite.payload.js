// Build-only measures that shrink the embedded front end without changing what it does.
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
const read = (rel) => fs.readFileSync(path.join(here, rel), 'utf8')

// Every lucide icon path carries a random `key` for Vue's list diffing; an icon's paths are a fixed
// list that is never reordered, so the keys only add a few thousand incompressible bytes.
export const lucideKeys = {
  name: 'quorvane:lucide-keys',
  apply: 'build',
  transform(code, id) {
    if (!/[\\/]lucide-vue-next[\\/]dist[\\/]esm[\\/]icons[\\/]/.test(id)) return null
    return { code: code.replace(/,\s*key:\s*"[^"]*"/g, ''), map: null }
  },
}

// xterm.js and every addon installed beside it, bundled or not
const XTERM = fs.readdirSync(path.join(here, 'node_modules/@xterm')).flatMap((pkg) =>
  fs.readdirSync(path.join(here, 'node_modules/@xterm', pkg, 'lib'))
    .filter((f) => f.endsWith('.mjs'))
    .map((f) => read(`node_modules/@xterm/${pkg}/lib/${f}`)))
const VUE = ['runtime-core', 'runtime-dom', 'reactivity', 'shared']
  .map((p) => read(`node_modules/@vue/${p}/dist/${p}.esm-bundler.js`))
const UNDERSCORED = /(?<![A-Za-z0-9_$])_[A-Za-z][A-Za-z0-9_$]*/g
const QUOTED = /["'`](_[A-Za-z][A-Za-z0-9_$]*)/g
const SHORT_MEMBER = /(?:\.|["'`])_\$[A-Za-z]/

// What runs with the built page: our own modules, and the scripts that the end-to-end tests and
// benchmarks run inside it. Unit tests (ui/**/*.test.js) and this build's own files run on the
// sources, never on the minified page.
const PAGE_ROOTS = [here, path.join(here, '../tests/e2e'), path.join(here, '../bench')]
function pageSources(dir, out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name)
    if (e.isDirectory()) {
      if (e.name !== 'node_modules' && e.name !== 'dist') pageSources(p, out)
    } else if (/\.(js|mjs|vue|html)$/.test(e.name)) {
      const ownUnitOrBuild = p.startsWith(here + path.sep) && /\.test\.js$|^vite\./.test(e.name)
      if (!ownUnitOrBuild) out.push(fs.readFileSync(p, 'utf8'))
    }
  }
  return out
}

// xterm.js keeps its state in `_`-prefixed members with long names (`_activeBuffer`,
// `_bufferService`, …), several thousand uses that no minifier may shorten on its own. The names
// xterm and its addons use, and nothing else (Vue's runtime, our own code and tests, any quoted
// access), are renamed to short ones. The table is fixed before minifying and only its names are
// touched, so every chunk of a build renames them alike.
export function xtermPrivates() {
  const count = new Map()
  const quoted = new Set()
  for (const text of XTERM) {
    for (const [n] of text.matchAll(UNDERSCORED)) count.set(n, (count.get(n) || 0) + 1)
    for (const [, n] of text.matchAll(QUOTED)) quoted.add(n)
  }
  const others = [...VUE, ...PAGE_ROOTS.flatMap((d) => pageSources(d))]
  const elsewhere = new Set(others.flatMap((text) => text.match(UNDERSCORED) || []))
  // The short names below start with `_$`: a member of that form anywhere would meet one of them.
  const taken = [...XTERM, ...others].find((text) => SHORT_MEMBER.test(text))
  if (taken !== undefined) throw new Error(`a member named _$… exists already: ${taken.match(SHORT_MEMBER)[0]}`)
  const names = [...count.keys()]
    .filter((n) => !quoted.has(n) && !elsewhere.has(n))
    .sort((a, b) => count.get(b) - count.get(a) || (a < b ? -1 : 1))
  const letters = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'
  const suffix = (i) =>
    i < letters.length ? letters[i] : suffix(Math.floor(i / letters.length) - 1) + letters[i % letters.length]
  const props = Object.fromEntries(names.map((n, i) => [`$${n}`, `_$${suffix(i)}`]))
  const escaped = names.map((n) => n.replace(/\$/g, '\\$'))
  return {
    regex: new RegExp(`^(?:${escaped.join('|')})$`),
    nameCache: { props: { props } },
  }
}

// xterm.js is a third of the script, and start-up shows the server list, not a terminal. Its
// module body becomes a function run when the first terminal is made: the engine then only
// scans it at start-up instead of compiling and running it. `Terminal` is its one export.
const XTERM_EXPORT = /export\s*\{\s*([A-Za-z_$][\w$]*)\s+as\s+Terminal\s*\};?/
export const deferXterm = {
  name: 'quorvane:defer-xterm',
  apply: 'build',
  transform(code, id) {
    if (!/[\\/]@xterm[\\/]xterm[\\/]lib[\\/]xterm\.mjs$/.test(id)) return null
    const m = XTERM_EXPORT.exec(code)
    if (!m || code.match(/\bexport\b/g).length !== 1 || /^\s*import\b/m.test(code))
      this.error('xterm.js no longer ends in its one export of Terminal: update deferXterm')
    const body = code.slice(0, m.index) + `return ${m[1]}` + code.slice(m.index + m[0].length)
    return {
      code: `let loaded = null\nconst load = () => (loaded ??= (function () {\n${body}\n})())\n` +
        // Called with new, it hands back the real terminal, which is what `new` then yields.
        'export function Terminal(...args) { return new (load())(...args) }\n',
      map: null,
    }
  },
}
