import { describe, expect, it } from 'vitest'
import { readFixture } from './fixtures/read.js'
import {
  addKeyLines, fileLines, fileText, keyFingerprint, keyTypeLabel, parseAuthorizedKey, parseAuthorizedKeys, removeKeyLines, splitKeyLine,
} from './keys.js'

const ED = 'AAAAC3NzaC1lZDI1NTE5AAAAICEMUGcBh2X563mXKtyGK79UbwF9CiKgcr7pGQWTlsNQ'

describe('parseAuthorizedKey', () => {
  it('keeps a quoted option with spaces whole', () => {
    expect(splitKeyLine('command="echo hello world",no-pty ssh-ed25519 AAAA c d')).toEqual([
      'command="echo hello world",no-pty', 'ssh-ed25519', 'AAAA', 'c', 'd',
    ])
    expect(splitKeyLine('command="say \\"a b\\"" ssh-rsa X')).toEqual(['command="say \\"a b\\""', 'ssh-rsa', 'X'])
    expect(parseAuthorizedKey(`  command="echo hello world",no-pty ssh-ed25519 ${ED} ed@desk  `)).toEqual({
      line: `command="echo hello world",no-pty ssh-ed25519 ${ED} ed@desk`,
      options: 'command="echo hello world",no-pty',
      type: 'ssh-ed25519',
      blob: ED,
      comment: 'ed@desk',
    })
  })

  it.each([
    ['', null],
    ['# ssh-ed25519 ' + ED, null],
    ['ssh-ed25519', null],
    ['ssh-ed25519 not*base64', null],
    ['ssh-ed25519 AAAA====', null],
    ['ssh-foo ' + ED, null],
    ['from="x" ' + ED, null],
  ])('%j is not a key', (line, want) => {
    expect(parseAuthorizedKey(line)).toBe(want)
  })

  it.each([
    ['ssh-ed25519 ' + ED, 'ssh-ed25519', '', 'ed25519'],
    ['ssh-ed25519 ' + ED + ' a  b', 'ssh-ed25519', 'a b', 'ed25519'],
    ['ecdsa-sha2-nistp521 ' + ED, 'ecdsa-sha2-nistp521', '', 'ecdsa-sha2-nistp521'],
    ['ssh-dss ' + ED + ' old', 'ssh-dss', 'old', 'dss'],
  ])('%j', (line, type, comment, label) => {
    const k = parseAuthorizedKey(line)
    expect(k).toMatchObject({ type, comment, options: '' })
    expect(keyTypeLabel(k.type)).toBe(label)
  })

  it('reads the security-key types with their suffix', () => {
    const keys = readFixture('debian12-sk-authorized-keys.txt').split('\n').filter(Boolean).map(parseAuthorizedKey)
    expect(keys.map((k) => [k.options, k.type, keyTypeLabel(k.type), k.comment])).toEqual([
      ['', 'sk-ssh-ed25519@openssh.com', 'sk-ssh-ed25519', 'token@yubi'],
      ['no-touch-required', 'sk-ecdsa-sha2-nistp256@openssh.com', 'sk-ecdsa-sha2-nistp256', 'token2'],
    ])
  })
})

describe('keyFingerprint', () => {
  const prints = (name) => readFixture(name).split('\n').filter(Boolean).map((l) => l.split(' ')[1])

  it('equals ssh-keygen -lf for every key type', async () => {
    const keys = await parseAuthorizedKeys(readFixture('debian12-authorized-keys.txt'))
    expect(keys.map((k) => k.type)).toEqual([
      'ssh-rsa', 'ssh-ed25519', 'ecdsa-sha2-nistp256', 'ecdsa-sha2-nistp384', 'ecdsa-sha2-nistp521', 'ssh-dss', 'ecdsa-sha2-nistp256',
    ])
    expect(keys.map((k) => k.fingerprint)).toEqual(prints('debian12-ssh-keygen-lf.txt'))
    const sk = await parseAuthorizedKeys(readFixture('debian12-sk-authorized-keys.txt'))
    expect(sk.map((k) => k.fingerprint)).toEqual(prints('debian12-sk-ssh-keygen-lf.txt'))
  })

  it('gives an empty text for a blob that does not decode', async () => {
    expect(await keyFingerprint('A')).toBe('')
    expect(await keyFingerprint('')).toBe('')
  })
})

describe('editing the file', () => {
  const text = readFixture('debian12-authorized-keys.txt')

  it('keeps lines that are not keys across adding and removing', async () => {
    const lines = fileLines(text.replace(/\n/g, '\r\n'))
    const keys = await parseAuthorizedKeys(text)
    expect(lines[0]).toBe('# keys of the team')
    expect(lines[2]).toBe('')
    const removed = removeKeyLines(lines, keys[0])
    expect(removed).toEqual(lines.filter((_, i) => i !== 1))
    expect(fileText(removed)).toBe(removed.join('\n') + '\n')
    const added = addKeyLines(removed, await parseAuthorizedKeys(removed.join('\n')), '\n ' + keys[0].line + ' \n')
    expect(added).toEqual({ lines: [...removed, keys[0].line], count: 1 })
  })

  it('refuses a line that is not a key and a key already there', async () => {
    const keys = await parseAuthorizedKeys(text)
    const lines = fileLines(text)
    const bad = 'ssh-ed25519 ' + '*'.repeat(80)
    expect(addKeyLines(lines, keys, keys[0].line + '\n' + bad)).toEqual({ error: 'Not a valid public key: ' + bad.slice(0, 60) + '…' })
    // the same blob with other options and comment is the same key
    expect(addKeyLines(lines, keys, 'no-pty ' + keys[1].type + ' ' + keys[1].blob + ' other')).toEqual({ error: 'This key is already authorized.' })
    const two = readFixture('debian12-sk-authorized-keys.txt')
    expect(addKeyLines(lines, keys, two + '\n' + two).count).toBe(2)
  })

  it('ends the file with one newline, dropping a blank last line', () => {
    expect(fileText(['a', 'b', ' '])).toBe('a\nb\n')
    expect(fileText([])).toBe('\n')
    expect(fileLines('')).toEqual([])
  })
})
