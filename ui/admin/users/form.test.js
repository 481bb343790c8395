import { describe, expect, it } from 'vitest'
import { readFixture } from './fixtures/read.js'
import { parseAccounts } from './parse.js'
import {
  NAME_RULE, groupChips, homeForName, initialForm, isPastDate, nameCheck, selfEditRefusal, shellOptions, tempTexts, validateAccountForm,
} from './form.js'

const data = parseAccounts(readFixture('debian12-account-probe-sudo.txt'))
const user = (name) => data.users.find((u) => u.name === name)
const TODAY = 20804

describe('initialForm', () => {
  it('starts a new account on bash and an edit from the user', () => {
    expect(initialForm(data, null)).toMatchObject({ name: '', shell: '/bin/bash', group: '', groups: [], createHome: true, renameGroup: true })
    expect(initialForm({ ...data, shells: ['/bin/sh', '/bin/zsh'] }, null).shell).toBe('/bin/sh')
    expect(initialForm({ ...data, shells: [] }, null).shell).toBe('/bin/sh')
    expect(initialForm(data, user('gina'))).toMatchObject({ name: 'gina', shell: '/usr/sbin/nologin', group: 'gina', expire: '2026-12-27', home: '/home/gina' })
    expect(homeForName('x')).toBe('/home/x')
    expect(homeForName('')).toBe('')
  })
})

describe('name check and validation', () => {
  it('explains names', () => {
    expect(nameCheck('', data, null)).toEqual({ error: '', note: '' })
    expect(nameCheck('Bad', data, null).error).toBe(NAME_RULE)
    expect(nameCheck('a'.repeat(33), data, null).error).toBe(NAME_RULE)
    expect(nameCheck('bob', data, null).error).toBe('A user with this name already exists.')
    expect(nameCheck('bob', data, user('bob'))).toEqual({ error: '', note: '' })
    expect(nameCheck('carol', data, user('bob')).error).toBe('A user with this name already exists.')
    expect(nameCheck('robert', data, user('bob')).note).toBe('Renames the account (UID and files stay the same).')
  })

  const ok = { ...initialForm(data, null), name: 'newbie', home: '/home/newbie' }
  it.each([
    [{ name: '' }, 'Enter a user name'],
    [{ name: 'bob' }, 'A user with this name already exists.'],
    [{ name: 'x y' }, NAME_RULE],
    [{ gecos: 'a:b' }, "Full name cannot contain ':' or line breaks"],
    [{ gecos: 'a\nb' }, "Full name cannot contain ':' or line breaks"],
    [{ home: 'home/x' }, 'Home directory must be an absolute path'],
    [{ home: '/home/x\n' }, 'Invalid home directory'],
    [{ home: '/home/a:b' }, 'Invalid home directory'],
    [{ password: 'a\r\nb' }, 'Password cannot contain line breaks'],
    [{ password: ' trailing ' }, ''],
  ])('%j → %j', (change, message) => {
    expect(validateAccountForm({ ...ok, ...change }, data, null)).toBe(message)
  })
})

describe('selfEditRefusal', () => {
  const alice = user('alice')
  const form = (c) => ({ ...initialForm(data, alice), ...c })
  it.each([
    [{}, ''],
    [{ shell: '/bin/false' }, 'a shell without login would lock you out.'],
    [{ shell: '/bin/sh' }, ''],
    [{ expire: '2026-12-17' }, 'an expiry on or before today would lock you out.'],
    [{ expire: '2026-12-18' }, ''],
    [{ groups: ['developers'] }, 'leaving the sudo group could take away your sudo access.'],
    [{ groups: ['developers'], group: 'sudo' }, ''],
    [{ forceChange: true }, 'a forced password change would lock you out of new connections and sudo.'],
  ])('%j', (change, tail) => {
    const got = selfEditRefusal(form(change), alice, data, true, TODAY)
    expect(got).toBe(tail ? 'You are connected as alice: ' + tail : '')
    // another account may be changed so
    expect(selfEditRefusal(form(change), alice, data, false, TODAY)).toBe('')
  })

  it('lets root leave the admin group and keeps an existing no-login shell', () => {
    expect(selfEditRefusal(initialForm(data, user('root')), user('root'), data, true, TODAY)).toBe('')
    expect(selfEditRefusal(initialForm(data, user('gina')), user('gina'), data, true, TODAY)).toBe('')
    expect(isPastDate('2026-12-17', TODAY)).toBe(true)
    expect(isPastDate('', TODAY)).toBe(false)
  })
})

describe('form lists', () => {
  it('orders group chips: chosen, common, people, system; the primary group left out', () => {
    const f = { ...initialForm(data, null), name: 'newbie', groups: ['developers'] }
    const chips = groupChips(data, f, '', true)
    expect(chips[0]).toMatchObject({ name: 'developers', selected: true, dim: false })
    expect(chips.slice(1, 6).map((c) => c.name)).toEqual(['adm', 'audio', 'plugdev', 'sudo', 'systemd-journal'])
    const names = chips.map((c) => c.name)
    expect(names.indexOf('alice')).toBeLessThan(names.indexOf('backup'))
    expect(chips.find((c) => c.name === 'backup').dim).toBe(true)
    expect(groupChips(data, { ...f, group: 'users' }, 'USE', true).map((c) => c.name)).toEqual([])
    expect(groupChips(data, initialForm(data, user('bob')), 'bo', false).map((c) => c.name)).toEqual([])
  })

  it('marks no-login shells and keeps a current shell that is not offered', () => {
    const opts = shellOptions(data, '/usr/bin/zsh')
    expect(opts.find((o) => o.value === '/bin/false').label).toBe('/bin/false (no shell login)')
    expect(opts[opts.length - 1]).toEqual({ value: '/usr/bin/zsh', label: '/usr/bin/zsh' })
    expect(shellOptions(data, '/bin/bash').length).toBe(data.shells.length)
  })

  it('hands the password and key over as files, the password named by the old account name', () => {
    expect(tempTexts({ ...initialForm(data, null), name: 'n', password: 'p ', sshKey: ' ssh-ed25519 AAAA ' }, null))
      .toEqual({ texts: ['n:p \n', ' ssh-ed25519 AAAA \n'], password: 0, key: 1 })
    expect(tempTexts({ ...initialForm(data, user('bob')), name: 'robert', password: 'x', sshKey: 'k' }, user('bob')))
      .toEqual({ texts: ['bob:x\n'], password: 0, key: -1 })
    expect(tempTexts({ ...initialForm(data, null), name: 'n', sshKey: '  ' }, null)).toEqual({ texts: [], password: -1, key: -1 })
  })
})
