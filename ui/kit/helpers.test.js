import { describe, it, expect } from 'vitest'
import { execFileSync } from 'node:child_process'
import { shellQuote, shellQuoteAll } from './quote.js'
import { toBytes, toBase64, fromBase64 } from './bytes.js'
import { newId, generatePassword, PASSWORD_ALPHABET } from './ids.js'
import { formatBytes, formatTime, formatDuration } from './format.js'
import { joinPath, parentDir, baseName } from './paths.js'
import { errorText, parseJsonLines } from './text.js'

describe('formatting', () => {
  it.each([
    [1023, undefined, '1023 B'],
    [1024, undefined, '1.0 KB'],
    [512, undefined, '512 B'],
    [1536, undefined, '1.5 KB'],
    [1536, 2, '1.50 KB'],
    [5 * 1024 ** 3, undefined, '5.0 GB'],
    [3 * 1024 ** 6, undefined, '3072.0 PB'],
    [0, undefined, '0 B'],
    [null, undefined, '—'],
    [undefined, undefined, '—'],
    ['12', undefined, '—'],
    [NaN, undefined, '—'],
  ])('formatBytes(%s, %s) = %s', (n, digits, want) => {
    expect(formatBytes(n, digits)).toBe(want)
  })

  it.each([
    [59.9, '59s'],
    [0, '0s'],
    [61, '1m 1s'],
    [3600, '1h 0m'],
    [86400 + 3600 + 60 + 1, '1d 1h'],
    [-1, '—'],
    [Infinity, '—'],
    [NaN, '—'],
  ])('formatDuration(%s) = %s', (s, want) => {
    expect(formatDuration(s)).toBe(want)
  })

  it('formats times as local time and dashes for nothing', () => {
    expect(formatTime(0)).toBe('—')
    expect(formatTime(null)).toBe('—')
    expect(formatTime(undefined)).toBe('—')
    const d = new Date(2024, 0, 5, 7, 3, 59)
    expect(formatTime(d.getTime() / 1000)).toBe('2024-01-05 07:03')
  })
})

describe('paths', () => {
  it.each([
    ['parentDir', '/etc/', '/'],
    ['parentDir', '/etc/ssh', '/etc'],
    ['parentDir', '/etc/ssh/', '/etc'],
    ['parentDir', '/', '/'],
    ['parentDir', '', '/'],
    ['parentDir', 'relative', '/'],
    ['baseName', '/var/log/', 'log'],
    ['baseName', '/var/log', 'log'],
    ['baseName', '/', '/'],
    ['baseName', 'file.txt', 'file.txt'],
  ])('%s(%j) = %j', (fn, path, want) => {
    expect({ parentDir, baseName }[fn](path)).toBe(want)
  })

  it.each([
    ['/home/ann', '/etc', '/etc'],
    ['/home/ann', 'notes', '/home/ann/notes'],
    ['/home/ann/', 'notes', '/home/ann/notes'],
    ['/', 'etc', '/etc'],
  ])('joinPath(%j, %j) = %j', (dir, name, want) => {
    expect(joinPath(dir, name)).toBe(want)
  })
})

describe('bytes and text', () => {
  it('normalises every kind of channel message to bytes', () => {
    const u = new Uint8Array([1, 2])
    expect(toBytes(u)).toBe(u)
    expect(Array.from(toBytes(new Uint8Array([7, 8]).buffer))).toEqual([7, 8])
    expect(Array.from(toBytes([255, 0, 65]))).toEqual([255, 0, 65])
    expect(Array.from(toBytes('é'))).toEqual([0xc3, 0xa9])
    expect(toBytes(null)).toHaveLength(0)
    expect(toBytes({ a: 1 })).toHaveLength(0)
  })

  it('round-trips base64 across the slice boundary', () => {
    const big = new Uint8Array(32768 * 2 + 5)
    for (let i = 0; i < big.length; i++) big[i] = (i * 7 + 3) & 255
    const text = toBase64(big)
    expect(text).toBe(Buffer.from(big).toString('base64'))
    expect(Array.from(fromBase64(text))).toEqual(Array.from(big))
    expect(toBase64(new TextEncoder().encode('hi!?'))).toBe('aGkhPw==')
  })

  it('gives the text of any failure', () => {
    expect(errorText(new Error('boom'))).toBe('boom')
    expect(errorText('Not connected')).toBe('Not connected')
    expect(errorText({ code: 3 })).toBe('{"code":3}')
    expect(errorText(undefined)).toBe('undefined')
  })

  it('reads JSON lines, skipping blanks and broken lines', () => {
    expect(parseJsonLines(' {"a":1}\n\n  not json\n[2]\r\n"x"')).toEqual([{ a: 1 }, [2], 'x'])
  })
})

describe('ids and passwords', () => {
  it('makes version-4 UUIDs', () => {
    const a = newId()
    expect(a).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(newId()).not.toBe(a)
  })

  it('draws passwords from the unambiguous alphabet only', () => {
    expect(PASSWORD_ALPHABET).toHaveLength(57)
    for (const c of 'IOl01') expect(PASSWORD_ALPHABET).not.toContain(c)
    const pw = generatePassword()
    expect(pw).toHaveLength(20)
    const seen = new Set()
    for (let i = 0; i < 200; i++) for (const c of generatePassword(32)) seen.add(c)
    for (const c of seen) expect(PASSWORD_ALPHABET).toContain(c)
    expect(generatePassword(7)).toHaveLength(7)
  })
})

describe('shell quoting', () => {
  it('quotes POSIX style', () => {
    expect(shellQuote("it's")).toBe("'it'\\''s'")
    expect(shellQuote('')).toBe("''")
    expect(shellQuote(42)).toBe("'42'")
    expect(shellQuoteAll(['a b', "c'd"])).toBe("'a b' 'c'\\''d'")
  })

  // Small deterministic generator so a failure can be replayed.
  function rng(seed) {
    let s = seed >>> 0
    return () => {
      s = (s * 1664525 + 1013904223) >>> 0
      return s / 2 ** 32
    }
  }
  const PIECES = [
    "'", '"', '\n', '\r', '\t', ' ', '$(', ')', '`', '\\', '\\\\', '$HOME', '${x}', '!', '*', '?', '[a]', '~',
    ';', '&&', '|', '>', '<', '#', '%s', '--', '-n', 'é', 'ß', '日本語', '🙂', '\u00a0', 'a', 'Z', '0', "'\\''",
  ]

  it('survives a real /bin/sh unchanged for arbitrary text', () => {
    const next = rng(20240611)
    const samples = []
    for (let i = 0; i < 400; i++) {
      let s = ''
      const n = Math.floor(next() * 12)
      for (let k = 0; k < n; k++) {
        if (next() < 0.2) s += String.fromCodePoint(0x20 + Math.floor(next() * 0x2000))
        else s += PIECES[Math.floor(next() * PIECES.length)]
      }
      samples.push(s)
    }
    // one shell for all samples: each comes back as one printf argument,
    // ended by a NUL byte (which no sample holds)
    const out = execFileSync('/bin/sh', ['-c', "printf '%s\\0' " + shellQuoteAll(samples)], { encoding: 'utf8' })
    const back = out.split('\0').slice(0, -1)
    expect(back).toHaveLength(samples.length)
    samples.forEach((s, i) => expect(back[i], JSON.stringify(s)).toBe(s))
    // and one alone, as a page would run it
    expect(execFileSync('/bin/sh', ['-c', 'printf %s ' + shellQuote(samples[7])], { encoding: 'utf8' })).toBe(samples[7])
  }, 60000)
})
