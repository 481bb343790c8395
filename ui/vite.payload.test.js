import { describe, expect, it, onTestFinished } from 'vitest'
import { minify } from 'terser'
import fs from 'node:fs'
import path from 'node:path'
import { pathToFileURL } from 'node:url'
import { deferXterm, xtermPrivates } from './vite.payload.js'

describe('renaming xterm.js private members in the build', () => {
  const privates = xtermPrivates()
  const renamed = (name) => privates.regex.test(name)

  it.each([
    ['_activeBuffer', true],
    ['_bufferService', true],
    ['_core', true], // addon-fit reaches into the terminal through it: renamed on both sides
    ['_vnode', false], // the end-to-end tests find the app's sessions through it
    ['_value', false], // Vue's v-model reads it by a quoted name
    ['_ctx', false],
  ])('%s renamed: %s', (name, expected) => {
    expect(renamed(name)).toBe(expected)
  })

  it('gives every member a distinct short name', () => {
    const short = Object.values(privates.nameCache.props.props)
    expect(new Set(short).size).toBe(short.length)
    for (const s of short) expect(s).toMatch(/^_\$[A-Za-z]+$/)
  })

  // Terser minifies each chunk of a build on its own: a member written in one chunk and read in
  // another must get the same name in both.
  it('renames alike in separately minified chunks and leaves other members alone', async () => {
    const options = () => ({
      module: true,
      compress: false,
      mangle: { properties: { regex: privates.regex, keep_quoted: true } },
      nameCache: structuredClone(privates.nameCache),
    })
    const chunk = async (code) => (await minify(code, options())).code
    const writer = await chunk('export function w(t){t._core={_renderService:1};t._vnode=2}')
    const reader = await chunk('export function r(t){return[t._core._renderService,t._vnode]}')
    const { $_core: core, $_renderService: render } = privates.nameCache.props.props
    for (const code of [writer, reader]) {
      expect(code).toContain(`.${core}`)
      expect(code).toContain('._vnode')
      expect(code).not.toContain('_core')
    }
    expect(writer).toContain(`${render}:1`)
    expect(reader).toContain(`.${render}`)
  })
})

describe('running xterm.js only when the first terminal is made', () => {
  const id = path.resolve('node_modules/@xterm/xterm/lib/xterm.mjs')
  const transform = (code) =>
    deferXterm.transform.call({ error: (m) => { throw new Error(m) } }, code, id)

  it('makes working terminals from the deferred module, running its body once', async () => {
    const out = transform(fs.readFileSync(id, 'utf8')).code
    // Inside the project: the test runner loads modules from there only.
    const cache = path.resolve('node_modules/.cache')
    fs.mkdirSync(cache, { recursive: true })
    const dir = fs.mkdtempSync(path.join(cache, 'qv-xterm-'))
    onTestFinished(() => fs.rmSync(dir, { recursive: true, force: true }))
    const file = path.join(dir, 'xterm.mjs')
    // A counter in front of the body shows when it runs.
    fs.writeFileSync(file, out.replace('(function () {\n', '(function () {\nglobalThis.xtermRuns = (globalThis.xtermRuns || 0) + 1\n'))
    const { Terminal } = await import(/* @vite-ignore */ pathToFileURL(file).href)
    expect(globalThis.xtermRuns).toBeUndefined()
    const a = new Terminal({ cols: 33, rows: 7 })
    const b = new Terminal({ cols: 40, rows: 9 })
    expect([a.cols, a.rows, b.cols, b.rows]).toEqual([33, 7, 40, 9])
    expect(a.constructor).toBe(b.constructor)
    expect(globalThis.xtermRuns).toBe(1)
    a.dispose()
    b.dispose()
  })

  it.each([
    ['a second export', 'class A {}; export { A as Terminal }; export const x = 1'],
    ['an import', 'import x from "y"\nclass A {}; export { A as Terminal };'],
    ['another export name', 'class A {}; export { A as Term };'],
  ])('stops the build when xterm.js gains %s', (_, code) => {
    expect(() => transform(code)).toThrow(/update deferXterm/)
  })
})
