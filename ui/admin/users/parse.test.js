import { describe, expect, it } from 'vitest'
import { readFixture } from './fixtures/read.js'
import { lastLoginText, parseAccounts, parseLastLogin, parseSessions, parseWho } from './parse.js'

const byName = (data) => Object.fromEntries(data.users.map((u) => [u.name, u]))

describe('parseAccounts', () => {
  const data = parseAccounts(readFixture('debian12-account-probe-sudo.txt'))
  const users = byName(data)

  it('reads accounts in passwd order with their groups and login defaults', () => {
    expect(data.users[0].name).toBe('root')
    expect(data.uidMin).toBe(1000)
    expect(data.adminGroup).toBe('sudo')
    expect(data.shadow).toBe(true)
    expect([...data.tools]).toEqual(['useradd', 'usermod', 'userdel', 'groupadd', 'groupdel', 'gpasswd', 'chpasswd', 'chage', 'passwd', 'pkill'])
    expect(users.alice).toMatchObject({
      uid: 1000, gid: 1000, gecos: 'Alice Example', home: '/home/alice', shell: '/bin/bash',
      group: 'alice', groups: ['sudo', 'developers'], pw: 'P', expire: null, system: false,
    })
    // a gid that no group has is shown as the number
    expect(users.henry.group).toBe('5000')
    const dev = data.groups.find((g) => g.name === 'developers')
    expect(dev).toMatchObject({ members: ['alice', 'bob'], system: false })
    expect(data.groups.find((g) => g.name === 'empty')).toMatchObject({ gid: 2500, members: [], system: false })
    expect(data.groups.find((g) => g.name === 'nogroup').system).toBe(true)
  })

  it('offers /etc/shells then the no-login shells, once each', () => {
    const etc = readFixture('debian12-etc-shells.txt').split('\n').filter((l) => l && !l.startsWith('#'))
    expect(data.shells).toEqual([...etc, '/usr/sbin/nologin', '/bin/false'])
  })

  it('tells system accounts: root never, nobody always', () => {
    expect(users.root.system).toBe(false)
    expect(users.nobody).toMatchObject({ uid: 65534, system: true })
    expect(users.svc.system).toBe(true)
    expect(users['www-data'].system).toBe(true)
  })

  it('reads the password states and days computed on the server', () => {
    expect(users.bob.pw).toBe('NP') // empty field
    expect(users.carol.pw).toBe('X') // "!*"
    expect(users.henry.pw).toBe('X') // "!" of a fresh account
    expect(users.nobody.pw).toBe('X') // "*"
    expect(users.dave.pw).toBe('L') // "!" + hash
    expect(users.frank.lastChange).toBe(0)
    expect(users.erin.expire).toBe(20804)
    expect(users.gina.expire).toBe(20814)
    expect(users.alice.lastChange).toBe(20804)
  })

  it('reads last logins; "Never logged in" is empty', () => {
    expect(users.alice.lastLogin).toBe('Thu Dec 17 10:46:13 +0000 2026')
    expect(users.bob.lastLogin).toBe('Thu Dec 17 10:46:36 +0000 2026')
    expect(users.carol.lastLogin).toBe('')
    expect(lastLoginText(users.carol.lastLogin)).toBe('never')
  })

  it('without sudo has no shadow section: every state is "?"', () => {
    const plain = parseAccounts(readFixture('debian12-account-probe-nosudo.txt'))
    expect(plain.shadow).toBe(false)
    expect(plain.users.length).toBe(data.users.length)
    expect(plain.users.every((u) => u.pw === '?' && u.expire === null && u.lastChange === null)).toBe(true)
    expect(byName(plain).alice.groups).toEqual(['sudo', 'developers'])
  })

  it('uses 1000 when login.defs has no UID_MIN', () => {
    const noMin = parseAccounts(readFixture('debian12-account-probe-no-uid-min.txt'))
    expect(noMin.uidMin).toBe(1000)
    expect(byName(noMin).alice.system).toBe(false)
    expect(byName(noMin).svc.system).toBe(true)
  })

  it('reads uidMin and the admin group from what the server says', () => {
    const text = readFixture('debian12-account-probe-sudo.txt')
      .replace(/^UID_MIN.*$/m, 'UID_MIN 500')
      .replace(/^sudo:x:27:/m, 'wheel:x:27:')
    const d = parseAccounts(text)
    expect(d.uidMin).toBe(500)
    expect(d.adminGroup).toBe('wheel')
    expect(parseAccounts(text.replace(/^wheel:x:27:.*$/m, '')).adminGroup).toBe('sudo')
  })
})

describe('parseLastLogin', () => {
  it.each([
    ['Thu Dec 17 10:46:13 +0000 2026', '2026-12-17T10:46:13.000Z'],
    ['Mon Jan  5 14:03:22 +0100 2026', '2026-01-05T13:03:22.000Z'],
    ['Mon Jan  5 14:03:22 -0530 2026', '2026-01-05T19:33:22.000Z'],
  ])('%s', (text, iso) => {
    expect(parseLastLogin(text).toISOString()).toBe(iso)
  })

  it.each(['', '**Never logged in**', 'Mon Foo  5 14:03:22 +0100 2026', '2026-01-05 14:03'])('gives none for %j', (t) => {
    expect(parseLastLogin(t)).toBeNull()
    if (t) expect(lastLoginText(t)).toBe(t)
  })
})

describe('parseWho', () => {
  it('reads who -u in the ISO form: active, idle, host and none', () => {
    expect(parseWho(readFixture('debian12-who-u.txt'))).toEqual([
      { user: 'alice', tty: 'pts/1', since: '2026-12-17 10:46', idle: '00:04', pid: '283', from: '10.213.2.1' },
      { user: 'bob', tty: 'pts/2', since: '2026-12-17 10:46', idle: '00:03', pid: '365', from: '' },
      { user: 'carol', tty: 'pts/3', since: '2026-12-17 10:50', idle: '.', pid: '1093', from: '' },
    ])
  })

  it('reads the month form of the C locale', () => {
    expect(parseWho(readFixture('debian12-who-u-c-locale.txt'))).toEqual([
      { user: 'alice', tty: 'pts/1', since: 'Dec 17 10:46', idle: '00:03', pid: '283', from: '10.213.2.1' },
      { user: 'bob', tty: 'pts/2', since: 'Dec 17 10:46', idle: '00:03', pid: '365', from: '' },
    ])
  })

  it('reads plain who (no idle, no pid)', () => {
    expect(parseWho(readFixture('debian12-who.txt'))).toEqual([
      { user: 'alice', tty: 'pts/1', since: '2026-12-17 10:46', idle: '', pid: '', from: '10.213.2.1' },
      { user: 'bob', tty: 'pts/2', since: '2026-12-17 10:46', idle: '', pid: '', from: '' },
    ])
  })

  it("marks the sessions of the script's own connection, not another login from the same address", () => {
    expect(parseSessions(readFixture('debian12-sessions-this-connection.txt'))).toEqual([
      { user: 'root', tty: 'pts/1', since: '2026-12-17 21:17', idle: '.', pid: '83', from: '10.213.1.1', own: true },
      { user: 'root', tty: 'pts/2', since: '2026-12-17 21:17', idle: '.', pid: '84', from: '10.213.1.1', own: false },
    ])
    expect(parseSessions(readFixture('debian12-who-u.txt')).map((s) => s.own)).toEqual([false, false, false])
  })

  it('skips lines of other shapes', () => {
    expect(parseWho('\nwho: cannot open\n(unknown)\nalice pts/1\n')).toEqual([])
  })
})
