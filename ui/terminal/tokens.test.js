import { describe, it, expect } from 'vitest'
import { tokenizeOutput, outputTokenPattern, scanTokens, tokenKindOrder } from './tokens.js'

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

// The plain way to tokenise: the pattern run from left to right over the whole
// text. The scanner must give exactly its pieces while reading the text once.
function piecesByPattern(text) {
  const out = []
  const emit = (t, k) => out.push([t, k])
  const re = new RegExp(outputTokenPattern.source, 'gi')
  let pos = 0
  let m
  while ((m = re.exec(text)) !== null) {
    if (m[0] === '') {
      re.lastIndex++
      continue
    }
    if (m.index > pos) emit(text.slice(pos, m.index), undefined)
    const g = m.groups
    if (g.prompt !== undefined) {
      emit(`${g.pu}@${g.ph}`, g.pu === 'root' ? 'root' : 'user')
      if (g.pp !== undefined) {
        emit(':', undefined)
        emit(g.pp.slice(1), 'path')
      }
    } else if (g.uuid !== undefined) emit(m[0], 'hash')
    else {
      const kind = tokenKindOrder.find((k) => g[k] !== undefined)
      emit(m[0], kind === 'hash' && /[A-Z]/.test(m[0]) ? undefined : kind)
    }
    pos = m.index + m[0].length
  }
  if (pos < text.length) emit(text.slice(pos), undefined)
  return out
}

describe('scanTokens', () => {
  // Pieces that start, end, join or break tokens, put together at random.
  const pieces = [
    'error', 'Error', 'failed', 'timed', 'out', ' out', ' found', 'not', 'found', 'no such file or directory', "can't", 'cannot',
    'warning', 'ok', 'done', 'INFO', 'E', 'W', 'May', 'jan', ' 5 ', '12', '12:34:56', '2024-05-01', 'T', 'Z',
    'deadbeef', 'a1b2c3d', '3F2A9B7C', '123e4567-e89b-12d3-a456-426614174000', 'fe80', '::', ':', '1', '10.0.0.1',
    '/24', 'aa:bb:cc:dd:ee:ff', 'https', '://', 'example.com', 'ftp', '/etc/x', '~', '.', '..', '/', 'root', 'user',
    '@', 'web1', '$', '#', '"', 'say', '-', '-3', '1.5', 'GiB', '%', 'ms', 'x86', 'v1', '_', ' ', '  ', '\t', '\n',
    '\r\n', '(', ')', ',', ';', 'é', 'ß', '😀', 'y', 'a', '0', '99', 'and/or', 'a:/b', "'", 'std', 'dead', 'ERROR',
  ]
  let seed = 12345
  const random = (k) => {
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed % k
  }

  it('gives the pieces the pattern gives, on many random texts', () => {
    for (let round = 0; round < 5000; round++) {
      let text = ''
      const count = 1 + random(12)
      for (let j = 0; j < count; j++) text += pieces[random(pieces.length)]
      const got = []
      scanTokens(text, (t, k) => got.push([t, k]))
      expect([text, got]).toEqual([text, piecesByPattern(text)])
    }
  })
})
