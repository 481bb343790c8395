import { describe, it, expect } from 'vitest'
import { readFileSync } from 'node:fs'
import {
  parseListing,
  onlyVanishedEntries,
  permissionString,
  archiveFormat,
  archiveStem,
  fileKind,
  mimeType,
  isBinaryData,
} from './parse.js'
import { displayName, encodeName, decodeName } from '../kit/names.js'

const rawFixture = (name) => readFileSync(new URL('./fixtures/' + name, import.meta.url))
const fixture = (name) => rawFixture(name).toString('utf8')

describe('parseListing on a real listing', () => {
  const { cwd, entries } = parseListing(fixture('debian12-listing.txt'))
  const byName = Object.fromEntries(entries.map((e) => [e.name, e]))

  it('reads the folder and every entry, odd names included', () => {
    expect(cwd).toBe('/srv/fixture')
    expect(Object.keys(byName).sort()).toEqual(
      [
        '.hidden', '-leading-dash', 'dangling', 'empty', 'folder', 'it\'s "quoted"', 'link-to-folder', 'new\nline',
        'nomode', 'pipe', 'plain.txt', 'sticky', 'suid', 'tab\there',
      ].sort(),
    )
    expect(byName['new\nline'].path).toBe('/srv/fixture/new\nline')
    expect(byName['tab\there'].size).toBe(1)
  })

  it('gives each kind of entry its fields', () => {
    expect(byName['plain.txt']).toEqual({
      name: 'plain.txt',
      path: '/srv/fixture/plain.txt',
      type: 'f',
      size: 6,
      mode: '644',
      owner: 'root',
      group: 'root',
      mtime: 1704164645,
      target: '',
      targetType: 'f',
      isDir: false,
    })
    expect(byName['link-to-folder']).toMatchObject({ type: 'l', target: 'folder', targetType: 'd', isDir: true })
    expect(byName.dangling).toMatchObject({ type: 'l', target: '/nonexistent', targetType: 'N', isDir: false })
    expect(byName.pipe).toMatchObject({ type: 'p', isDir: false })
    expect(byName.folder).toMatchObject({ type: 'd', isDir: true })
    expect(byName.suid.mode).toBe('4755')
    expect(byName.sticky.mode).toBe('1777')
    expect(byName.nomode.mode).toBe('0')
  })

  it('permission strings of the listed modes', () => {
    expect(permissionString(byName.suid)).toBe('-rwsr-xr-x')
    expect(permissionString(byName.sticky)).toBe('drwxrwxrwt')
    expect(permissionString(byName.nomode)).toBe('----------')
    expect(permissionString(byName['link-to-folder'])).toBe('lrwxrwxrwx')
  })

  it('an empty folder gives its path and no entries', () => {
    expect(parseListing(fixture('debian12-listing-empty.txt'))).toEqual({ cwd: '/srv/fixture/empty', entries: [] })
  })

  it('an empty output lists "/"; an incomplete last group is dropped', () => {
    expect(parseListing('')).toEqual({ cwd: '/', entries: [] })
    const text = fixture('debian12-listing.txt')
    const cut = text.slice(0, text.lastIndexOf('\0', text.length - 2))
    expect(parseListing(cut).entries.length).toBe(13)
  })
})

describe('parseListing on a real listing of names that are not UTF-8', () => {
  // raw bytes, as the listing command's base64 carries them
  const bytes = new Uint8Array(rawFixture('debian12-listing-not-utf8.txt'))
  const { cwd, entries } = parseListing(bytes)

  it('keeps every name apart, byte for byte, and shows raw bytes as \\xHH', () => {
    expect(cwd).toBe('/srv/fixture/names')
    const shown = entries.map((e) => displayName(e.name)).sort()
    expect(shown).toEqual(['caf\\xE9', 'café', 'caf\uFFFD', 'dir\\xE9\nnl', 'lone\\xFF'].sort())
    expect(new Set(entries.map((e) => e.path)).size).toBe(5)
    const latin1 = entries.find((e) => displayName(e.name) === 'caf\\xE9')
    expect([...encodeName(latin1.path)]).toEqual([...new TextEncoder().encode('/srv/fixture/names/caf'), 0xe9])
    expect(latin1).toMatchObject({ type: 'f', size: 6, mode: '644' })
    expect(entries.find((e) => e.isDir).name).toBe(decodeName(Uint8Array.from([0x64, 0x69, 0x72, 0xe9, 0x0a, 0x6e, 0x6c])))
  })
})

describe('onlyVanishedEntries', () => {
  it('accepts the messages of entries that vanished during a real listing', () => {
    const stderr = fixture('debian12-listing-vanished-stderr.txt')
    expect(onlyVanishedEntries(stderr)).toBe(true)
    expect(parseListing(fixture('debian12-listing-vanished.txt')).cwd).toBe('/srv/churn')
  })

  it.each([
    ['', false],
    ["find: '.': Permission denied\n", false],
    ["find: ‘./a’: No such file or directory\nfind: ‘./b’: Permission denied\n", false],
    ["find: ‘./a’: Permission denied\nfind: ‘./b’: No such file or directory\n", false],
    ["find: ‘./a\nb’: No such file or directory\n", true],
    ["find: ‘./a\nb’: Permission denied\n", false],
    ["sh: 1: cd: can't cd to /x\n", false],
  ])('%j -> %s', (stderr, ok) => {
    expect(onlyVanishedEntries(stderr)).toBe(ok)
  })
})

describe('permissionString', () => {
  it.each([
    [{ type: 'f', mode: '644' }, '-rw-r--r--'],
    [{ type: 'd', mode: '755' }, 'drwxr-xr-x'],
    [{ type: 'f', mode: '4644' }, '-rwSr--r--'],
    [{ type: 'f', mode: '2755' }, '-rwxr-sr-x'],
    [{ type: 'f', mode: '2745' }, '-rwxr-Sr-x'],
    [{ type: 'd', mode: '1776' }, 'drwxrwxrwT'],
    [{ type: 'p', mode: '600' }, '-rw-------'],
    [{ type: 'f', mode: '7777' }, '-rwsrwsrwt'],
  ])('%j', (entry, text) => {
    expect(permissionString(entry)).toBe(text)
  })
})

describe('archive names', () => {
  it.each([
    ['a.tar.gz', 'tar.gz', 'a'],
    ['A.TGZ', 'tar.gz', 'A'],
    ['a.tar.bz2', 'tar.bz2', 'a'],
    ['a.tbz', 'tar.bz2', 'a'],
    ['a.tbz2', 'tar.bz2', 'a'],
    ['a.tar.xz', 'tar.xz', 'a'],
    ['a.txz', 'tar.xz', 'a'],
    ['a.tar.zst', 'tar.zst', 'a'],
    ['a.tzst', 'tar.zst', 'a'],
    ['a.tar', 'tar', 'a'],
    ['a.zip', 'zip', 'a'],
    ['a.7z', '7z', 'a'],
    ['a.rar', 'rar', 'a'],
    ['report.csv.gz', 'gz', 'report.csv'],
    ['a.bz2', 'bz2', 'a'],
    ['a.xz', 'xz', 'a'],
    ['a.zst', 'zst', 'a'],
    ['.zip', 'zip', '.zip'],
    ['zip', null, 'zip'],
    ['notes.txt', null, 'notes.txt'],
    ['a.gzip', null, 'a.gzip'],
  ])('%s', (name, format, stem) => {
    expect(archiveFormat(name)).toBe(format)
    expect(archiveStem(name)).toBe(stem)
  })
})

describe('file kinds', () => {
  it.each([
    ['photo.PNG', 'image', 'image/png'],
    ['a.jpg', 'image', 'image/jpeg'],
    ['a.jpeg', 'image', 'image/jpeg'],
    ['a.svg', 'image', 'image/svg+xml'],
    ['favicon.ico', 'image', 'image/x-icon'],
    ['a.avif', 'image', 'image/avif'],
    ['nginx.conf', 'text', 'application/octet-stream'],
    ['Makefile', 'text', 'application/octet-stream'],
    ['.bashrc', 'text', 'application/octet-stream'],
    ['id_rsa.pub', 'text', 'application/octet-stream'],
    ['app.exe', 'unknown', 'application/octet-stream'],
    ['archive.tar.gz', 'unknown', 'application/octet-stream'],
  ])('%s', (name, kind, mime) => {
    expect(fileKind(name)).toBe(kind)
    expect(mimeType(name)).toBe(mime)
  })

  it('a zero byte within the first 8000 makes data binary', () => {
    const at = (i, n) => {
      const b = new Uint8Array(n).fill(65)
      if (i >= 0) b[i] = 0
      return b
    }
    expect(isBinaryData(new Uint8Array(0))).toBe(false)
    expect(isBinaryData(at(-1, 9000))).toBe(false)
    expect(isBinaryData(at(7999, 9000))).toBe(true)
    expect(isBinaryData(at(8000, 9000))).toBe(false)
    expect(isBinaryData(at(2, 3))).toBe(true)
  })
})
