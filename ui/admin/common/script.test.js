import { describe, expect, it } from 'vitest'
import { spawnSync } from 'node:child_process'
import { adminScript, scriptLines } from './script.js'

describe('script lines', () => {
  it('flattens nested parts and drops the empty ones, so a `cond && line` that is false leaves no line', () => {
    expect(scriptLines('a', ['b', ['c', null]], undefined, false, '', '  ', 'd')).toBe('a\nb\nc\nd')
  })

  it('an admin script stops at `fail` with its message as the last line on stderr', () => {
    const r = spawnSync('dash', ['-c', adminScript(['echo one', "false || fail 'Could not do it: $x'", 'echo never'])], {
      encoding: 'utf8',
    })
    expect([r.status, r.stdout, r.stderr]).toEqual([1, 'one\n', 'Could not do it: $x\n'])
  })
})
