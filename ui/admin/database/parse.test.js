import { describe, expect, it } from 'vitest'
import { fixture as read } from '../common/fixture.js'
import {
  cutGrantHash,
  hexText,
  mongoResult,
  mysqlRows,
  parseDetection,
  parseServiceStates,
  pgGrantsText,
  pgRows,
  removalLines,
} from './parse.js'

const fixture = (name) => read(import.meta.url, name)

describe('mysql -N -B rows', () => {
  it('splits at real tabs and unescapes tab, line feed and backslash inside names', () => {
    const names = mysqlRows(fixture('debian12-mariadb-list-dbs.txt')).map((r) => r[0])
    expect(names).toEqual(['-x', 'back\\\\slash', 'information_schema', 'mysql', 'nl\nx', 'performance_schema', 'sys', 't\tx'])
    expect(mysqlRows(fixture('debian12-mariadb-list-dbs.txt'))[3]).toEqual(['mysql', '3833856', '31', 'utf8mb4'])
  })
  it('unescapes NUL and leaves other backslash pairs', () => {
    expect(mysqlRows('a\\0b\t\\x\n\n')).toEqual([['a\0b', '\\x']])
  })
})

describe('grant hash cutting', () => {
  it('drops IDENTIFIED BY PASSWORD and IDENTIFIED VIA … USING from real SHOW GRANTS rows', () => {
    const rows = [...mysqlRows(fixture('debian12-mariadb-show-grants.txt')), ...mysqlRows(fixture('debian12-mariadb-show-grants-root.txt'))]
    expect(rows.map((r) => cutGrantHash(r[0]))).toEqual([
      'GRANT USAGE ON *.* TO `u1`@`localhost`',
      'GRANT SELECT ON `t\tx`.* TO `u1`@`localhost`',
      'GRANT ALL PRIVILEGES ON *.* TO `root`@`localhost` WITH GRANT OPTION',
      'GRANT PROXY ON ``@`%` TO `root`@`localhost` WITH GRANT OPTION',
    ])
  })
  it.each([
    ["GRANT USAGE ON *.* TO `a`@`%` IDENTIFIED VIA ed25519 USING 'x'' WITH GRANT y'", 'GRANT USAGE ON *.* TO `a`@`%`'],
    ["GRANT USAGE ON *.* TO `a`@`%` IDENTIFIED BY PASSWORD '*AB' WITH MAX_USER_CONNECTIONS 3", 'GRANT USAGE ON *.* TO `a`@`%` WITH MAX_USER_CONNECTIONS 3'],
    ["GRANT USAGE ON *.* TO `a`@`%` IDENTIFIED BY PASSWORD '*unterminated", 'GRANT USAGE ON *.* TO `a`@`%`'],
  ])('%s', (line, out) => {
    expect(cutGrantHash(line)).toBe(out)
  })
})

describe('psql rows', () => {
  it('decodes hex names: a line feed, a tab and "dbname=other" come back whole', () => {
    const rows = pgRows(fixture('debian12-postgres-list-dbs.txt'))
    expect(rows.map((r) => [hexText(r[0]), hexText(r[2])])).toEqual([
      ['dbname=other', 'postgres'],
      ['nl\ny', 'postgres'],
      ['postgres', 'postgres'],
      ['tab\tname', 'app user'],
    ])
  })
  it('lays out the privileges text: 32 columns, OWNER, "-" for none', () => {
    const rows = pgRows(fixture('debian12-postgres-show-grants-owner.txt')).map(([d, p]) => [hexText(d), p])
    const text = pgGrantsText({ name: 'app user', info: 'login, create db' }, [...rows, ['empty', '']])
    expect(text.split('\n')).toEqual([
      'Database privileges for role "app user" (login, create db):',
      '',
      'dbname=other                     CONNECT, TEMP',
      'nl\ny                             CONNECT, TEMP',
      'postgres                         CONNECT, TEMP',
      'tab\tname                         OWNER',
      'empty                            -',
    ].join('\n').split('\n'))
  })
})

describe('mongo marker', () => {
  it.each([
    ['Loading…\nwarning: x\n__JSON__{"ok":1}\n', { ok: 1 }],
    ['__JSON__null\n', null],
    ['__JSON__[1,2]\n__JSON__"second"\n', [1, 2]],
  ])('parses %j', (out, value) => {
    expect(mongoResult(out)).toEqual(value)
  })
  it.each([
    ['MongoServerError: Command listDatabases requires authentication\n', 'MongoServerError: Command listDatabases requires authentication'],
    ['', 'No output from mongosh'],
    ['  \n', 'No output from mongosh'],
  ])('fails on %j', (out, message) => {
    expect(() => mongoResult(out)).toThrow(message)
  })
})

describe('detection', () => {
  it('reads MariaDB and PostgreSQL from a real probe, no MongoDB', () => {
    expect(parseDetection(fixture('debian12-detect-mariadb-postgresql.txt'), true)).toEqual({
      mysql: { installed: true, version: '10.11.19', flavor: 'MariaDB', service: 'mariadb', active: '', enabled: '' },
      postgres: { installed: true, version: '15.20', flavor: 'PostgreSQL', service: 'postgresql', active: '', enabled: '' },
      mongo: { installed: false, version: '', flavor: '', service: '', active: '', enabled: '' },
    })
  })
  it.each([
    [fixture('debian12-mariadbd-version.txt'), true, { version: '10.11.19', flavor: 'MariaDB', service: 'mariadb' }],
    ['mysqld  Ver 5.5.5-10.11.6-MariaDB for Linux', false, { version: '10.11.6', flavor: 'MariaDB', service: 'mariadb' }],
    ['/usr/sbin/mysqld  Ver 8.0.36-0ubuntu0.22.04.1 for Linux on x86_64 ((Ubuntu))', true, { version: '8.0.36', flavor: 'MySQL', service: 'mysql' }],
    ['/usr/libexec/mysqld  Ver 8.0.36 for Linux on x86_64 (Source distribution)', false, { version: '8.0.36', flavor: 'MySQL', service: 'mysqld' }],
  ])('mysql version line %#', (line, debian, want) => {
    expect(parseDetection('==mysql\n' + line + '\n==postgres\n==mongo\n', debian).mysql).toMatchObject({ installed: true, ...want })
  })
  it('reads PostgreSQL and MongoDB version lines', () => {
    const d = parseDetection('==postgres\n' + fixture('debian12-postgres-version.txt') + '==mongo\ndb version v8.0.4\n', true)
    expect([d.postgres.version, d.mongo.version, d.mongo.service, d.mysql.installed]).toEqual(['15.20', '8.0.4', 'mongod', false])
  })
  it('reads service states, "unknown" for missing words', () => {
    expect(parseServiceStates(fixture('debian12-services-postgres-stopped.txt'))).toEqual({
      mysql: { active: 'active', enabled: 'enabled' },
      postgres: { active: 'inactive', enabled: 'disabled' },
    })
    expect(parseServiceStates('==mongo\n|\n')).toEqual({ mongo: { active: 'unknown', enabled: 'unknown' } })
  })
  it('keeps the Remv lines of a simulated removal', () => {
    const lines = removalLines(fixture('debian12-apt-simulate-remove-mariadb.txt'))
    expect(lines).toHaveLength(8)
    expect(lines.every((l) => l.startsWith('Remv mariadb-') || l.startsWith('Remv galera-4'))).toBe(true)
  })
})
