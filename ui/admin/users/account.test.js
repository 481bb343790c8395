import { describe, expect, it } from 'vitest'
import { readFixture } from './fixtures/read.js'
import { parseAccounts } from './parse.js'
import {
  accountStatusBadge, adminBadge, avatarOf, expiryNote, homeRemovalRefusal, isLocked, memberChoices, missingTools,
  primaryUsers, userMenuEntries, visibleGroups, visibleUsers,
} from './account.js'
import { dayNumber, dayText, isExpired, todayNumber } from './days.js'

const data = parseAccounts(readFixture('debian12-account-probe-sudo.txt'))
const user = (name) => data.users.find((u) => u.name === name)
// the day the fixture was captured
const TODAY = 20804

describe('days', () => {
  it('counts UTC days and shows them as dates', () => {
    expect(todayNumber(Date.UTC(2026, 11, 17, 23, 59))).toBe(TODAY)
    expect(dayText(TODAY)).toBe('2026-12-17')
    expect(dayNumber('2026-12-17')).toBe(TODAY)
    expect(dayText(null)).toBe('')
    expect(dayNumber('2026-02-30')).toBeNull()
    expect(dayNumber('17.12.2026')).toBeNull()
  })
})

describe('status badges', () => {
  it.each([
    ['alice', null],
    ['bob', { text: 'No password', kind: 'danger', title: 'Empty password. Anyone can log in without a password.' }],
    ['carol', { text: 'key only', kind: '', title: 'No password set: only SSH keys can log in' }],
    ['dave', { text: 'locked', kind: 'danger', title: 'Password is locked' }],
    // the expiry day itself counts as expired
    ['erin', { text: 'expired', kind: 'danger', title: 'Account expired on 2026-12-17' }],
    ['frank', { text: 'must change pw', kind: 'warn', title: 'Password must be changed at next login' }],
    ['gina', null],
  ])('%s', (name, badge) => {
    expect(accountStatusBadge(user(name), TODAY)).toEqual(badge)
  })

  it('shows none when the states could not be read', () => {
    expect(accountStatusBadge({ ...user('bob'), pw: '?' }, TODAY)).toBeNull()
  })

  it('counts locked and expired accounts as locked', () => {
    expect([isLocked(user('dave'), TODAY), isLocked(user('erin'), TODAY), isLocked(user('erin'), TODAY - 1), isLocked(user('alice'), TODAY)])
      .toEqual([true, true, false, false])
    expect(isExpired(user('gina'), TODAY + 10)).toBe(true)
  })

  it('notes an expiry ahead, soon under 14 days', () => {
    expect(expiryNote(user('gina'), TODAY)).toEqual({ text: 'expires 2026-12-27', soon: true })
    expect(expiryNote(user('gina'), TODAY - 10)).toEqual({ text: 'expires 2026-12-27', soon: false })
    expect(expiryNote(user('erin'), TODAY)).toBeNull()
    expect(expiryNote(user('alice'), TODAY)).toBeNull()
  })

  it('marks root and the admin group', () => {
    expect(adminBadge(user('root'), 'sudo')).toEqual({ text: 'root', title: 'Superuser' })
    expect(adminBadge(user('alice'), 'sudo')).toEqual({ text: 'admin', title: 'Member of sudo' })
    expect(adminBadge(user('bob'), 'sudo')).toBeNull()
  })

  it('picks avatar letters and colours', () => {
    expect(avatarOf(user('alice'))).toEqual({ letter: 'A', color: '#7a6ff0' })
    expect(avatarOf({ name: 'bob', gecos: '' }).letter).toBe('B')
  })

  it('lists the missing account tools', () => {
    expect(missingTools(data)).toEqual([])
    expect(missingTools({ tools: new Set(['usermod', 'passwd']) })).toEqual(['useradd', 'userdel', 'chpasswd'])
  })
})

describe('lists', () => {
  it('shows people first by uid, system accounts on request, and filters', () => {
    expect(visibleUsers(data, '', false).map((u) => u.name)).toEqual(['root', 'alice', 'bob', 'carol', 'dave', 'erin', 'frank', 'gina', 'henry'])
    const all = visibleUsers(data, '', true).map((u) => u.name)
    expect(all.slice(0, 9)).toEqual(['root', 'alice', 'bob', 'carol', 'dave', 'erin', 'frank', 'gina', 'henry'])
    expect(all.slice(9, 12)).toEqual(['daemon', 'bin', 'sys'])
    expect(all[all.length - 1]).toBe('nobody')
    expect(visibleUsers(data, ' DEVELOPERS ', false).map((u) => u.name)).toEqual(['alice', 'bob'])
    expect(visibleUsers(data, '1004', false).map((u) => u.name)).toEqual(['erin'])
    expect(visibleUsers(data, '/home/gi', false).map((u) => u.name)).toEqual(['gina'])
    expect(visibleUsers(data, 'example', false).map((u) => u.name)).toEqual(['alice'])
    expect(visibleUsers(data, 'nosuch', true)).toEqual([])
  })

  it('shows groups by gid, filtered by name or member', () => {
    const names = visibleGroups(data, '', false).map((g) => g.name)
    expect(names.slice(0, 3)).toEqual(['alice', 'bob', 'carol'])
    expect(names).toContain('developers')
    expect(names).not.toContain('sudo')
    expect(visibleGroups(data, 'bob', false).map((g) => g.name)).toEqual(['bob', 'developers'])
    expect(visibleGroups(data, 'alice', true).map((g) => g.name)).toEqual(['alice', 'developers', 'sudo'])
  })

  it('finds users by their primary group even when it lists no members', () => {
    expect(primaryUsers(data, data.groups.find((g) => g.name === 'alice'))).toEqual(['alice'])
  })

  it('orders member chips: members, people, then system accounts, by name', () => {
    const names = memberChoices(data, new Set(['gina', 'www-data']), '').map((u) => u.name)
    expect(names.slice(0, 4)).toEqual(['gina', 'www-data', 'alice', 'bob'])
    expect(names.indexOf('root')).toBeLessThan(names.indexOf('_apt'))
    expect(memberChoices(data, new Set(), 'DA').map((u) => u.name)).toEqual(['dave', 'daemon', 'www-data'])
  })
})

describe('user menu', () => {
  const labels = (entries) => entries.map((e) => (e.divider ? '-' : e.label + (e.disabled ? ' [off]' : '') + (e.danger ? ' [danger]' : '')))

  it('lists the actions in order with lock or unlock', () => {
    expect(labels(userMenuEntries(user('bob'), { self: false, locked: false }))).toEqual([
      'Edit…', 'Set password…', 'SSH keys…', '-', 'Open home in Files', 'Open shell as user', 'Show processes', '-',
      'Lock account…', 'Delete… [danger]',
    ])
    expect(labels(userMenuEntries(user('dave'), { self: false, locked: true })).slice(-2)).toEqual(['Unlock account', 'Delete… [danger]'])
  })

  it('never locks or deletes the connected account or root', () => {
    expect(labels(userMenuEntries(user('alice'), { self: true, locked: false })).slice(-2))
      .toEqual(["Lock account (it's you) [off]", "Delete (it's you) [off] [danger]"])
    expect(labels(userMenuEntries(user('root'), { self: false, locked: false })).slice(-2))
      .toEqual(['Lock account… [off]', 'Delete (root) [off] [danger]'])
  })
})

describe('homeRemovalRefusal', () => {
  const web = { ...user('bob'), name: 'web', uid: 1010, home: '/var/www' }
  const site = { ...user('carol'), name: 'site', uid: 1011, home: '/srv/site' }
  const owner = { ...user('dave'), name: 'owner', uid: 1012, home: '/srv' }
  const shared = { ...user('erin'), name: 'shared', uid: 1013, home: '/home/bob/' }
  const more = { ...data, users: [...data.users, web, site, owner, shared] }

  it.each([
    [user('bob'), 'dir:1001', null],
    [user('bob'), 'dir:1002', 'it is not owned by bob'],
    [user('bob'), 'link', 'it is a symbolic link'],
    [user('bob'), 'missing', null],
    [user('bob'), 'other', 'it is not a directory'],
    [user('bob'), '', 'it is not a directory'],
    [web, 'dir:1010', 'it is a system path'],
    [{ ...web, home: '/usr/local/../../home/x' }, 'dir:1010', null],
    [{ ...web, home: '/home' }, 'dir:1010', 'it is a system path'],
    [{ ...web, home: '/' }, 'dir:1010', 'it is a system path'],
    [{ ...web, home: 'relative/x' }, 'dir:1010', 'it is a system path'],
    [owner, 'dir:1012', 'it is a system path'],
    [{ ...owner, home: '/srv/sites' }, 'dir:1012', null],
    [{ ...owner, home: '/srv/' }, 'dir:1012', 'it is a system path'],
    [{ ...owner, home: '/srv/site/..' }, 'dir:1012', 'it is a system path'],
    [{ ...owner, home: '/srv/./site/' }, 'dir:1012', 'it holds the home of site'],
    [user('bob'), 'dir:1001', null],
    [user('svc'), 'dir:999', 'it belongs to a system account'],
    [user('root'), 'dir:0', 'it belongs to a system account'],
  ])('%#: $0.name at $0.home, %s', (u, facts, want) => {
    const d = u.name === 'bob' ? data : more
    expect(homeRemovalRefusal(u, d, facts)).toBe(want)
  })

  it('refuses a home that another account shares or lives in', () => {
    expect(homeRemovalRefusal(user('bob'), more, 'dir:1001')).toBe('it holds the home of shared')
    expect(homeRemovalRefusal({ ...user('bob'), home: '/home' }, more, 'dir:1001')).toBe('it is a system path')
    // /home/al does not hold /home/alice
    expect(homeRemovalRefusal({ ...user('bob'), name: 'al', home: '/home/al' }, data, 'dir:1001')).toBeNull()
  })
})
