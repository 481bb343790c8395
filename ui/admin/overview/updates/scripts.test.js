import { spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { describe, expect, it } from 'vitest'
import { adminScript } from '../../common/script.js'
import { fixture } from '../../common/fixture.js'
import {
  autoUpdatesScript, dnfAutomaticConfLines, listUpdatesCommand, parseUpdates, supportsSecurityOnly, upgradeCommand,
} from './scripts.js'

const tmp = (prefix) => fs.mkdtempSync(path.join(os.tmpdir(), prefix))

describe('parseUpdates', () => {
  it('reads apt list --upgradable from a server, marking the security suite', () => {
    expect(parseUpdates('apt', fixture(import.meta.url, 'debian12-apt-upgradable.txt'))).toEqual([
      { name: 'qv-app', repo: 'qvtest', from: '1.0', to: '2.0', security: false },
      { name: 'qv-kern', repo: 'bookworm-security', from: '1.0', to: '2.0', security: true },
    ])
  })

  // The forms of the other managers, line by line (no server of those families runs here).
  it.each([
    ['dnf', 'Last metadata expiration check: 0:01:02 ago.', []],
    ['dnf', 'Obsoleting Packages', []],
    ['dnf', 'bash.x86_64   5.2.26-3.fc40   updates', [{ name: 'bash', repo: 'updates', from: '', to: '5.2.26-3.fc40', security: false }]],
    ['yum', 'kernel-core.x86_64 5.14.0-427 baseos extra', []],
    ['zypper', 'v  | Main Update | libssl3 | 3.1.4-1 | 3.1.4-2 | x86_64', [{ name: 'libssl3', repo: 'Main Update', from: '3.1.4-1', to: '3.1.4-2', security: false }]],
    ['zypper', 'S  | Repository  | Name', []],
    ['pacman', 'openssl 3.3.1-1 -> 3.3.2-1', [{ name: 'openssl', repo: '', from: '3.3.1-1', to: '3.3.2-1', security: false }]],
    ['apk', 'busybox-1.36.1-r29 x86_64 {busybox} (GPL-2.0-only) [upgradable from: busybox-1.36.1-r28]',
      [{ name: 'busybox-1.36.1-r29', repo: '', from: 'busybox-1.36.1-r28', to: 'busybox-1.36.1-r29', security: false }]],
  ])('%s: %s', (pkg, line, want) => {
    expect(parseUpdates(pkg, `\n${line}\n`)).toEqual(want)
  })
})

describe('builders', () => {
  it.each([
    ['apt', false, "DEBIAN_FRONTEND=noninteractive; apt-get update && apt-get -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold upgrade --with-new-pkgs"],
    ['apt', true, 'apt-get update && unattended-upgrade -v'],
    ['dnf', true, 'dnf -y upgrade --refresh --security'],
    ['yum', true, 'yum -y update --security'],
    ['zypper', true, 'zypper -n refresh && zypper -n patch --category security'],
    ['apk', false, 'apk update && apk upgrade'],
    ['pacman', false, 'pacman -Syu --noconfirm'],
    [null, false, "echo 'No supported package manager' >&2; exit 1"],
  ])('upgrade %s security=%s', (pkg, sec, want) => {
    expect(upgradeCommand(pkg, sec)).toContain(want)
  })

  it('refuses unknown managers and security-only where it is not offered', () => {
    expect(() => upgradeCommand('brew', false)).toThrow('Unknown package manager')
    expect(() => listUpdatesCommand('x; reboot', false)).toThrow('Unknown package manager')
    expect(() => autoUpdatesScript('apt', 'yes')).toThrow('Invalid choice')
    expect(() => upgradeCommand('apk', true)).toThrow('not offered')
  })

  it.each([
    ['apt', ['unattended-upgrade'], true], ['apt', [], false], ['dnf', [], true], ['yum', [], true],
    ['zypper', [], true], ['apk', [], false], ['pacman', [], false], [null, [], false],
  ])('security only on %s with %j: %s', (pkg, tools, want) => {
    expect(supportsSecurityOnly(pkg, new Set(tools))).toBe(want)
  })

  it('refreshes the index only when asked', () => {
    expect(listUpdatesCommand('apt', true)).toMatch(/^apt-get update -qq/)
    expect(listUpdatesCommand('apt', false)).toBe('apt list --upgradable 2>/dev/null | tail -n +2')
    expect(listUpdatesCommand('dnf', true)).toContain('dnf -q --refresh check-update')
    expect(listUpdatesCommand(null, false)).toBe("echo 'No supported package manager' >&2; exit 1")
    expect(autoUpdatesScript('zypper', true)).toContain('Automatic updates are only supported on apt and dnf systems')
  })
})

describe('listings accept only their documented exit codes', () => {
  const run = (pkg, tool, code) => {
    const dir = tmp('qv-pm-')
    fs.writeFileSync(path.join(dir, tool), `#!/bin/sh\necho "pkg.noarch 1 repo"\necho "repo down" >&2\nexit ${code}\n`, { mode: 0o755 })
    return spawnSync('dash', ['-c', listUpdatesCommand(pkg, false)], {
      encoding: 'utf8', env: { ...process.env, PATH: `${dir}:${process.env.PATH}` },
    })
  }
  it.each([
    ['dnf', 'dnf', 0, 0], ['dnf', 'dnf', 100, 0], ['dnf', 'dnf', 1, 1], ['yum', 'yum', 100, 0], ['yum', 'yum', 200, 200],
    ['zypper', 'zypper', 0, 0], ['zypper', 'zypper', 103, 0], ['zypper', 'zypper', 4, 4],
    ['pacman', 'checkupdates', 2, 0], ['pacman', 'checkupdates', 1, 1],
  ])('%s exiting %s → %s', (pkg, tool, code, want) => {
    const r = run(pkg, tool, code)
    expect(r.status).toBe(want)
    expect(r.stdout).toBe('pkg.noarch 1 repo\n')
    expect(r.stderr).toBe(want ? 'repo down\n' : '')
  })
})

describe('dnf automatic.conf edit', () => {
  const edit = (text) => {
    const file = path.join(tmp('qv-dnf-'), 'automatic.conf')
    if (text !== null) fs.writeFileSync(file, text)
    const r = spawnSync('dash', ['-c', adminScript(dnfAutomaticConfLines(file))], { encoding: 'utf8' })
    expect(r.status).toBe(0)
    return fs.readFileSync(file, 'utf8')
  }
  it.each([
    ['missing file', null, '\n[commands]\napply_updates = yes\nupgrade_type = security\n'],
    ['keys set elsewhere', '[commands]\nupgrade_type = default\n  apply_updates=no\n[emitters]\nemit_via = stdio\n',
      '[commands]\nupgrade_type = security\napply_updates = yes\n[emitters]\nemit_via = stdio\n'],
    ['no section, no final newline', '[emitters]\nemit_via = stdio', '[emitters]\nemit_via = stdio\n\n[commands]\napply_updates = yes\nupgrade_type = security\n'],
  ])('%s', (_, before, after) => {
    expect(edit(before)).toBe(after)
  })
})
