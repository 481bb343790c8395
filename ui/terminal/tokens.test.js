import { describe, it, expect } from 'vitest'
import { tokenizeOutput, outputTokenPattern } from './tokens.js'

// [text, tokens as [text, kind] pairs; kind '' is plain]
const cases = [
  ['Error: file not found', [['Error', 'err'], [': file ', ''], ['not found', 'err']]],
  ['root@web1:/var/www$ ls', [['root@web1', 'root'], [':', ''], ['/var/www', 'path'], ['$ ls', '']]],
  ['deploy@web1:/var/www$ ls', [['deploy@web1', 'user'], [':', ''], ['/var/www', 'path'], ['$ ls', '']]],
  ['ROOT@web1:~# id', [['ROOT@web1', 'user'], [':', ''], ['~', 'path'], ['# id', '']]],
  ['admin@db-2.internal>', [['admin@db-2.internal', 'user'], ['>', '']]],
  ['commit 3F2A9B7C and 3f2a9b7c', [['commit ', ''], ['3F2A9B7C', ''], [' and ', ''], ['3f2a9b7c', 'hash']]],
  ['deadbeef 1234567 a1b2c3d', [['deadbeef ', ''], ['1234567', 'num'], [' ', ''], ['a1b2c3d', 'hash']]],
  ['id 123e4567-e89b-12d3-a456-426614174000', [['id ', ''], ['123e4567-e89b-12d3-a456-426614174000', 'hash']]],
  ['from 10.0.0.0/24 to 192.168.1.10:8080', [['from ', ''], ['10.0.0.0/24', 'ip'], [' to ', ''], ['192.168.1.10:8080', 'ip']]],
  ['not an ip: 1.2.3.456', [['not an ip: 1.2.3.456', '']]],
  ['ether aa:bb:cc:dd:ee:0f', [['ether ', ''], ['aa:bb:cc:dd:ee:0f', 'ip']]],
  ['fe80::1 ::1 2001:db8::/32 std::vector ::', [
    ['fe80::1', 'ip'], [' ', ''], ['::1', 'ip'], [' ', ''], ['2001:db8::/32', 'ip'], [' std::vector ::', ''],
  ]],
  ['2001:0db8:85a3:0000:0000:8a2e:0370:7334', [['2001:0db8:85a3:0000:0000:8a2e:0370:7334', 'ip']]],
  ['at 2024-05-01T12:30:45Z up', [['at ', ''], ['2024-05-01T12:30:45Z', 'time'], [' up', '']]],
  ['2024-05-01 12:30:45.123+02:00', [['2024-05-01 12:30:45.123+02:00', 'time']]],
  ['Jan  5 12:34:56 host 12:34:56.789', [['Jan  5 12:34:56', 'time'], [' host ', ''], ['12:34:56.789', 'time']]],
  ['see https://example.com/a?b=1. (http://x.io/p)', [
    ['see ', ''], ['https://example.com/a?b=1', 'url'], ['. (', ''], ['http://x.io/p', 'url'], [')', ''],
  ]],
  ['/etc/nginx/nginx.conf ~/.ssh ./run.sh ../up and/or a:/b', [
    ['/etc/nginx/nginx.conf', 'path'], [' ', ''], ['~/.ssh', 'path'], [' ', ''], ['./run.sh', 'path'], [' ', ''],
    ['../up', 'path'], [' and/or a:/b', ''],
  ]],
  ['say "hello world" ""', [['say ', ''], ['"hello world"', 'str'], [' ', ''], ['""', 'str']]],
  ['WARNING: W: x E: Unable', [['WARNING', 'warn'], [': ', ''], ['W:', 'warn'], [' x ', ''], ['E:', 'err'], [' ', ''], ['Unable', 'err']]],
  ['Active: active (running) NOTICE hint', [
    ['Active', 'ok'], [': ', ''], ['active', 'ok'], [' (', ''], ['running', 'ok'], [') ', ''], ['NOTICE', 'info'], [' ', ''],
    ['hint', 'info'],
  ]],
  ["can't connect: Connection refused, timed out", [
    ["can't", 'err'], [' connect: Connection ', ''], ['refused', 'err'], [', ', ''], ['timed out', 'err'],
  ]],
  ['failures failed failing erroring', [['failures', 'err'], [' ', ''], ['failed', 'err'], [' ', ''], ['failing', 'err'], [' erroring', '']]],
  ['deprecated retrying okay', [['deprecated', 'warn'], [' ', ''], ['retrying', 'warn'], [' ', ''], ['okay', 'ok']]],
  ['42 1.5GiB 99% -3 250ms 10s v1.2 1.2.3 x86', [
    ['42', 'num'], [' ', ''], ['1.5GiB', 'num'], [' ', ''], ['99%', 'num'], [' ', ''], ['-3', 'num'], [' ', ''],
    ['250ms', 'num'], [' ', ''], ['10s', 'num'], [' v1.2 1.2.3 x86', ''],
  ]],
  ['', []],
]

describe('tokenizeOutput', () => {
  it.each(cases)('%j', (text, want) => {
    const got = tokenizeOutput(text)
    expect(got.map((t) => [t.t, t.k || ''])).toEqual(want)
    expect(got.map((t) => t.t).join('')).toBe(text)
  })

  it('is one shared global, case-insensitive pattern that every call starts from the top', () => {
    expect(outputTokenPattern.flags).toContain('g')
    expect(outputTokenPattern.flags).toContain('i')
    outputTokenPattern.lastIndex = 5
    expect(tokenizeOutput('error')).toEqual([{ t: 'error', k: 'err' }])
  })
})
