import { describe, expect, it } from 'vitest'
import { minify } from 'terser'
import { xtermPrivates } from './vite.payload.js'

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
