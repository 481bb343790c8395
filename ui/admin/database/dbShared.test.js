import { describe, expect, it } from 'vitest'
import { execFileSync, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import {
  checkDbName,
  checkMysqlHost,
  fileNamePart,
  mongoUri,
  mysqlIdent,
  mysqlString,
  pgConninfo,
  pgIdent,
  pipeKeepingStatus,
  dumpToFile,
  sqlString,
} from './dbShared.js'

const NAME_ERR = (label) => `${label} may only contain letters, digits, "_", "-" and "$" (max 63 chars).`

describe('name and host checks', () => {
  it.each([['plain'], ['_under'], ['a'.repeat(63)], ['9lives'], ['a-b$c_1']])('passes %s', (n) => {
    expect(checkDbName(n)).toBe(n)
  })
  it.each([
    ['-lead', 'Name'],
    ['$lead', 'Database name'],
    ['with space', 'User name'],
    ['a'.repeat(64), 'Owner'],
    ['', 'Auth database'],
    ["a'b", 'Name'],
    ['x; rm -rf /', 'Name'],
    ['a`b', 'Name'],
    ['a"b', 'Name'],
    ['a\nb', 'Name'],
  ])('refuses %j naming %s', (n, label) => {
    expect(() => checkDbName(n, label === 'Name' ? undefined : label)).toThrow(NAME_ERR(label))
  })
  it.each(['localhost', '%', '10.0.0.%', '::1', '192.168.1.0/255.255.255.0', 'db-1.example.com'])('host %s passes', (h) => {
    expect(checkMysqlHost(h)).toBe(h)
  })
  it.each(['', 'a b', "h'x", 'h`x', 'x;y', 'a'.repeat(256)])('host %j fails', (h) => {
    expect(() => checkMysqlHost(h)).toThrow('Invalid host. Use e.g. localhost, %, 10.0.0.% or an IP address.')
  })
})

describe('quoting of statement texts', () => {
  it.each([
    [mysqlString, "a'b\\c\"d", "'a''b\\\\c\"d'"],
    [sqlString, "a'b\\c", "'a''b\\c'"],
    [mysqlIdent, 'a`b', '`a``b`'],
    [pgIdent, 'a"b', '"a""b"'],
    [mysqlIdent, 'x; rm -rf /', '`x; rm -rf /`'],
    [pgConninfo, 'dbname=other', "dbname='dbname=other'"],
    [pgConninfo, "a'b\\c", "dbname='a\\'b\\\\c'"],
  ])('%o of %j', (fn, input, out) => {
    expect(fn(input)).toBe(out)
  })

  it('mongoUri with and without a login', () => {
    expect(mongoUri(null)).toBe('mongodb://127.0.0.1:27017/admin?directConnection=true')
    expect(mongoUri({ user: 'a@b', password: 'p:/?#[]@ %' }, 27018, 'shop')).toBe(
      'mongodb://a%40b:p%3A%2F%3F%23%5B%5D%40%20%25@127.0.0.1:27018/shop?authSource=admin&directConnection=true',
    )
    expect(mongoUri(null, 27017, '')).toBe('mongodb://127.0.0.1:27017/?directConnection=true')
  })

  it.each([
    ['../../etc/cron.d/x', '.._.._etc_cron.d_x'.replace(/^\.+/, '_')],
    ['tab\tname', 'tab_name'],
    ['dbname=other', 'dbname_other'],
    ['ok_name-1$', 'ok_name-1$'],
    ['', '_'],
  ])('file name part of %j', (name, out) => {
    expect(fileNamePart(name)).toBe(out)
    expect(fileNamePart(name)).not.toContain('/')
  })
})

describe('pipeKeepingStatus under dash', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pks-'))
  const run = (cmd, sink) => spawnSync('dash', ['-c', '(' + pipeKeepingStatus(cmd, sink) + ')'], { encoding: 'utf8', cwd: dir })

  it.each([
    ['a failing dump wins over gzip', "sh -c 'echo partial; exit 3'", 'gzip > out1.gz', 3],
    ['a failing sink gives its status', 'true', 'cat > /nonexistent/dir/x', 2],
    ['both fine', 'echo data', 'gzip > out2.gz', 0],
    ['a dump that leaves the shell early counts as failed', 'exit 0; echo never', 'cat > out3', 1],
  ])('%s', (_, cmd, sink, status) => {
    expect(run(cmd, sink).status).toBe(status)
  })

  it('the file made by the sink has mode 600 and the data', () => {
    expect(run('printf hello', 'gzip > mode.gz').status).toBe(0)
    expect(fs.statSync(path.join(dir, 'mode.gz')).mode & 0o777).toBe(0o600)
    expect(execFileSync('gzip', ['-dc', path.join(dir, 'mode.gz')], { encoding: 'utf8' })).toBe('hello')
  })

  it('leaves no status file behind', () => {
    const before = fs.readdirSync(os.tmpdir()).filter((n) => n.startsWith('tmp.')).length
    run('true', 'cat >/dev/null')
    expect(fs.readdirSync(os.tmpdir()).filter((n) => n.startsWith('tmp.')).length).toBe(before)
  })
})

describe('dumpToFile under dash', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dtf-'))
  const target = path.join(dir, "d b'$(x)-2026.sql.gz")
  const run = (dump) =>
    spawnSync('dash', ['-c', dumpToFile(target, (t) => pipeKeepingStatus(dump, 'gzip > ' + t))], { encoding: 'utf8' })

  it.each([
    ['a dump that fails half way', "sh -c 'echo partial; echo mysqldump: Got error >&2; exit 2'", 2],
    ['a dump that is not found', 'no-such-dump-program', 127],
  ])('%s leaves no file, whatever name', (_, dump, status) => {
    expect(run(dump).status).toBe(status)
    expect(fs.readdirSync(dir)).toEqual([])
  })

  it('a complete dump takes its name, mode 600, and nothing else stays', () => {
    expect(run('printf data').status).toBe(0)
    expect(fs.readdirSync(dir)).toEqual([path.basename(target)])
    expect(fs.statSync(target).mode & 0o777).toBe(0o600)
    expect(execFileSync('gzip', ['-dc', target], { encoding: 'utf8' })).toBe('data')
  })

  it('an older good backup of the same name is kept when a new dump fails', () => {
    expect(run("sh -c 'exit 3'").status).toBe(3)
    expect(execFileSync('gzip', ['-dc', target], { encoding: 'utf8' })).toBe('data')
    expect(fs.readdirSync(dir)).toEqual([path.basename(target)])
  })
})
