import { describe, expect, it } from 'vitest'
import { fixture as readFixture } from '../../common/fixture.js'
import { parseFail2banStatus, parseJailFile, splitRead } from './parse.js'

const fixture = (name) => readFixture(import.meta.url, name)

describe('fail2ban output', () => {
  it('reads counters and banned addresses of a real jail (tab after the colon)', () => {
    const { status, conf } = splitRead(fixture('debian12-refresh-bans.txt'))
    expect(status).toContain('\t')
    expect(parseFail2banStatus(status)).toEqual({
      failed: 0, totalFailed: 0, banned: 2, totalBanned: 2, ips: ['203.0.113.7', '198.51.100.9'],
    })
    expect(parseJailFile(conf)).toEqual({ maxretry: 5, findtime: '10m', bantime: '1h', ignoreIp: '10.213.1.1' })
  })

  it('reads an empty ban list and a jail without our file', () => {
    const { status, conf } = splitRead(fixture('debian12-refresh-nobans.txt'))
    expect(parseFail2banStatus(status)).toMatchObject({ banned: 0, totalBanned: 2, ips: [] })
    expect(parseJailFile(conf).ignoreIp).toBe('10.213.1.1')
  })

  it('finds no jail when fail2ban has no sshd jail or is stopped', () => {
    for (const name of ['debian12-refresh-nojail.txt', 'debian12-refresh-stopped.txt']) {
      const { status, conf } = splitRead(fixture(name))
      expect(status).not.toContain('Currently banned')
      expect(conf.trim()).toBe('')
      expect(parseJailFile(conf)).toEqual({ ignoreIp: '' })
    }
  })

  it('accepts space-padded keys, missing keys and a space after the colon', () => {
    expect(parseJailFile('[sshd]\n  bantime   =  -1 \nignoreip=::1 127.0.0.1/8 10.0.0.0/8\n'))
      .toEqual({ bantime: '-1', ignoreIp: '10.0.0.0/8' })
    expect(parseFail2banStatus('Currently banned: 3\nBanned IP list: 192.0.2.1')).toMatchObject({ banned: 3, ips: ['192.0.2.1'] })
  })
})
