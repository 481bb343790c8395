import { describe, it, expect } from 'vitest'
import { fixture as readFixture } from '../common/fixture.js'
import {
  parseVitals, cpuUsage, percent, usageLevel, parseSections, parseStatus, lastOutputLine, quickActionRows,
} from './parse.js'

const fixture = (name) => readFixture(import.meta.url, name)

describe('parseVitals', () => {
  it('reads every section of a Debian 12 reading', () => {
    const v = parseVitals(fixture('debian12-vitals-1.txt'))
    expect(v).toEqual({
      uptime: 1814.96,
      load: [84.63, 76.52, 53.27],
      cores: 8,
      cpuModel: 'AMD EPYC',
      kernel: '6.18.44-fc-v2771',
      memTotal: 24682080 * 1024,
      memAvail: expect.any(Number),
      swapTotal: 0,
      swapFree: 0,
      disks: [{ fs: '/dev/vda', size: 270553174016, used: expect.any(Number), avail: expect.any(Number), mount: '/run/host/os-release' }],
      ips: ['10.213.5.2'],
      procs: expect.any(Number),
      users: 0,
      counters: [1033818, 1, 271437, 125689, 718, 0, 1057, 0, 0, 0],
    })
  })

  it('keeps a mount point with spaces whole and drops entries of size 0', () => {
    expect(parseVitals(fixture('debian12-vitals-spaced-mount.txt')).disks.map((d) => d.mount)).toEqual(['/srv/my disk'])
    const disks = parseVitals(fixture('debian12-vitals-zero-size-edited.txt')).disks
    expect(disks.map((d) => [d.fs, d.mount])).toEqual([['/dev/vda', '/srv/my disk']])
  })

  it('has no processor name without a "model name" line and still samples the counters', () => {
    const v = parseVitals(fixture('debian12-vitals-no-model-edited.txt'))
    expect(v.cpuModel).toBe('')
    expect(v.cores).toBe(8)
    expect(v.counters).toHaveLength(10)
  })

  it('falls back to defaults when sections are missing', () => {
    const v = parseVitals('==UP\n==CPU\n==LOAD\n')
    expect(v).toMatchObject({ uptime: 0, load: [0, 0, 0], cores: 1, cpuModel: '', kernel: '', memTotal: 0, disks: [], ips: [], procs: 0, users: 0, counters: [] })
  })
})

describe('cpuUsage', () => {
  const first = parseVitals(fixture('debian12-vitals-1.txt')).counters
  const second = parseVitals(fixture('debian12-vitals-2.txt')).counters

  it('is the busy share between two samples', () => {
    // this server's idle and iowait counters did not move between the two captures
    expect(cpuUsage(first, second)).toBe(100)
    const idler = [...second]
    idler[3] += 3855
    expect(cpuUsage(first, idler)).toBeCloseTo(50, 5)
  })

  it.each([
    ['no previous sample', null, second, null],
    ['fewer than four counters now', first, [1, 2, 3], null],
    ['fewer than four counters before', [1, 2, 3], second, null],
    ['no time passed', second, second, null],
    ['counters that went back', second, first, null],
    ['more idle than time passed is clamped to 0', [10, 0, 0, 10, 0], [8, 0, 0, 20, 0], 0],
    ['idle that went back is clamped to 100', [0, 0, 0, 20], [10, 0, 0, 15], 100],
    ['a missing iowait counts 0', [0, 0, 0, 100], [30, 0, 0, 130], 50],
  ])('%s', (_, prev, cur, want) => {
    expect(cpuUsage(prev, cur)).toBe(want)
  })
})

describe('usage levels', () => {
  it.each([[0, ''], [75, ''], [75.1, 'warn'], [90, 'warn'], [90.5, 'danger']])('%s%% is "%s"', (pct, level) => {
    expect(usageLevel(pct)).toBe(level)
  })
  it('a zero total is 0 percent', () => {
    expect(percent(5, 0)).toBe(0)
    expect(percent(1, 4)).toBe(25)
  })
})

describe('parseSections', () => {
  it('splits at exact markers, trims, drops empty lines and what comes before the first marker', () => {
    const s = parseSections('junk\n==a\n  x  \n\n==b c\n==b\ny\n== c\n')
    expect([...s.entries()]).toEqual([['a', ['x', '==b c']], ['b', ['y', '== c']]])
  })
})

describe('parseStatus', () => {
  it('reads a pristine Debian 12 server as root', () => {
    const st = parseStatus(fixture('debian12-status-root.txt'))
    expect(st).toEqual({
      sshPorts: [22],
      sshPortsKnown: true,
      rootLogin: 'without-password',
      passwordAuth: 'yes',
      sshSocket: false,
      timezone: 'Etc/UTC',
      ntp: 'no',
      ntpSynced: false,
      swap: [],
      swappiness: 60,
      rebootRequired: false,
      rebootPkgs: [],
      scheduled: null,
      updates: 0,
      securityUpdates: 0,
      updatesCheckedAt: 1797503663000,
      autoUpdates: 'missing',
      firewall: '',
      selinux: '',
      fail2ban: 'missing',
      banned: null,
      tools: new Set(['timedatectl', 'hostnamectl', 'fallocate', 'mkswap', 'swapon', 'journalctl']),
    })
  })

  it('reads the same server as a user without sudo: no sshd -T, no port in the files', () => {
    const st = parseStatus(fixture('debian12-status-user.txt'))
    expect(st).toMatchObject({ sshPorts: [22], sshPortsKnown: false, rootLogin: '', passwordAuth: '' })
    expect(st.tools.has('mkswap')).toBe(false)
  })

  it('takes the ports from the files without sshd -T, once each', () => {
    const st = parseStatus(fixture('debian12-status-user-dropin.txt'))
    expect(st).toMatchObject({ sshPorts: [2222], sshPortsKnown: true, rootLogin: 'no', passwordAuth: 'no' })
  })

  it('lists a port that sshd -T repeats once', () => {
    const out = fixture('debian12-status-root-dropin.txt')
    expect(parseSections(out).get('sshT').filter((l) => l === 'port 2222')).toHaveLength(2)
    expect(parseStatus(out)).toMatchObject({ sshPorts: [2222], sshPortsKnown: true, rootLogin: 'no', passwordAuth: 'no' })
  })
})

describe('lastOutputLine', () => {
  it.each([
    ['', ''],
    ['Reading lists\n\x1b[1;32mDone\x1b[0m\n\n', 'Done'],
    ['a\n   last one   \n', 'last one'],
    ['\x1b[?25lhidden cursor', 'hidden cursor'],
    ['x'.repeat(300), 'x'.repeat(200)],
  ])('%j → %j', (out, want) => {
    expect(lastOutputLine(out)).toBe(want)
  })
})

describe('quickActionRows', () => {
  const base = parseStatus(fixture('debian12-status-root.txt'))
  const row = (id, over = {}, hostname = 'web1') => quickActionRows({ ...base, ...over }, hostname).find((r) => r.id === id)
  const view = (r) => [r.value, r.sub, r.tone, r.action]

  it('lists the ten rows in order for a pristine server', () => {
    const rows = quickActionRows(base, 'overview1')
    expect(rows.map((r) => [r.id, r.label, r.value, r.sub, r.tone, r.action, r.mono, r.disabled])).toEqual([
      ['port', 'SSH port', '22', 'No firewall detected', '', 'Change', true, false],
      ['login', 'SSH login', 'Root login keys only', 'Password logins allowed', 'warn', 'Change', false, false],
      ['power', 'Power', 'Running', 'Reboot or shut down', '', 'Reboot…', false, false],
      ['updates', 'Package updates', 'Up to date', 'Checked ' + new Date(1797503663000).toLocaleDateString(), '', 'Check', false, false],
      ['auto', 'Automatic updates', 'Off', 'Not installed', 'warn', 'Turn on', false, false],
      ['f2b', 'Fail2ban', 'Not installed', 'Bans IPs that fail SSH logins', 'warn', 'Set up', false, false],
      ['host', 'Hostname', 'overview1', 'Shown in prompts and logs', '', 'Rename', true, false],
      ['tz', 'Time zone', 'Etc/UTC', 'NTP off', 'warn', 'Change', false, false],
      ['swap', 'Swap', 'Off', 'Swappiness 60', '', 'Configure', false, false],
      ['clean', 'Disk cleanup', 'Caches, logs, old packages', 'Shows sizes before deleting', '', 'Scan…', false, false],
    ])
  })

  it.each([
    ['port', { sshPorts: [22, 2222], sshSocket: true, firewall: 'ufw' }, ['22, 2222', 'Socket-activated sshd', '', 'Change']],
    ['port', { firewall: 'ufw' }, ['22', 'Firewall: ufw', '', 'Change']],
    ['login', { rootLogin: 'yes', passwordAuth: 'no' }, ['Root login allowed', 'Password logins off, keys only', '', 'Change']],
    ['login', { rootLogin: 'no', passwordAuth: '' }, ['Root login blocked', 'Password logins unknown', 'warn', 'Change']],
    ['login', { rootLogin: 'prohibit-password' }, ['Root login keys only', 'Password logins allowed', 'warn', 'Change']],
    ['login', { rootLogin: 'forced-commands-only' }, ['Root login forced-commands-only', 'Password logins allowed', 'warn', 'Change']],
    ['login', { rootLogin: '' }, ['Root login ?', 'Password logins allowed', 'warn', 'Change']],
    ['power', { rebootRequired: true }, ['Reboot required', 'To finish installing updates', 'warn', 'Reboot…']],
    ['updates', { updates: null, securityUpdates: null, updatesCheckedAt: null }, ['Not checked', 'Package index not refreshed yet', '', 'Check']],
    ['updates', { updates: 2, securityUpdates: 1 }, ['2 pending', '1 security update', 'danger', 'Review']],
    ['updates', { updates: 5, securityUpdates: 2 }, ['5 pending', '2 security updates', 'danger', 'Review']],
    ['auto', { autoUpdates: 'on' }, ['On', 'Security updates install daily', '', 'Turn off']],
    ['auto', { autoUpdates: 'off' }, ['Off', 'Security updates are manual', 'warn', 'Turn on']],
    ['auto', { autoUpdates: 'unsupported' }, ['Not available', 'Needs apt or dnf', '', 'Turn on']],
    ['f2b', { fail2ban: 'on', banned: null }, ['Active', '0 IPs banned', '', 'Manage']],
    ['f2b', { fail2ban: 'on', banned: 1 }, ['Active', '1 IP banned', '', 'Manage']],
    ['f2b', { fail2ban: 'on', banned: 2 }, ['Active', '2 IPs banned', '', 'Manage']],
    ['f2b', { fail2ban: 'off' }, ['Stopped', 'Bans IPs that fail SSH logins', 'warn', 'Manage']],
    ['tz', { timezone: '', ntp: '', ntpSynced: null }, ['Unknown', 'Time sync unknown', '', 'Change']],
    ['tz', { ntp: 'yes', ntpSynced: true }, ['Etc/UTC', 'Clock synced with NTP', '', 'Change']],
    ['tz', { ntp: 'yes', ntpSynced: null }, ['Etc/UTC', 'Clock synced with NTP', '', 'Change']],
    ['tz', { ntp: 'yes', ntpSynced: false }, ['Etc/UTC', 'NTP on, clock not synced', 'warn', 'Change']],
    ['swap', { swap: [{ name: '/swapfile', size: 1073741824, used: 0, type: 'file' }, { name: '/dev/vdb', size: 1073741824, used: 5, type: 'partition' }], swappiness: null }, ['2.0 GB', 'Swappiness unknown', '', 'Configure']],
  ])('%s row for %j', (id, over, want) => {
    expect(view(row(id, over))).toEqual(want)
  })

  it('disables the automatic-updates button only where they cannot be had, and names an unknown host', () => {
    expect(row('auto', { autoUpdates: 'unsupported' }).disabled).toBe(true)
    expect(row('auto', { autoUpdates: 'off' }).disabled).toBe(false)
    expect(row('host', {}, '').value).toBe('Unknown')
  })

  it('shows a scheduled reboot or shutdown with its local time', () => {
    const at = new Date(2026, 11, 17, 9, 5).getTime()
    expect(view(row('power', { scheduled: { mode: 'reboot', at }, rebootRequired: true }))).toEqual(['Reboot at 09:05', 'Logged-in users are warned', 'warn', 'Reboot…'])
    expect(row('power', { scheduled: { mode: 'poweroff', at } }).value).toBe('Shutdown at 09:05')
  })
})

describe('parseStatus on set-up servers', () => {
  it('reads a server with pending work: reboot packages, a scheduled power-off, ufw, two bans', () => {
    const st = parseStatus(fixture('debian12-status-busy.txt'))
    expect(st).toMatchObject({
      rebootRequired: true,
      rebootPkgs: ['linux-image-6.1.0-99-amd64', 'libc6'],
      scheduled: { mode: 'poweroff', at: 1797512967919 },
      autoUpdates: 'off',
      firewall: 'ufw',
      fail2ban: 'on',
      banned: 2,
      updatesCheckedAt: 1797505111000,
    })
    expect(st.tools.has('unattended-upgrade')).toBe(true)
    const rows = quickActionRows(st, 'web1')
    expect(rows.find((r) => r.id === 'power').value).toMatch(/^Shutdown at \d\d:\d\d$/)
    expect(rows.find((r) => r.id === 'f2b').sub).toBe('2 IPs banned')
    expect(rows.find((r) => r.id === 'port').sub).toBe('Firewall: ufw')
  })

  it('reads a scheduled reboot, fail2ban without an sshd jail, and no count from a failing apt', () => {
    const st = parseStatus(fixture('debian12-status-apt-broken.txt'))
    expect(st).toMatchObject({
      scheduled: { mode: 'reboot', at: 1797510280398 },
      fail2ban: 'on',
      banned: null,
      updates: null,
      securityUpdates: null,
      updatesCheckedAt: null,
    })
    const rows = quickActionRows(st, 'web1')
    expect(rows.find((r) => r.id === 'updates').value).toBe('Not checked')
    expect(rows.find((r) => r.id === 'f2b').sub).toBe('0 IPs banned')
  })

  it.each([
    ['debian12-status-auto-on.txt', 'on'],
    ['debian12-status-auto-off.txt', 'off'],
    ['debian12-status-root.txt', 'missing'],
    ['debian12-stub-dnf-status-timer-apply-yes.txt', 'on'],
    ['debian12-stub-dnf-status-timer-apply-no.txt', 'off'],
    ['debian12-stub-dnf-status-install-enabled.txt', 'on'],
    ['debian12-stub-dnf-status-missing.txt', 'missing'],
    ['debian12-stub-nopkg-status.txt', 'unsupported'],
  ])('automatic updates of %s: %s', (name, want) => {
    expect(parseStatus(fixture(name)).autoUpdates).toBe(want)
  })

  it.each([
    ['debian12-status-f2b-one.txt', 'on', 1, '1 IP banned'],
    ['debian12-status-f2b-off.txt', 'off', null, 'Bans IPs that fail SSH logins'],
    ['debian12-status-root.txt', 'missing', null, 'Bans IPs that fail SSH logins'],
  ])('fail2ban of %s', (name, state, banned, sub) => {
    const st = parseStatus(fixture(name))
    expect([st.fail2ban, st.banned]).toEqual([state, banned])
    expect(quickActionRows(st, '').find((r) => r.id === 'f2b').sub).toBe(sub)
  })

})
