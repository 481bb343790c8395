import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { scratchAvailable, startServer } from '../../../tests/admin/scratch.js'
import {
  PROCESSES_CMD,
  SERVICES_CMD,
  PORTS_CMD,
  CONNECTION_PIDS_CMD,
  killCmd,
  detailsCmd,
  needsSudo,
  serviceActionCmd,
  serviceStatusCmd,
  serviceLogsCmd,
  unitFileCmd,
} from './scripts.js'
import { parseProcesses, parseServices, parsePorts } from './parse.js'
import { signalRisk } from './signals.js'

// The page's commands through the core, as a sudo login that is not root.
describe.skipIf(!scratchAvailable())('processes, services and ports on a server', () => {
  let server, session
  beforeAll(async () => {
    server = await startServer('procs')
    session = await server.session('qvadmin')
  })
  afterAll(() => server?.stop())

  const processes = async () => parseProcesses(await session.run(PROCESSES_CMD))

  it("lists another user's sleep, hides its secrets and ends it with SIGTERM through sudo", async () => {
    server.sh(`id -u qvother >/dev/null 2>&1 || useradd -m qvother
      setsid -f runuser -u qvother -- env DB_PASSWORD=hunter2 API_HINT='has a token inside' PLAIN_VAR=visible \
        MULTI_KEY="$(printf 'line one\\nsecondline-of-key\\nthird')" sleep 3000 1234 </dev/null >/dev/null 2>&1`)
    let proc
    for (let i = 0; i < 20 && !proc; i++) {
      proc = (await processes()).entries.find((p) => p.args === 'sleep 3000 1234')
      if (!proc) await new Promise((r) => setTimeout(r, 100))
    }
    expect(proc).toMatchObject({ user: 'qvother', name: 'sleep', kernel: false })
    expect(proc.etime).toBeGreaterThanOrEqual(0)
    expect(needsSudo(session, proc)).toBe(true)

    // without sudo another user's environment cannot be read
    const plain = await session.run(detailsCmd(proc.pid))
    expect(plain).toMatch(/== Environment\n\(not readable\)\n?$/)

    const details = await session.run(detailsCmd(proc.pid), { sudo: true })
    expect(details).toContain('== Command\nsleep 3000 1234 \n')
    expect(details).toContain('== Executable\n/usr/bin/sleep\n')
    expect(details).toMatch(/== Status\nName:\tsleep\n/)
    expect(details).toMatch(/== Open files: 3\n/)
    expect(details).toContain('== Network sockets\nnone\n')
    expect(details).toContain('PLAIN_VAR=visible')
    for (const secret of ['hunter2', 'DB_PASSWORD', 'token inside', 'secondline-of-key', 'third']) {
      expect(details).not.toContain(secret)
    }

    await session.run(killCmd(proc.pid, 'TERM'), { sudo: needsSudo(session, proc) })
    let gone = false
    for (let i = 0; i < 30 && !gone; i++) {
      gone = server.ssh(`kill -0 ${proc.pid}`).code !== 0
      if (!gone) await new Promise((r) => setTimeout(r, 100))
    }
    expect(gone).toBe(true)
    // a signal without sudo to someone else's process fails and says so
    const other = (await processes()).entries.find((p) => p.name === 'systemd' && p.user === 'root')
    await expect(session.run(killCmd(other.pid, 'CONT'))).rejects.toThrow(/not permitted/)
  })

  it('falls back to the older ps form when etimes is refused', async () => {
    server.sh(`cat >/usr/local/bin/ps <<'EOF'
#!/bin/sh
case "$*" in *etimes*) echo "error: unknown user-defined format specifier" >&2; exit 1;; esac
exec /usr/bin/ps "$@"
EOF
chmod 755 /usr/local/bin/ps`)
    try {
      const r = await processes()
      expect(r.entries.length).toBeGreaterThan(5)
      expect(r.entries.every((p) => p.etime === 0)).toBe(true)
      expect(r.load.split('  ')).toHaveLength(3)
    } finally {
      server.sh('rm -f /usr/local/bin/ps')
    }
  })

  it('lists the ssh port through ss, and through netstat when ss fails', async () => {
    const sshd = (list) => list.find((p) => p.port === '22' && p.proto === 'tcp' && p.local === '0.0.0.0')
    expect(sshd(parsePorts(await session.sudo(PORTS_CMD)))).toMatchObject({ process: 'sshd' })
    server.sh('DEBIAN_FRONTEND=noninteractive apt-get install -y net-tools >/dev/null 2>&1')
    // sudo's secure_path puts /usr/local/sbin first
    server.sh("printf '#!/bin/sh\\nexit 1\\n' >/usr/local/sbin/ss && chmod 755 /usr/local/sbin/ss")
    try {
      const list = parsePorts(await session.sudo(PORTS_CMD))
      expect(sshd(list)).toMatchObject({ process: 'sshd:' })
      expect(list.some((p) => p.proto === 'Proto' || p.proto === 'Active')).toBe(false)
    } finally {
      server.sh('rm -f /usr/local/sbin/ss')
    }
  })

  it('starts, stops, enables, disables, masks and unmasks a unit', async () => {
    server.sh(`cat >/usr/lib/systemd/system/qvdummy.service <<'EOF'
[Unit]
Description=Quorvane test unit
[Service]
ExecStart=/bin/sleep infinity
[Install]
WantedBy=multi-user.target
EOF
systemctl daemon-reload`)
    const state = () => server.ssh('systemctl is-active qvdummy.service; systemctl is-enabled qvdummy.service').stdout.split('\n').slice(0, 2)
    const unit = async () => parseServices(await session.run(SERVICES_CMD)).find((s) => s.unit === 'qvdummy.service')
    // not loaded yet: known from its unit file alone
    expect(await unit()).toMatchObject({ load: '', active: 'inactive', sub: 'dead', enabled: 'disabled' })

    const steps = [
      ['start', ['active', 'disabled']],
      ['enable', ['active', 'enabled']],
      ['stop', ['inactive', 'enabled']],
      ['disable', ['inactive', 'disabled']],
      ['mask', ['inactive', 'masked']],
      ['unmask', ['inactive', 'disabled']],
    ]
    for (const [action, want] of steps) {
      await session.sudo(serviceActionCmd('qvdummy.service', action))
      expect([action, ...state()]).toEqual([action, ...want])
    }
    await session.sudo(serviceActionCmd('qvdummy.service', 'start'))
    expect(await unit()).toMatchObject({ active: 'active', sub: 'running', description: 'Quorvane test unit' })
    await session.sudo(serviceActionCmd('qvdummy.service', 'stop'))

    // status of an inactive unit exits non-zero and still has its text
    const status = await session.exec(serviceStatusCmd('qvdummy.service'), { sudo: true })
    expect(status.code).not.toBe(0)
    expect(status.stdout).toContain('qvdummy.service - Quorvane test unit')
    expect(await session.sudo(serviceLogsCmd('qvdummy.service'))).toMatch(/Started qvdummy\.service/)
    expect(await session.run(unitFileCmd('qvdummy.service'))).toContain('ExecStart=/bin/sleep infinity')
    expect(await server.alive(session)).toBe(true)
  })

  it('reports a start that leaves the unit dead, with its last log lines', async () => {
    // one program that does not exist, one that exits at once: systemctl start says 0 for both
    server.sh(`printf '[Service]\\nExecStart=/usr/local/bin/qv-nothing-here\\n' >/usr/lib/systemd/system/qvmissing.service
printf '[Service]\\nExecStart=/bin/true\\n' >/usr/lib/systemd/system/qvexits.service
systemctl daemon-reload`)
    for (const unit of ['qvmissing.service', 'qvexits.service']) {
      for (const action of ['start', 'restart']) {
        const out = await session.exec(serviceActionCmd(unit, action), { sudo: true })
        expect(out.code).toBe(1)
        expect(out.stderr).toMatch(new RegExp(`${unit} is not running after ${action}:\\nstate: (inactive|failed)\\n`))
        expect(server.ssh(`systemctl is-active ${unit}`).stdout.trim()).toMatch(/^(inactive|failed)$/)
      }
    }
    expect((await session.exec(serviceActionCmd('qvmissing.service', 'start'), { sudo: true })).stderr).toMatch(/qv-nothing-here/)
    expect(await server.alive(session)).toBe(true)
  })

  it('refuses to restart ssh.service on a configuration sshd rejects, and the server stays reachable', async () => {
    const mainPid = () => server.sh('systemctl show -p MainPID --value ssh.service').trim()
    const pid = mainPid()
    server.sh("cp /etc/ssh/sshd_config /root/sshd_config.good && echo 'NoSuchOption yes' >> /etc/ssh/sshd_config")
    try {
      for (const [unit, action] of [['ssh.service', 'restart'], ['sshd.service', 'restart'], ['ssh.service', 'start']]) {
        const out = await session.exec(serviceActionCmd(unit, action), { sudo: true })
        expect(out.code).toBe(1)
        expect(out.stderr).toMatch(/Bad configuration option: NoSuchOption/)
        expect(out.stderr).toContain(`configuration test (sshd -t) failed; ${unit} was not ${action}ed`)
      }
      expect(mainPid()).toBe(pid)
      expect(server.sh('systemctl is-active ssh.service').trim()).toBe('active')
    } finally {
      server.sh('cp /root/sshd_config.good /etc/ssh/sshd_config')
    }
    // with a good configuration the restart goes through and a fresh login works
    await session.sudo(serviceActionCmd('ssh.service', 'restart'))
    expect(mainPid()).not.toBe(pid)
    expect(server.ssh('true').code).toBe(0)
    expect(await server.alive(session)).toBe(true)
  })

  it('finds the sshd processes the connection runs through, and PID 1', async () => {
    const pids = (await session.run(CONNECTION_PIDS_CMD)).split('\n').filter(Boolean).map(Number)
    const list = (await processes()).entries
    const risky = list.filter((p) => signalRisk(p, 'TERM', pids) !== null)
    // PID 1, the listener (a new one since the restart above), the connection's privileged
    // process and its user process
    expect(risky.map((p) => (p.pid === 1 ? 1 : p.args)).sort()).toEqual([
      1,
      expect.stringMatching(/^sshd: \/usr\/sbin\/sshd -D \[listener\]/),
      'sshd: qvadmin [priv]',
      'sshd: qvadmin@notty',
    ])
    expect(signalRisk(list.find((p) => p.pid === 1), 'INT', pids).message).toMatch(/the server reboots/)
  })
})
