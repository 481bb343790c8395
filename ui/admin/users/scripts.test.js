import { describe, expect, it } from 'vitest'
import { readFixture } from './fixtures/read.js'
import { parseAccounts } from './parse.js'
import { accountNamePattern, isAccountName } from './names.js'
import {
  createAccountScript, createGroupScript, deleteGroupScript, deleteUserScript, editAccountScript, endSessionScript,
  homeFactsScript, installAuthorizedKeysCommand, lockScript, membersScript, processesCommand, readKeysCommand,
  setPasswordScript, shellAsUserCommand, unlockScript, writeKeysCommand, writeOwnKeysCommand,
} from './scripts.js'
import { initialForm } from './form.js'

const data = parseAccounts(readFixture('debian12-account-probe-sudo.txt'))
const user = (name) => data.users.find((u) => u.name === name)
const FILE = '/home/qv/.cache/quorvane/f1'
const KEY = '/home/qv/.cache/quorvane/k1'

describe('accountNamePattern', () => {
  it.each([
    ['a', true], ['_svc', true], ['web-1.x_y', true], ['host$', true], ['a'.repeat(32), true], ['a'.repeat(31) + '$', true],
    ['a'.repeat(33), false], ['a'.repeat(32) + '$', false], ['', false], ['1abc', false], ['-x', false], ['Alice', false],
    ['a b', false], ['a$b', false], ['a:b', false], ['a\nb', false],
  ])('%j → %s', (name, ok) => {
    expect(isAccountName(name)).toBe(ok)
    expect(accountNamePattern.test(name)).toBe(ok)
  })
})

describe('account commands', () => {
  it('sets a password from the file, forcing a change when asked', () => {
    expect(setPasswordScript(FILE, 'bob', false)).toBe(`chpasswd < '${FILE}'`)
    expect(setPasswordScript(FILE, 'bob', true)).toBe(`chpasswd < '${FILE}' && chage -d 0 'bob'`)
  })

  it('locks, unlocks, shows processes, opens a shell', () => {
    expect(lockScript('bob')).toBe("usermod -L -e 1 'bob'")
    expect(unlockScript('bob')).toBe("usermod -e '' 'bob' && { usermod -U 'bob' 2>/dev/null || true; }")
    expect(processesCommand('bob')).toBe("ps -u 'bob' -o pid,ppid,%cpu,%mem,etime,cmd --sort=-%cpu 2>&1 || true")
    expect(shellAsUserCommand(user('bob'), false)).toBe("sudo su - 'bob'")
    expect(shellAsUserCommand(user('gina'), true)).toBe("su -s /bin/bash - 'gina'")
  })

  it('deletes with and without the home, checking its owner and link right before', () => {
    expect(deleteUserScript(user('bob'), { home: false, kill: false })).toMatch(/\nuserdel 'bob'$/)
    const full = deleteUserScript(user('bob'), { home: true, kill: true })
    expect(full.split('\n').slice(1)).toEqual([
      "pkill -KILL -u 'bob' 2>/dev/null",
      'sleep 0.5',
      "h='/home/bob'",
      `if [ -L "$h" ]; then fail 'Not deleted: the home directory /home/bob is a symbolic link'; fi`,
      `if [ -e "$h" ] && [ "$(stat -c %u -- "$h")" != "$(id -u 'bob')" ]; then fail 'Not deleted: the home directory /home/bob is not owned by bob'; fi`,
      "userdel -r 'bob'",
    ])
    expect(homeFactsScript('/home/bob')).toContain("h='/home/bob'")
  })

  it('ends a session by pid, or every process on its terminal', () => {
    expect(endSessionScript({ pid: '365', tty: 'pts/2' })).toBe('kill -HUP 365 || exit 1\nsleep 0.3\nif kill -0 365 2>/dev/null; then kill -KILL 365; fi')
    expect(endSessionScript({ pid: '', tty: 'pts/2' })).toBe("pkill -KILL -t 'pts/2'")
  })
})

describe('groups', () => {
  it('creates and deletes groups', () => {
    expect(createGroupScript({ name: ' devs ', gid: '', system: false })).toBe("groupadd 'devs'")
    expect(createGroupScript({ name: 'svc', gid: ' 1500 ', system: true })).toBe("groupadd -r -g 1500 'svc'")
    expect(() => createGroupScript({ name: 'Devs' })).toThrow('Invalid group name')
    expect(() => createGroupScript({ name: 'devs', gid: '12a' })).toThrow('Invalid GID')
    expect(deleteGroupScript('developers')).toBe("groupdel 'developers'")
  })

  it('applies only the members added and removed, with gpasswd, else usermod and deluser', () => {
    const drop = (tool) => `if getent group 'developers' | cut -d: -f4 | tr ',' '\\n' | grep -qxF -- 'bob'; then ${tool}; fi`
    expect(membersScript('developers', ['alice', 'bob'], ['alice', 'carol'], true)).toBe(
      `set -e\ngpasswd -a 'carol' 'developers' >/dev/null\n${drop("gpasswd -d 'bob' 'developers' >/dev/null")}`,
    )
    expect(membersScript('developers', ['alice', 'bob'], ['alice', 'carol'], false)).toBe(
      `set -e\nusermod -a -G 'developers' 'carol'\n${drop("deluser 'bob' 'developers'")}`,
    )
    expect(membersScript('developers', ['alice'], ['alice'], true)).toBe('set -e')
  })
})

describe('authorized keys', () => {
  const EXPECT = '/home/qv/.cache/quorvane/k2'

  it('reads and writes another account\'s file as that account, or as root in a .ssh that root owns', () => {
    const read = readKeysCommand('bob', '/home/bob/', false)
    expect(read).toMatch(/^sh -c '.*' sh '\/home\/bob' 'bob' '.*cat -- "\$f".*'$/s)
    expect(read).toContain('runuser -u "$u" -- sh -c "$3" sh "$h"')
    const write = writeKeysCommand('bob', '/home/bob', [KEY, EXPECT])
    expect(write).toMatch(/^sh -c '.*' sh '\/home\/bob' 'bob' '.*' '\/home\/qv\/.cache\/quorvane\/k2' '.*' < '\/home\/qv\/.cache\/quorvane\/k1'$/s)
    // compared before anything is written
    expect(write.indexOf('cmp -s "$cur" "$4"')).toBeLessThan(write.indexOf('authorized_keys.new'))
    expect(write).not.toMatch(/install|cp /)
    // a new account's first key
    expect(installAuthorizedKeysCommand('bob', '/home/bob', KEY)).toMatch(/^runuser -u 'bob' -- sh -c '.*' sh '\/home\/bob' < '\/home\/qv\/.cache\/quorvane\/k1'$/s)
  })

  it('reads and writes the login user\'s own file without sudo, by a rename after the comparison', () => {
    expect(readKeysCommand('qv', '/home/qv', true)).toBe("if [ -e '/home/qv/.ssh/authorized_keys' ]; then cat -- '/home/qv/.ssh/authorized_keys'; fi")
    const write = writeOwnKeysCommand('/home/qv', [KEY, EXPECT])
    expect(write).toMatch(/^sh -c '.*cmp -s .*' sh '\/home\/qv' '\/home\/qv\/.cache\/quorvane\/k2' '.*mv -f .*' < '\/home\/qv\/.cache\/quorvane\/k1'$/s)
  })
})

describe('createAccountScript', () => {
  const base = { ...initialForm(data, null), name: 'newbie', home: '/home/newbie', shell: '/bin/bash' }

  it('makes a new group with -U, or uses the chosen one with -g', () => {
    expect(createAccountScript(base)).toBe("set -e\nuseradd -m -s '/bin/bash' -d '/home/newbie' -U 'newbie'")
    const full = createAccountScript(
      { ...base, createHome: false, systemAccount: true, gecos: "O'Brien", group: 'users', groups: ['sudo', 'adm'], expire: '2027-01-31', forceChange: true },
      FILE, KEY,
    ).split('\n')
    expect(full.slice(0, 4)).toEqual([
      'set -e',
      "useradd -M -r -s '/bin/bash' -d '/home/newbie' -c 'O'\\''Brien' -g 'users' -G 'sudo,adm' -e '2027-01-31' 'newbie'",
      `chpasswd < '${FILE}'`,
      "chage -d 0 'newbie'",
    ])
    expect(full.slice(4).join('\n')).toBe(installAuthorizedKeysCommand('newbie', '/home/newbie', KEY))
  })
})

describe('editAccountScript', () => {
  const alice = user('alice')
  const form = (changes) => ({ ...initialForm(data, alice), ...changes })

  it('runs nothing when nothing changed', () => {
    expect(editAccountScript(form({}), alice, data)).toBe('')
  })

  it('adds and removes only the groups that changed', () => {
    expect(editAccountScript(form({ groups: ['sudo', 'developers', 'adm'] }), alice, data)).toBe(
      "set -e\nusermod -a -G 'adm' 'alice'",
    )
    expect(editAccountScript(form({ groups: ['adm'] }), alice, data)).toBe(
      "set -e\nusermod -a -G 'adm' 'alice'\n" +
        "if getent group 'developers' | cut -d: -f4 | tr ',' '\\n' | grep -qxF -- 'alice'; then gpasswd -d 'alice' 'developers' >/dev/null; fi\n" +
        "if getent group 'sudo' | cut -d: -f4 | tr ',' '\\n' | grep -qxF -- 'alice'; then gpasswd -d 'alice' 'sudo' >/dev/null; fi",
    )
    // the same groups in another order are no change
    expect(editAccountScript(form({ groups: ['developers', 'sudo'] }), alice, data)).toBe('')
  })

  it('sets the full name keeping the other GECOS fields, then the options in order: shell, group, home, expiry', () => {
    const s = editAccountScript(
      form({ gecos: 'Alice B', shell: '/bin/sh', group: 'users', groups: ['sudo'], home: '/home/alice2', moveHome: true, expire: '2027-02-01' }),
      alice, data, FILE,
    )
    expect(s).toBe(
      "set -e\ngecos=$(getent passwd 'alice' | cut -d: -f5)\n" +
        "case $gecos in *,*) gecos='Alice B',${gecos#*,} ;; *) gecos='Alice B' ;; esac\nusermod -c \"$gecos\" 'alice'\n" +
        "usermod -s '/bin/sh' -g 'users' -d '/home/alice2' -m -e '2027-02-01' 'alice'\n" +
        "if getent group 'developers' | cut -d: -f4 | tr ',' '\\n' | grep -qxF -- 'alice'; then gpasswd -d 'alice' 'developers' >/dev/null; fi\n" +
        `chpasswd < '${FILE}'`,
    )
    expect(editAccountScript(form({ home: '/srv/a', moveHome: false }), alice, data)).toBe("set -e\nusermod -d '/srv/a' 'alice'")
  })

  it('clears an emptied expiry with an empty -e', () => {
    const gina = user('gina')
    expect(editAccountScript({ ...initialForm(data, gina), expire: '' }, gina, data)).toBe("set -e\nusermod -e '' 'gina'")
    expect(editAccountScript({ ...initialForm(data, gina) }, gina, data)).toBe('')
  })

  it('renames last, with the group named like the account unless told not to or taken', () => {
    expect(editAccountScript(form({ name: 'alicia', forceChange: true }), alice, data)).toBe(
      "set -e\nchage -d 0 'alice'\nusermod -l 'alicia' 'alice'\ngroupmod -n 'alicia' 'alice'",
    )
    expect(editAccountScript(form({ name: 'alicia', renameGroup: false }), alice, data)).toBe("set -e\nusermod -l 'alicia' 'alice'")
    // a group called like the new name exists
    expect(editAccountScript(form({ name: 'developers' }), alice, data)).toBe("set -e\nusermod -l 'developers' 'alice'")
    // the primary group is not named like the account
    const henry = user('henry')
    expect(editAccountScript({ ...initialForm(data, henry), name: 'hank' }, henry, data)).toBe("set -e\nusermod -l 'hank' 'henry'")
  })
})

describe('hostile values are refused before any script exists', () => {
  const base = { ...initialForm(data, null), name: 'newbie', home: '/home/newbie', shell: '/bin/bash' }
  it.each([
    ['name with a quote', () => createAccountScript({ ...base, name: "x'; rm -rf /" })],
    ['name of 33 characters', () => createAccountScript({ ...base, name: 'a'.repeat(33) })],
    ['relative home', () => createAccountScript({ ...base, home: 'home/x' })],
    ['home with a line break', () => createAccountScript({ ...base, home: '/home/x\nid' })],
    ['home with a colon', () => createAccountScript({ ...base, home: '/home/x:y' })],
    ['comment with a colon', () => createAccountScript({ ...base, gecos: 'a:b' })],
    ['shell with a space', () => createAccountScript({ ...base, shell: '/bin/sh -c id' })],
    ['group like an option', () => createAccountScript({ ...base, groups: ['-o'] })],
    ['bad date', () => createAccountScript({ ...base, expire: 'tomorrow' })],
    ['user like an option', () => lockScript('-p')],
    ['user with a line break', () => setPasswordScript(FILE, 'a\nb', false)],
    ['relative temp file', () => setPasswordScript('f1', 'bob', false)],
    ['pid with a command', () => endSessionScript({ pid: '1; reboot' })],
    ['pid 0', () => endSessionScript({ pid: '0' })],
    ['terminal like an option', () => endSessionScript({ tty: '-u root' })],
    ['member with a comma', () => membersScript('developers', [], ['a,b'], true)],
    ['key home relative', () => installAuthorizedKeysCommand('bob', 'home/bob', KEY)],
    ['new name bad on rename', () => editAccountScript({ ...initialForm(data, user('bob')), name: 'Bob' }, user('bob'), data)],
  ])('%s', (_, build) => {
    expect(build).toThrow(/^Invalid/)
  })
})
