import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { scratchAvailable, startServer } from '../../../../tests/admin/scratch.js'
import { clientIpCommand } from '../scripts.js'
import {
  JAIL_FILE, TEST_BAN_IP, fail2banDisableCommand, fail2banEnableCommand, fail2banInstallCommand, fail2banJailScript,
  fail2banReadCommand, unbanCommand,
} from './scripts.js'
import { parseFail2banStatus, parseJailFile, splitRead } from './parse.js'

describe.skipIf(!scratchAvailable())('fail2ban on a scratch server', () => {
  let server, session, me
  beforeAll(async () => {
    server = await startServer('f2b')
    session = await server.session('qvadmin')
    me = (await session.run(clientIpCommand)).trim()
  }, 120000)
  afterAll(() => server?.stop())

  const read = async () => splitRead(await session.sudo(fail2banReadCommand))
  const jail = (over = {}) => fail2banJailScript(fail2banInstallCommand(session), fail2banEnableCommand(session),
    [22, 2222], { maxretry: 3, findtime: '10m', bantime: '1h', ignoreIp: `10.9.0.0/16, ${me}`, ...over })

  it('installs fail2ban and starts the sshd jail with the systemd backend and nftables bans', async () => {
    // Debian 12's fail2ban brings nftables, not iptables
    expect(server.ssh('command -v iptables').code).not.toBe(0)
    const rec = await session.job('Enable fail2ban', jail(), { sudo: true, show: false })
    expect(rec.status, rec.output).toBe('success')
    expect(rec.output).toContain('Currently banned:')
    expect(rec.output).toContain(`Test ban of ${TEST_BAN_IP} seen in the firewall (action nftables-multiport).`)
    expect(server.sh(`cat ${JAIL_FILE}`)).toBe([
      '[sshd]', 'enabled  = true', 'port     = 22,2222', 'maxretry = 3', 'findtime = 10m', 'bantime  = 1h',
      `ignoreip = 127.0.0.1/8 ::1 10.9.0.0/16 ${me}`, 'banaction = nftables-multiport', 'backend  = systemd', '',
    ].join('\n'))
    // the test ban was lifted again
    expect(server.sh('nft list ruleset')).not.toContain(TEST_BAN_IP)
    expect(server.sh('systemctl is-enabled fail2ban').trim()).toBe('enabled')
    const { conf } = await read()
    expect(parseJailFile(conf)).toEqual({ maxretry: 3, findtime: '10m', bantime: '1h', ignoreIp: `10.9.0.0/16 ${me}` })
    expect(await server.alive(session)).toBe(true)
  }, 240000)

  it('counts bans, unbans, and rewrites the file whole on a second save', async () => {
    server.sh('fail2ban-client set sshd banip 203.0.113.7 >/dev/null')
    expect(parseFail2banStatus((await read()).status)).toMatchObject({ banned: 1, ips: ['203.0.113.7'] })
    // a real ban: in nftables, checked through another login
    let inRuleset = false
    for (let i = 0; i < 20 && !inRuleset; i++) {
      inRuleset = server.ssh('nft list ruleset').stdout.includes('203.0.113.7')
      if (!inRuleset) await new Promise((r) => setTimeout(r, 250))
    }
    expect(inRuleset).toBe(true)
    await session.sudo(unbanCommand('203.0.113.7'))
    expect(parseFail2banStatus((await read()).status)).toMatchObject({ banned: 0, ips: [] })

    const rec = await session.job('Enable fail2ban', jail({ maxretry: 0, bantime: '-1', ignoreIp: '' }), { sudo: true, show: false })
    expect(rec.status, rec.output).toBe('success')
    expect(parseJailFile((await read()).conf)).toEqual({ maxretry: 1, findtime: '10m', bantime: '-1', ignoreIp: '' })
    expect(await server.alive(session)).toBe(true)
  }, 120000)

  it('bans through iptables once it is installed, and fails the setup when the bans reach no firewall', async () => {
    server.sh('DEBIAN_FRONTEND=noninteractive apt-get install -y iptables >/dev/null 2>&1')
    const rec = await session.job('Enable fail2ban', jail(), { sudo: true, show: false })
    expect(rec.status, rec.output).toBe('success')
    expect(rec.output).toContain('(action iptables-multiport)')
    server.sh('fail2ban-client set sshd banip 203.0.113.8 >/dev/null')
    let rules = ''
    for (let i = 0; i < 20 && !rules.includes('203.0.113.8'); i++) {
      rules = server.ssh('iptables -S').stdout
      if (!rules.includes('203.0.113.8')) await new Promise((r) => setTimeout(r, 250))
    }
    expect(rules).toContain('-A f2b-sshd -s 203.0.113.8/32 -j REJECT')
    server.sh('fail2ban-client set sshd unbanip 203.0.113.8 >/dev/null')

    // a later jail file that makes bans do nothing: "protected" must not be said
    server.sh('printf "[sshd]\\nbanaction = dummy\\n" > /etc/fail2ban/jail.d/zz-dummy.conf')
    const bad = await session.job('Enable fail2ban', jail(), { sudo: true, show: false })
    server.sh('rm /etc/fail2ban/jail.d/zz-dummy.conf')
    expect(bad.status).toBe('error')
    expect(bad.output).toContain(`its test ban of ${TEST_BAN_IP} (action iptables-multiport) never reached the firewall: SSH is not protected.`)
    expect(await server.alive(session)).toBe(true)
  }, 240000)

  it('reports a stop that fails, then stops and disables', async () => {
    server.sh('mkdir -p /etc/systemd/system/fail2ban.service.d && printf "[Unit]\\nRefuseManualStop=yes\\n" > /etc/systemd/system/fail2ban.service.d/refuse.conf && systemctl daemon-reload')
    await expect(session.sudo(fail2banDisableCommand(session))).rejects.toBeTruthy()
    expect(server.sh('systemctl is-active fail2ban').trim()).toBe('active')
    server.sh('rm -r /etc/systemd/system/fail2ban.service.d && systemctl daemon-reload')
    await session.sudo(fail2banDisableCommand(session))
    expect(server.ssh('systemctl is-active fail2ban').stdout.trim()).toBe('inactive')
    expect(server.ssh('systemctl is-enabled fail2ban').stdout.trim()).toBe('disabled')
    expect(await server.alive(session)).toBe(true)
  }, 60000)

  it('fails the task when the jail cannot start', async () => {
    const rec = await session.job('Enable fail2ban', jail(), { sudo: true, show: false })
    expect(rec.status).toBe('success')
    server.sh('printf "[sshd]\\nfilter = no-such-filter\\n" > /etc/fail2ban/jail.d/zz-broken.conf')
    const bad = await session.job('Enable fail2ban', jail(), { sudo: true, show: false })
    expect(bad.status).toBe('error')
    server.sh('rm /etc/fail2ban/jail.d/zz-broken.conf')
  }, 60000)
})
