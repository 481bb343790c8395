// The Users page's scripts on a real Debian 12 server through the core: accounts, passwords,
// groups, members, sessions and authorized_keys, the guards against links planted by an account,
// against userdel -r of other people's files, and against the connected account shutting itself out.
import { spawn, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { scratchAvailable, startServer } from '../../../tests/admin/scratch.js'
import {
  deleteUser, groupDeleteRefusal, homeRemovalCheck, loadAccounts, loadKeys, loadSessions, saveAccount, saveKeys, saveMembers,
  setPassword,
} from './actions.js'
import { initialForm } from './form.js'
import { addKeyLines, removeKeyLines } from './keys.js'
import { parseAccounts } from './parse.js'
import { accountProbe, deleteUserScript, endSessionScript, lockScript, unlockScript } from './scripts.js'

const wait = (ms) => new Promise((r) => setTimeout(r, ms))

describe.skipIf(!scratchAvailable())('Users page scripts on a scratch server', () => {
  let server, admin, tmp, keyA, keyB, data

  const pub = (k) => fs.readFileSync(k + '.pub', 'utf8').trim()
  const user = (name) => data.users.find((u) => u.name === name)
  const reload = async () => {
    data = (await loadAccounts(admin)).data
    return data
  }
  const sshArgs = (extra) => ['-o', `UserKnownHostsFile=${server.knownHosts}`, '-o', 'StrictHostKeyChecking=yes',
    '-o', 'ConnectTimeout=10', '-p', String(server.port), ...extra]
  // A fresh OpenSSH login with only this key.
  const keyLogin = (name, key) =>
    spawnSync('ssh', sshArgs(['-i', key, '-o', 'IdentitiesOnly=yes', '-o', 'BatchMode=yes', '-o', 'PasswordAuthentication=no',
      `${name}@${server.host}`, 'id -un']), { encoding: 'utf8' })
  // A fresh OpenSSH login with only this password, handed over by an askpass program.
  const passwordLogin = (name, password) => {
    const askpass = path.join(tmp, 'askpass')
    fs.writeFileSync(path.join(tmp, 'pw'), password)
    fs.writeFileSync(askpass, `#!/bin/sh\ncat ${path.join(tmp, 'pw')}\n`, { mode: 0o700 })
    return spawnSync('ssh', sshArgs(['-o', 'PubkeyAuthentication=no', '-o', 'PreferredAuthentications=password',
      '-o', 'NumberOfPasswordPrompts=1', `${name}@${server.host}`, 'id -un']), {
      encoding: 'utf8', env: { ...process.env, SSH_ASKPASS: askpass, SSH_ASKPASS_REQUIRE: 'force', DISPLAY: ':0' },
    })
  }
  const shadow = (name) => server.sh(`getent shadow ${name}`).trim().split(':')
  // A login leaves the account's systemd user manager behind for a while, and usermod -l
  // refuses an account that runs processes.
  const loggedOut = (name) => server.sh(`loginctl terminate-user ${name} 2>/dev/null
    for i in $(seq 50); do pgrep -u ${name} >/dev/null || exit 0; sleep 0.2; done; exit 1`)

  beforeAll(async () => {
    tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-users-'))
    keyA = path.join(tmp, 'a')
    keyB = path.join(tmp, 'b')
    for (const k of [keyA, keyB]) spawnSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', path.basename(k) + '@test', '-f', k])
    server = await startServer('users')
    admin = await server.session('qvadmin')
    await reload()
  })
  afterAll(async () => {
    await server?.stop()
    if (tmp) fs.rmSync(tmp, { recursive: true, force: true })
  })

  it('reads the accounts with sudo, and without it no password states', async () => {
    expect(user('qvadmin')).toMatchObject({ groups: ['sudo'], pw: 'P', system: false })
    expect(data.shadow).toBe(true)
    expect(data.tools.has('gpasswd')).toBe(true)
    const plain = parseAccounts(await admin.run(accountProbe))
    expect(plain.shadow).toBe(false)
    expect(plain.users.find((u) => u.name === 'qvadmin').pw).toBe('?')
  })

  it('creates an account with a password that never shows on a command line', async () => {
    const password = 'Pw with spaces & $(quotes)\' '
    // every command line on the server, sampled while the account is made
    const sampler = spawn('ssh', ['-i', server.key, ...sshArgs(['-o', 'BatchMode=yes', `root@${server.host}`,
      'end=$(($(date +%s) + 20)); while [ $(date +%s) -lt $end ]; do ps -eo args; done'])], { stdio: ['ignore', 'pipe', 'ignore'] })
    let seen = ''
    sampler.stdout.on('data', (d) => { seen += d })
    await wait(1000)
    const f = { ...initialForm(data, null), name: 'pwuser', home: '/home/pwuser', gecos: 'Pass Word', password, forceChange: false }
    expect(await saveAccount(admin, data, null, f)).toBe('pwuser')
    await wait(500)
    sampler.kill()
    await new Promise((r) => sampler.on('close', r))
    expect(seen).toContain('useradd')
    expect(seen).not.toContain('Pw with spaces')
    expect(server.sh('getent passwd pwuser')).toMatch(/^pwuser:x:\d+:\d+:Pass Word:\/home\/pwuser:\/bin\/bash$/m)
    expect(server.sh('stat -c %U /home/pwuser')).toBe('pwuser\n')
    expect(passwordLogin('pwuser', password).stdout).toBe('pwuser\n')
    expect(passwordLogin('pwuser', 'wrong').status).not.toBe(0)
    expect(await server.alive(admin)).toBe(true)
  })

  it('creates a key-only account whose key logs in, as a member of chosen groups', async () => {
    await reload()
    const f = { ...initialForm(data, null), name: 'keyuser', home: '/home/keyuser', sshKey: pub(keyA), groups: ['users', 'adm'] }
    await saveAccount(admin, data, null, f)
    expect(keyLogin('keyuser', keyA).stdout).toBe('keyuser\n')
    expect(server.sh('stat -c %a:%U /home/keyuser/.ssh /home/keyuser/.ssh/authorized_keys')).toBe('700:keyuser\n600:keyuser\n')
    expect(server.sh('id -Gn keyuser').trim().split(' ').sort()).toEqual(['adm', 'keyuser', 'users'])
    await reload()
    expect(user('keyuser').pw).toBe('X')
  })

  it('edits an account and renames it with its group', async () => {
    await reload()
    const u = user('keyuser')
    await saveAccount(admin, data, u, { ...initialForm(data, u), gecos: 'Key User', shell: '/bin/sh', groups: ['users'], expire: '2099-01-31' })
    expect(server.sh('getent passwd keyuser')).toContain(':Key User:/home/keyuser:/bin/sh')
    expect(server.sh('id -Gn keyuser').trim().split(' ').sort()).toEqual(['keyuser', 'users'])
    expect(shadow('keyuser')[7]).toBe(String(Date.UTC(2099, 0, 31) / 86400000))
    await reload()
    const k = user('keyuser')
    expect(k.expire).not.toBeNull()
    // nothing changed: nothing runs
    await saveAccount(admin, data, k, initialForm(data, k))
    loggedOut('keyuser')
    await saveAccount(admin, data, k, { ...initialForm(data, k), name: 'keyfolk', expire: '' })
    expect(server.ssh('getent passwd keyuser').code).toBe(2)
    expect(server.sh('getent passwd keyfolk')).toContain(':Key User:/home/keyuser:/bin/sh')
    expect(server.sh('id -gn keyfolk')).toBe('keyfolk\n')
    expect(shadow('keyfolk')[7]).toBe('')
    expect(keyLogin('keyfolk', keyA).stdout).toBe('keyfolk\n')
    expect(await server.alive(admin)).toBe(true)
  })

  it('sets members with gpasswd, and with usermod and deluser without it', async () => {
    server.sh('groupadd devs')
    await reload()
    await saveMembers(admin, data, 'devs', [], ['pwuser', 'keyfolk'])
    expect(server.sh('getent group devs')).toMatch(/^devs:x:\d+:pwuser,keyfolk$/m)
    await reload()
    await saveMembers(admin, { ...data, tools: new Set([...data.tools].filter((t) => t !== 'gpasswd')) }, 'devs', ['pwuser', 'keyfolk'], ['keyfolk', 'qvadmin'])
    expect(server.sh('getent group devs')).toMatch(/^devs:x:\d+:keyfolk,qvadmin$/m)
  })

  it('locks, unlocks and sets a password with a forced change', async () => {
    await admin.sudo(lockScript('pwuser'))
    expect(shadow('pwuser')[1]).toMatch(/^!\$/)
    expect(shadow('pwuser')[7]).toBe('1')
    await reload()
    expect(user('pwuser').pw).toBe('L')
    await admin.sudo(unlockScript('pwuser'))
    expect(shadow('pwuser')[1]).toMatch(/^\$/)
    expect(shadow('pwuser')[7]).toBe('')
    // an account without a password: the expiry is cleared all the same
    await admin.sudo(lockScript('keyfolk'))
    await admin.sudo(unlockScript('keyfolk'))
    expect(shadow('keyfolk')[7]).toBe('')
    expect(keyLogin('keyfolk', keyA).stdout).toBe('keyfolk\n')

    await reload()
    await setPassword(admin, user('pwuser'), 'New pass  ', true)
    expect(shadow('pwuser')[2]).toBe('0')
    expect(passwordLogin('pwuser', 'New pass  ').stderr).toMatch(/change your password/i)
    await expect(setPassword(admin, user('pwuser'), 'a\nb', false)).rejects.toThrow('Password cannot contain line breaks')
    expect(await server.alive(admin)).toBe(true)
  })

  it('refuses changes that would lock the connected account out, and leaves it untouched', async () => {
    await reload()
    const me = user('qvadmin')
    const before = server.sh('getent passwd qvadmin; getent shadow qvadmin | cut -d: -f3-; id -Gn qvadmin')
    const today = new Date().toISOString().slice(0, 10)
    for (const [change, message] of [
      [{ shell: '/usr/sbin/nologin' }, 'a shell without login would lock you out.'],
      [{ expire: today }, 'an expiry on or before today would lock you out.'],
      [{ groups: [] }, 'leaving the sudo group could take away your sudo access.'],
      [{ forceChange: true }, 'a forced password change would lock you out'],
    ]) {
      await expect(saveAccount(admin, data, me, { ...initialForm(data, me), ...change })).rejects.toThrow(message)
    }
    await expect(saveMembers(admin, data, 'sudo', ['qvadmin'], [])).rejects.toThrow('leaving the sudo group')
    await expect(setPassword(admin, me, 'x', true)).rejects.toThrow('a forced password change would lock you out')
    await expect(deleteUser(admin, me, {})).rejects.toThrow()
    expect(groupDeleteRefusal(admin, data, data.groups.find((g) => g.name === 'sudo'))).toMatch('deleting the sudo group')
    expect(server.sh('getent passwd qvadmin; getent shadow qvadmin | cut -d: -f3-; id -Gn qvadmin')).toBe(before)
    // the same changes for another account go through
    const other = user('pwuser')
    await saveAccount(admin, data, other, { ...initialForm(data, other), shell: '/usr/sbin/nologin', expire: today })
    expect(server.sh('getent passwd pwuser')).toMatch(/:\/usr\/sbin\/nologin$/m)
    expect(await server.alive(admin)).toBe(true)
  })

  it('edits the login user\'s own keys by a rename, and a fresh login works after each change', async () => {
    await reload()
    const me = user('qvadmin')
    const inode = server.sh('stat -c %i /home/qvadmin/.ssh/authorized_keys')
    let { lines, keys } = await loadKeys(admin, me)
    expect(keys.length).toBe(1)
    const added = addKeyLines(lines, keys, pub(keyB))
    await saveKeys(admin, me, added.lines)
    expect(server.sh('stat -c %i /home/qvadmin/.ssh/authorized_keys')).not.toBe(inode)
    expect(server.sh('stat -c %a /home/qvadmin/.ssh/authorized_keys; ls -a /home/qvadmin/.ssh')).toBe('600\n.\n..\nauthorized_keys\n')
    expect(keyLogin('qvadmin', keyB).stdout).toBe('qvadmin\n')
    expect(keyLogin('qvadmin', server.key).stdout).toBe('qvadmin\n')
    ;({ lines, keys } = await loadKeys(admin, me))
    expect(keys.map((k) => k.comment)).toContain('b@test')
    await saveKeys(admin, me, removeKeyLines(lines, keys.find((k) => k.comment === 'b@test')))
    expect(keyLogin('qvadmin', keyB).status).not.toBe(0)
    expect(keyLogin('qvadmin', server.key).stdout).toBe('qvadmin\n')

    // a full file system: the write fails and the old keys stay whole
    const old = server.sh('cat /home/qvadmin/.ssh/authorized_keys')
    server.sh('mount -t tmpfs -o size=12k tmpfs /home/qvadmin/.ssh && cp -p /root/.ssh/authorized_keys /home/qvadmin/.ssh/ && chown -R qvadmin: /home/qvadmin/.ssh && chmod 700 /home/qvadmin/.ssh')
    try {
      const big = [...lines, ...Array.from({ length: 400 }, (_, i) => '# filler line ' + i + ' '.padEnd(60, 'x'))]
      await expect(saveKeys(admin, me, big)).rejects.toThrow()
      expect(server.sh('cat /home/qvadmin/.ssh/authorized_keys')).toBe(old)
      expect(server.sh('ls -a /home/qvadmin/.ssh')).toBe('.\n..\nauthorized_keys\n')
      expect(keyLogin('qvadmin', server.key).stdout).toBe('qvadmin\n')
    } finally {
      server.sh('umount /home/qvadmin/.ssh')
    }
    expect(await server.alive(admin)).toBe(true)
  })

  it('adds and removes another account\'s keys as that account', async () => {
    await reload()
    const u = user('pwuser')
    server.sh('usermod -s /bin/bash -e "" pwuser && chage -d "$(date +%F)" pwuser')
    let { lines, keys } = await loadKeys(admin, u)
    expect(lines).toEqual([])
    await saveKeys(admin, u, addKeyLines(['# team keys'], keys, pub(keyA) + '\n' + pub(keyB)).lines)
    expect(server.sh('stat -c %a:%U /home/pwuser/.ssh /home/pwuser/.ssh/authorized_keys')).toBe('700:pwuser\n600:pwuser\n')
    expect(keyLogin('pwuser', keyB).stdout).toBe('pwuser\n')
    ;({ lines, keys } = await loadKeys(admin, u))
    expect(keys.length).toBe(2)
    await saveKeys(admin, u, removeKeyLines(lines, keys[1]))
    expect(server.sh('cat /home/pwuser/.ssh/authorized_keys')).toBe('# team keys\n' + pub(keyA) + '\n')
    expect(keyLogin('pwuser', keyB).status).not.toBe(0)
  })

  it('refuses an account\'s planted links and foreign .ssh, leaving the targets untouched', async () => {
    server.sh(`useradd -m -s /bin/bash evil
      install -d -m 700 -o root -g root /srv/rootdir
      echo root-only > /srv/rootdir/secret; chmod 600 /srv/rootdir/secret
      useradd -m -s /usr/sbin/nologin evil2
      useradd -m -s /bin/bash evil3; install -d -m 755 -o root -g root /home/evil3/.ssh`)
    server.sh('ln -s /srv/rootdir /home/evil/.ssh')
    server.sh('install -d -m 700 -o evil2 -g evil2 /home/evil2/.ssh && ln -s /etc/shadow /home/evil2/.ssh/authorized_keys')
    const facts = () => server.sh('stat -c %a:%U:%i /srv/rootdir /etc/shadow /home/evil3/.ssh; ls -a /srv/rootdir /home/evil3/.ssh; md5sum /etc/shadow')
    const before = facts()
    await reload()
    for (const [name, message] of [
      ['evil', /Refusing to use \/home\/evil\/.ssh: it is a symbolic link/],
      ['evil2', /Refusing to use \/home\/evil2\/.ssh\/authorized_keys: it is a symbolic link/],
      ['evil3', /Refusing to use \/home\/evil3\/.ssh: it is not a directory owned by evil3/],
    ]) {
      await expect(loadKeys(admin, user(name))).rejects.toThrow(message)
      await expect(saveKeys(admin, user(name), [pub(keyA)])).rejects.toThrow(message)
    }
    expect(facts()).toBe(before)
    // a new account's key goes the same way
    const rootdir = () => server.sh('stat -c %a:%U:%i /srv/rootdir; ls -a /srv/rootdir; cat /srv/rootdir/secret')
    const inside = rootdir()
    await expect(saveAccount(admin, data, null, { ...initialForm(data, null), name: 'evil4', home: '/srv/rootdir', createHome: false, sshKey: pub(keyA) }))
      .rejects.toThrow(/Refusing to use \/srv\/rootdir\/.ssh: it is not a directory owned by evil4|Permission denied/)
    expect(rootdir()).toBe(inside)
    expect(await server.alive(admin)).toBe(true)
  })

  it('offers home removal only for a home the user owns alone, and checks again before userdel -r', async () => {
    server.sh(`mkdir -p /var/www/site && echo page > /var/www/site/index.html
      useradd -M -d /var/www -s /bin/bash webby && chown webby: /var/www
      useradd -m -d /srv/team -s /bin/bash lead && useradd -m -d /srv/team/member -s /bin/bash member
      useradd -m -s /bin/bash gone && useradd -m -s /bin/bash keep && useradd -m -s /bin/bash swapped`)
    await reload()
    expect(await homeRemovalCheck(admin, data, user('webby'))).toBe('it is a system path')
    expect(await homeRemovalCheck(admin, data, user('lead'))).toBe('it holds the home of member')
    expect(await homeRemovalCheck(admin, data, user('gone'))).toBeNull()
    server.sh('chown root: /home/keep')
    expect(await homeRemovalCheck(admin, data, user('keep'))).toBe('it is not owned by keep')
    server.sh('mv /home/keep /home/keep.real && ln -s /home/keep.real /home/keep')
    expect(await homeRemovalCheck(admin, data, user('keep'))).toBe('it is a symbolic link')

    // offered, then the home changes hands before the delete: nothing is removed
    expect(await homeRemovalCheck(admin, data, user('swapped'))).toBeNull()
    server.sh('chown root: /home/swapped')
    await expect(deleteUser(admin, user('swapped'), { home: true, kill: true })).rejects.toThrow('Not deleted: the home directory /home/swapped is not owned by swapped')
    expect(server.sh('getent passwd swapped; ls -d /home/swapped')).toContain('/home/swapped\n')
    await expect(admin.sudo(deleteUserScript(user('keep'), { home: true }))).rejects.toThrow('is a symbolic link')
    expect(server.sh('getent passwd keep; ls /home/keep.real')).toContain('keep:')

    await deleteUser(admin, user('gone'), { home: true, kill: true })
    expect(server.ssh('getent passwd gone').code).toBe(2)
    expect(server.ssh('test -e /home/gone').code).toBe(1)
    await deleteUser(admin, user('webby'), { home: false, kill: true })
    expect(server.ssh('getent passwd webby').code).toBe(2)
    expect(server.sh('cat /var/www/site/index.html')).toBe('page\n')
    expect(await server.alive(admin)).toBe(true)
  })

  it('lists a terminal login and ends it', async () => {
    const login = spawn('ssh', ['-i', server.key, ...sshArgs(['-tt', '-o', 'BatchMode=yes', `root@${server.host}`])], { stdio: ['pipe', 'ignore', 'ignore'] })
    const ended = new Promise((r) => login.on('close', r))
    let mine
    for (let i = 0; i < 50 && !mine; i++) {
      await wait(200)
      mine = (await loadSessions(admin)).find((s) => s.user === 'root')
    }
    // another connection from this machine's address: not the page's own
    expect(mine).toMatchObject({ user: 'root', tty: expect.stringMatching(/^pts\//), from: expect.stringMatching(/^10\.213\./), own: false })
    expect(mine.pid).toMatch(/^\d+$/)
    await admin.sudo(endSessionScript(mine))
    await Promise.race([ended, wait(10000)])
    expect(login.exitCode !== null || login.signalCode !== null).toBe(true)
    expect((await loadSessions(admin)).find((s) => s.tty === mine.tty)).toBeUndefined()
    expect(await server.alive(admin)).toBe(true)
  })
})
