import { describe, expect, it } from 'vitest'
import { fixture } from '../../common/fixture.js'
import { parseDpkgAudit } from './parse.js'

describe('dpkg --audit', () => {
  it.each([
    ['a package whose postinst was stopped', fixture(import.meta.url, 'debian12-dpkg-audit-half-configured.txt'), ['qv-slow']],
    ['a sound system prints nothing', '', []],
  ])('%s', (_, text, names) => {
    expect(parseDpkgAudit(text)).toEqual(names)
  })
})
