import { describe, expect, it } from 'vitest'
import { hostKeyRefusal, isCancelled, isSessionLimit, mayMeanLostConnection, mentionsPermission, errorMatches } from './errors.js'

describe('host-key refusals', () => {
  it.each([
    ['UNKNOWN_HOST_KEY:SHA256:abc', { kind: 'unknown', fingerprint: 'SHA256:abc' }],
    ['HOST_KEY_MISMATCH:SHA256:abc def', { kind: 'mismatch', fingerprint: 'SHA256:abc' }],
    ['HOST_KEY_MISMATCH:SHA256:x UNKNOWN_HOST_KEY:SHA256:y', { kind: 'mismatch', fingerprint: 'SHA256:x' }],
    [new Error('UNKNOWN_HOST_KEY:SHA256:abc'), { kind: 'unknown', fingerprint: 'SHA256:abc' }],
    ['SSH error: UNKNOWN_HOST_KEY:SHA256:abc', null],
    ['UNKNOWN_HOST_KEY:', null],
    ['Authentication failed', null],
    [undefined, null],
  ])('%j', (e, want) => {
    expect(hostKeyRefusal(e)).toEqual(want)
  })
})

describe('the other texts', () => {
  // [test, error, expected]
  it.each([
    [isCancelled, 'Cancelled', true],
    [isCancelled, new Error('Cancelled'), true],
    [isCancelled, 'Cancelled by the server', false],
    [isCancelled, 'cancelled', false],
    [mayMeanLostConnection, 'SSH error: Socket error: disconnected', true],
    [mayMeanLostConnection, 'Not connected', true],
    [mayMeanLostConnection, 'Channel open failed', true],
    [mayMeanLostConnection, 'Permission denied', false],
    [mentionsPermission, 'Permission denied', true],
    [mentionsPermission, "sh: 1: cannot create /x: Permission denied", true],
    [mentionsPermission, 'No such file', false],
    [isSessionLimit, 'The server allows 10 sessions per connection and all are in use: close a terminal, or raise MaxSessions', true],
    [isSessionLimit, 'SSH error: The server allows 10 sessions per connection', false],
  ])('%o(%j) is %s', (test, e, want) => {
    expect(test(e)).toBe(want)
  })

  it('finds a page\'s own marker anywhere in the text, or tests a pattern on it', () => {
    const marker = 'The crontab was changed on the server since it was loaded'
    expect(errorMatches(new Error('x\n' + marker + '. Reload and try again.'), marker)).toBe(true)
    expect(errorMatches('Something else', marker)).toBe(false)
    expect(errorMatches('ERROR 1045 (28000): Access denied for user', /access denied/i)).toBe(true)
    expect(errorMatches('ERROR 2002 (HY000): Can\'t connect', /access denied/i)).toBe(false)
  })
})
