import { describe, expect, it } from 'vitest'
import {
  catCmd, checkUser, cronFlavour, crontabCmd, readCrontabCmd, removeCrontabScript, runNowScript, runNowTitle, writeCrontabScript,
} from './scripts.js'

const files = ['/home/a/.cache/quorvane/n', '/home/a/.cache/quorvane/e', '/home/a/.cache/quorvane/c']

describe('crontab commands', () => {
  it('run plain for the login user and with -u and the quoted name for another', () => {
    expect(crontabCmd(null)).toBe('crontab')
    expect(readCrontabCmd(null)).toBe('crontab -l')
    expect(readCrontabCmd('alice')).toBe("crontab -u 'alice' -l")
    expect(readCrontabCmd('svc$')).toBe("crontab -u 'svc$' -l")
  })

  it.each([['-r'], ['a b'], ["x';reboot;'"], ['$(id)'], ['a\nb'], [''], ['../etc']])('refuses the user name %j', (name) => {
    expect(() => checkUser(name)).toThrow(/Invalid user name/)
    expect(() => readCrontabCmd(name)).toThrow(/Invalid user name/)
  })

  it('writes only when the crontab still reads as the text last read, for self and another', () => {
    const self = writeCrontabScript(null, files)
    expect(self).toContain("if err=$(crontab -l 2>&1 >'/home/a/.cache/quorvane/c'); then :")
    expect(self).toContain("cmp -s '/home/a/.cache/quorvane/c' '/home/a/.cache/quorvane/e' || fail 'The crontab was changed")
    expect(self.split('\n').at(-1)).toBe("crontab '/home/a/.cache/quorvane/n'")
    const other = writeCrontabScript('bob', files)
    expect(other).toContain("crontab -u 'bob' -l 2>&1 >")
    expect(other.split('\n').at(-1)).toBe("crontab -u 'bob' '/home/a/.cache/quorvane/n'")
    expect(other.indexOf('cmp -s')).toBeLessThan(other.lastIndexOf("crontab -u 'bob' '"))
    expect(removeCrontabScript('bob', files.slice(1))).toContain("crontab -u 'bob' -r")
    expect(() => writeCrontabScript(null, ['relative', files[1], files[2]])).toThrow(/Invalid path/)
  })
})

describe('run now', () => {
  it('runs in the home: plainly for self, as the account with runuser or sudo -H for another', () => {
    expect(runNowScript(null, 'ls -la')).toBe('cd ~ && ls -la')
    expect(runNowScript('bob', "echo 'hi' > x").split('\n')).toEqual([
      'if command -v runuser >/dev/null 2>&1; then',
      "runuser -l 'bob' -s /bin/sh -c 'echo '\\''hi'\\'' > x'",
      'else',
      "sudo -H -u 'bob' /bin/sh -c 'cd ~ && echo '\\''hi'\\'' > x'",
      'fi',
    ])
    expect(() => runNowScript("bob'", 'x')).toThrow(/Invalid user name/)
  })

  it('titles the job by its label, else the first 40 characters', () => {
    expect(runNowTitle('Backup', 'x')).toBe('Cron: Backup')
    expect(runNowTitle('', 'a'.repeat(50))).toBe('Cron: ' + 'a'.repeat(40))
  })
})

describe('packages and files', () => {
  it.each([
    ['apt', 'cron', 'cron'], ['dnf', 'cronie', 'crond'], ['yum', 'cronie', 'crond'], ['pacman', 'cronie', 'crond'],
    ['apk', 'dcron', 'cron'], [null, 'cron', 'cron'],
  ])('%s installs %s and starts %s', (pkg, name, service) => {
    expect(cronFlavour(pkg)).toEqual({ package: name, service })
  })

  it('quotes a file to view and refuses odd paths', () => {
    expect(catCmd("/etc/cron.d/it's")).toBe("cat -- '/etc/cron.d/it'\\''s'")
    expect(() => catCmd('etc/crontab')).toThrow()
    expect(() => catCmd('/etc/a\nb')).toThrow()
  })
})
