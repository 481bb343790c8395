import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { scratchAvailable, startServer } from '../../../../tests/admin/scratch.js'
import {
  changeSshPortsScript, closeSshPortsScript, liveSshPortCommand, restoreSshConfigScript, sshLoginScript,
} from './scripts.js'
import { lastLine } from './port.js'

describe.skipIf(!scratchAvailable())('sshd changes on a scratch server', () => {
  let server, session
  beforeAll(async () => {
    server = await startServer('sshd')
    session = await server.session('qvadmin')
    server.sh('export DEBIAN_FRONTEND=noninteractive; apt-get install -y iptables >/dev/null 2>&1')
  }, 180000)
  afterAll(() => server?.stop())

  const job = (script, as = session) => as.job('sshd', script, { sudo: true, show: false }).then(async (rec) => {
    await settle()
    return rec
  })
  const effective = (key) => server.sh(`sshd -T | grep -i '^${key} ' | cut -d' ' -f2 | sort -n | tr '\\n' ' '`).trim()
  // sshd re-executes itself on reload: give it a moment to listen again
  const settle = async () => {
    for (let i = 0; i < 20 && server.ssh('true').code !== 0; i++) await new Promise((r) => setTimeout(r, 500))
  }
  const listens = (port) => server.ssh(`ss -ltn | awk '{print $4}' | grep -q ':${port}$'`).code === 0
  // A copy of the configuration to compare with after a change that must roll back.
  const keep = () => server.sh('rm -rf /root/before && cp -a /etc/ssh /root/before')
  const unchanged = () => {
    server.sh('cmp /etc/ssh/sshd_config /root/before/sshd_config && diff -r /etc/ssh/sshd_config.d /root/before/sshd_config.d')
    return true
  }

  it('adds 2222, proves a login there, switches to it and restores, without losing the connection', async () => {
    server.sh('printf "Port=22\\n" > /etc/ssh/sshd_config.d/10-port.conf')
    let rec = await job(changeSshPortsScript([22, 2222], [2222], []))
    expect(rec.status, rec.output).toBe('success')
    expect(lastLine(rec.output)).toBe('sshd now listens on: 22, 2222')
    expect(server.sh('head -4 /etc/ssh/sshd_config')).toBe('# BEGIN quorvane ports\nPort 22\nPort 2222\n# END quorvane ports\n')
    expect(server.sh('cat /etc/ssh/sshd_config.d/10-port.conf')).toBe('# (quorvane) Port=22\n')
    expect(server.sh('stat -c %a /etc/ssh/.quorvane-backup.tar').trim()).toBe('600')
    expect(effective('port')).toBe('22 2222')
    expect(listens(22) && listens(2222)).toBe(true)
    expect(await server.alive(session)).toBe(true)
    await expect(session.api.testPort(session.profile.id, 2222)).resolves.toBeNull()

    rec = await job(changeSshPortsScript([2222], [], []))
    expect(rec.status, rec.output).toBe('success')
    server.port = 2222 // the checks' own logins follow sshd
    expect(effective('port')).toBe('2222')
    expect(listens(22)).toBe(false)
    expect(await server.alive(session)).toBe(true)
    await expect(session.api.testPort(session.profile.id, 2222)).resolves.toBeNull()
    expect(server.ssh('sshd -t && echo ok').stdout).toBe('ok\n')

    rec = await job(restoreSshConfigScript([2222]))
    expect(rec.status, rec.output).toBe('success')
    expect(rec.output).toContain('Previous SSH configuration restored')
    server.port = 22
    await settle()
    expect(effective('port')).toBe('22 2222')
    expect(listens(22) && listens(2222)).toBe(true)
    rec = await job(changeSshPortsScript([22], [], []))
    expect(rec.status, rec.output).toBe('success')
    expect(effective('port')).toBe('22')
    expect(await server.alive(session)).toBe(true)
  }, 120000)

  it.each([
    ['a drop-in sshd rejects', 'printf "NoSuchOption yes\\n" > /etc/ssh/sshd_config.d/20-bad.conf',
      'sshd rejected the new configuration, changes rolled back: ', 'rm /etc/ssh/sshd_config.d/20-bad.conf'],
    ['a BEGIN line without its END', "sed -i '1i # BEGIN quorvane ports' /etc/ssh/sshd_config",
      'The quorvane ports block of /etc/ssh/sshd_config is damaged', "sed -i '1d' /etc/ssh/sshd_config"],
    ['a ListenAddress with its own port', 'printf "ListenAddress=0.0.0.0:22\\n" > /etc/ssh/sshd_config.d/30-listen.conf',
      'A ListenAddress line in the SSH config sets its own port. Change the port by hand.', 'rm /etc/ssh/sshd_config.d/30-listen.conf'],
    ['a port held by another program',
      "nohup perl -MIO::Socket::INET -e 'my $s = IO::Socket::INET->new(LocalPort => 2223, Listen => 1, ReuseAddr => 1) or die; sleep 300' >/dev/null 2>&1 & echo $! > /root/holder.pid; sleep 1",
      'Port 2223 is already used by another program', 'kill "$(cat /root/holder.pid)"'],
  ])('rolls back on %s', async (_, setup, message, cleanup) => {
    server.sh(setup)
    try {
      keep()
      const rec = await job(changeSshPortsScript([22, 2223], [2223], []))
      expect(rec.status).toBe('error')
      expect(rec.output).toContain(message)
      expect(unchanged()).toBe(true)
      expect(await server.alive(session)).toBe(true)
    } finally {
      server.sh(cleanup)
    }
    expect(effective('port')).toBe('22')
  }, 60000)

  it('makes the missing privilege separation directory and goes on', async () => {
    server.sh('rm -rf /run/sshd')
    const rec = await job(sshLoginScript('prohibit-password', true))
    server.sh('mkdir -p /run/sshd')
    expect(rec.status, rec.output).toBe('success')
    expect(server.sh('test -d /run/sshd && echo yes')).toBe('yes\n')
    expect(await server.alive(session)).toBe(true)
  }, 60000)

  it('puts sshd_config back when writing it fails on a full disk', async () => {
    server.sh(`rm -rf /root/etc-ssh && cp -a /etc/ssh /root/etc-ssh
      mount -t tmpfs -o size=1m tmpfs /etc/ssh && cp -a /root/etc-ssh/. /etc/ssh/
      s=$(wc -c < /etc/ssh/sshd_config); while [ "$s" -lt 4080 ]; do echo "# padding" >> /etc/ssh/sshd_config; s=$((s + 10)); done
      rm -f /etc/ssh/.quorvane-backup.tar && tar -C /etc/ssh -cf /etc/ssh/.quorvane-backup.tar sshd_config sshd_config.d
      dd if=/dev/zero of=/etc/ssh/fill bs=4096 2>/dev/null; true`)
    keep()
    const rec = await job(sshLoginScript('no', false))
    server.sh('rm -f /etc/ssh/fill')
    const after = server.sh('cat /etc/ssh/sshd_config')
    server.sh('umount /etc/ssh')
    expect(rec.status).toBe('error')
    expect(lastLine(rec.output)).toBe('Could not write /etc/ssh/sshd_config')
    expect(after).toBe(server.sh('cat /root/before/sshd_config'))
    expect(await server.alive(session)).toBe(true)
  }, 60000)

  it('applies a login policy for a key user and rolls back after a failed login test', async () => {
    let rec = await job(sshLoginScript('prohibit-password', false))
    expect(rec.status, rec.output).toBe('success')
    expect(server.sh('head -5 /etc/ssh/sshd_config')).toBe(
      '# BEGIN quorvane auth\nPermitRootLogin prohibit-password\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n# END quorvane auth\n')
    expect(effective('permitrootlogin')).toBe('without-password')
    expect(effective('passwordauthentication')).toBe('no')
    expect(effective('kbdinteractiveauthentication')).toBe('no')
    await expect(session.api.testPort(session.profile.id, 22)).resolves.toBeNull()
    expect(await server.alive(session)).toBe(true)

    // root by key: blocking root login makes the proof fail, and the backup undoes it
    rec = await job(sshLoginScript('yes', true))
    expect(rec.status, rec.output).toBe('success')
    const root = await server.session('root')
    keep()
    rec = await job(sshLoginScript('no', true), root)
    expect(rec.status, rec.output).toBe('success')
    await expect(root.api.testPort(root.profile.id, 22)).rejects.toBeTruthy()
    rec = await job(restoreSshConfigScript([]), root)
    expect(rec.status, rec.output).toBe('success')
    expect(unchanged()).toBe(true)
    expect(effective('permitrootlogin')).toBe('yes')
    await expect(root.api.testPort(root.profile.id, 22)).resolves.toBeNull()
    expect(await server.alive(root)).toBe(true)
    expect(await server.alive(session)).toBe(true)
  }, 90000)

  it('is ready for a fresh login as soon as the script ends', async () => {
    // sshd re-executes itself on a reload; without waiting for it a login right after the script
    // was refused more often than not, and the policy flow would roll back a sound change
    for (let i = 0; i < 4; i++) {
      const rec = await session.job('sshd', sshLoginScript('prohibit-password', i % 2 === 0), { sudo: true, show: false })
      expect(rec.status, rec.output).toBe('success')
      await expect(session.api.testPort(session.profile.id, 22)).resolves.toBeNull()
    }
    expect(await server.alive(session)).toBe(true)
  }, 90000)

  // firewalld and SELinux do not run on this Debian server: stand-ins on PATH log every call
  // (name and arguments, one line each) and answer as the real tools would in each case.
  const STUB_LOG = '/root/stub.log'
  const stubbed = (script, stubs) => {
    server.sh(`rm -rf /root/stub ${STUB_LOG} && mkdir /root/stub`)
    for (const [name, body] of Object.entries(stubs)) {
      server.sh(`cat > /root/stub/${name} && chmod +x /root/stub/${name}`,
        { input: `#!/bin/sh\necho "${name} $*" >> ${STUB_LOG}\n${body}\n` })
    }
    return 'PATH=/root/stub:$PATH\n' + script
  }
  const calls = () => server.sh(`cat ${STUB_LOG} 2>/dev/null; true`).split('\n').filter(Boolean)
  const FIREWALLD = { 'firewall-cmd': 'exit 0' }
  const ENFORCING = { getenforce: 'echo Enforcing', semanage: 'exit 0' }

  it('opens the new port in SELinux and firewalld before sshd moves, and closes the old one after', async () => {
    let rec = await job(stubbed(changeSshPortsScript([22, 2222], [2222], []), { ...FIREWALLD, ...ENFORCING }))
    expect(rec.status, rec.output).toBe('success')
    expect(rec.output).toContain('SELinux: allowed sshd on port 2222')
    expect(rec.output).toContain('Opened port 2222 in firewalld')
    expect(calls()).toEqual([
      'firewall-cmd --state',
      'getenforce ',
      'semanage port -a -t ssh_port_t -p tcp 2222',
      'firewall-cmd -q --permanent --add-port=2222/tcp',
      'firewall-cmd -q --reload',
    ])
    expect(effective('port')).toBe('22 2222')
    expect(await server.alive(session)).toBe(true)

    rec = await job(stubbed(closeSshPortsScript([22], 22), FIREWALLD))
    expect(rec.status, rec.output).toBe('success')
    expect(lastLine(rec.output)).toBe('Closed port 22 in firewalld')
    expect(calls()).toEqual([
      'firewall-cmd --state',
      'firewall-cmd -q --permanent --remove-port=22/tcp',
      'firewall-cmd -q --permanent --remove-service=ssh',
      'firewall-cmd -q --reload',
    ])

    rec = await job(stubbed(restoreSshConfigScript([2222]), FIREWALLD))
    expect(rec.status, rec.output).toBe('success')
    expect(calls()).toEqual([
      'firewall-cmd --state',
      'firewall-cmd -q --permanent --remove-port=2222/tcp',
      'firewall-cmd -q --reload',
    ])
    rec = await job(changeSshPortsScript([22], [], []))
    expect(rec.status, rec.output).toBe('success')
    expect(effective('port')).toBe('22')
    expect(await server.alive(session)).toBe(true)
  }, 90000)

  it.each([
    ['SELinux permissive: nothing to allow', { getenforce: 'echo Permissive', semanage: 'exit 0' },
      'success', 'sshd now listens on: 22', ['getenforce ']],
    ['the port already has a type: modified instead',
      { getenforce: 'echo Enforcing', semanage: 'case "$2" in -a) exit 1 ;; esac' },
      'success', 'sshd now listens on: 22',
      ['getenforce ', 'semanage port -a -t ssh_port_t -p tcp 2223', 'semanage port -m -t ssh_port_t -p tcp 2223']],
    ['semanage missing: installed with dnf',
      { getenforce: 'echo Enforcing', dnf: `printf '#!/bin/sh\\necho "semanage $*" >> ${STUB_LOG}\\n' > /root/stub/semanage && chmod +x /root/stub/semanage` },
      'success', 'sshd now listens on: 22',
      ['getenforce ', 'dnf -y -q install policycoreutils-python-utils', 'semanage port -a -t ssh_port_t -p tcp 2223']],
    ['semanage missing and no dnf or yum', { getenforce: 'echo Enforcing' },
      'error', 'SELinux is enforcing but semanage is missing; install policycoreutils-python-utils first', ['getenforce ']],
    ['semanage refusing the port', { getenforce: 'echo Enforcing', semanage: 'exit 1' },
      'error', 'SELinux: could not allow sshd on port 2223',
      ['getenforce ', 'semanage port -a -t ssh_port_t -p tcp 2223', 'semanage port -m -t ssh_port_t -p tcp 2223']],
    ['firewalld refusing the port', { 'firewall-cmd': 'case "$*" in *--add-port*) exit 1 ;; esac' },
      'error', 'firewalld: could not open port 2223',
      ['firewall-cmd --state', 'firewall-cmd -q --permanent --add-port=2223/tcp']],
  ])('%s', async (_, stubs, want, last, log) => {
    keep()
    // sshd keeps its one port: only the opening of 2223 in SELinux and the firewall is watched
    const rec = await job(stubbed(changeSshPortsScript([22], [2223], []), stubs))
    expect(rec.status, rec.output).toBe(want)
    expect(lastLine(rec.output)).toBe(last)
    expect(calls()).toEqual(log)
    // a refusal comes before the backup step and leaves sshd as it was
    if (want === 'error') expect(unchanged()).toBe(true)
    expect(effective('port')).toBe('22')
    expect(await server.alive(session)).toBe(true)
  }, 60000)

  it('socket-activated sshd: reloads through ssh.socket and keeps the connection; a port the socket lacks is reported', async () => {
    server.sh('systemctl disable --now ssh.service >/dev/null 2>&1 && systemctl enable --now ssh.socket >/dev/null 2>&1')
    server.sh('true') // the first login starts the ssh.service that takes over the socket
    try {
      let rec = await job(sshLoginScript('prohibit-password', true))
      expect(rec.status, rec.output).toBe('success')
      // the socket was restarted although a daemon held its listener (Accept=no)
      expect(server.sh('systemctl is-active ssh.socket')).toBe('active\n')
      await expect(session.api.testPort(session.profile.id, 22)).resolves.toBeNull()
      expect(await server.alive(session)).toBe(true)

      // Debian 12's ssh.socket listens on its own ListenStream, whatever sshd_config says
      rec = await job(changeSshPortsScript([22, 2222], [2222], []))
      expect(rec.status).toBe('error')
      expect(lastLine(rec.output)).toBe('sshd is not listening on port 2222 after the reload')
      expect(await server.alive(session)).toBe(true)
      rec = await job(restoreSshConfigScript([]))
      expect(rec.status, rec.output).toBe('success')
      expect(effective('port')).toBe('22')
    } finally {
      server.sh('systemctl disable --now ssh.socket >/dev/null 2>&1 && systemctl enable --now ssh.service >/dev/null 2>&1')
      await settle()
    }
    expect(await server.alive(session)).toBe(true)
  }, 90000)

  it('under iptables (DROP, no rule for established connections) switches first and refuses to cut the live port', async () => {
    server.sh('iptables -A INPUT -i lo -j ACCEPT && iptables -A INPUT -p tcp --dport 22 -j ACCEPT && iptables -P INPUT DROP')
    let rec = await job(changeSshPortsScript([22, 2222], [2222], []))
    expect(rec.status, rec.output).toBe('success')
    expect(rec.output).toContain('Opened port 2222 in iptables')
    expect(server.sh('iptables -S INPUT')).toContain('-A INPUT -p tcp -m tcp --dport 2222 -j ACCEPT')
    rec = await job(changeSshPortsScript([2222], [], []))
    expect(rec.status, rec.output).toBe('success')
    server.port = 2222
    expect(await server.alive(session)).toBe(true)
    await expect(session.api.testPort(session.profile.id, 2222)).resolves.toBeNull()

    const live = Number((await session.run(liveSshPortCommand)).trim())
    expect(live).toBe(22)
    rec = await job(closeSshPortsScript([22], live))
    expect(rec.status).toBe('error')
    expect(lastLine(rec.output)).toContain('Closing port 22 in iptables would cut this connection')
    expect(server.sh('iptables -S INPUT')).toContain('--dport 22 -j ACCEPT')
    expect(await server.alive(session)).toBe(true)

    server.sh('iptables -I INPUT -m conntrack --ctstate ESTABLISHED,RELATED -j ACCEPT')
    rec = await job(closeSshPortsScript([22], live))
    expect(rec.status, rec.output).toBe('success')
    expect(rec.output).toContain('Closed port 22 in iptables')
    expect(server.sh('iptables -S INPUT')).not.toContain('--dport 22 ')
    expect(await server.alive(session)).toBe(true)
    expect(server.ssh('true').code).toBe(0)
  }, 90000)

  it('under ufw opens the new port, and closing 22 also removes the OpenSSH and limit rules', async () => {
    server.sh('iptables -P INPUT ACCEPT && iptables -F INPUT')
    let rec = await job(changeSshPortsScript([22, 2222], [22], []))
    expect(rec.status, rec.output).toBe('success')
    server.port = 22
    server.sh('export DEBIAN_FRONTEND=noninteractive; apt-get install -y ufw >/dev/null 2>&1 && ufw allow OpenSSH >/dev/null && ufw limit 22/tcp >/dev/null && ufw --force enable >/dev/null')
    rec = await job(changeSshPortsScript([22, 2222, 2200], [2200], []))
    expect(rec.status, rec.output).toBe('success')
    expect(rec.output).toContain('Opened port 2200 in ufw')
    expect(server.sh('ufw status')).toMatch(/2200\/tcp\s+ALLOW/)
    await expect(session.api.testPort(session.profile.id, 2200)).resolves.toBeNull()

    server.port = 2200
    rec = await job(closeSshPortsScript([22], 22))
    expect(rec.status, rec.output).toBe('success')
    expect(rec.output).toContain('Closed port 22 in ufw')
    const rules = server.sh('ufw status')
    expect(rules).not.toMatch(/OpenSSH|^22\/tcp/m)
    expect(await server.alive(session)).toBe(true)
  }, 120000)
})
