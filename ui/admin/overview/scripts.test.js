import { describe, it, expect } from 'vitest'
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { vitalsProbe, statusProbe, clientIpCommand, bootIdCommand } from './scripts.js'

const SCRIPTS = { vitalsProbe, statusProbe, clientIpCommand, bootIdCommand }

describe('overview scripts', () => {
  it.each(Object.entries(SCRIPTS))('%s parses with dash and bash', (_, script) => {
    for (const shell of ['dash', 'bash']) {
      if (!existsSync(`/bin/${shell}`)) continue
      expect(() => execFileSync(`/bin/${shell}`, ['-n', '-c', script], { stdio: 'pipe' })).not.toThrow()
    }
  })

  it('opens every section of the probes', () => {
    const sections = (script) => [...script.matchAll(/echo ==(\w+)/g)].map((m) => m[1])
    expect(sections(vitalsProbe)).toEqual(['UP', 'LOAD', 'CPU', 'KERNEL', 'MEM', 'DISK', 'IP', 'PROCS', 'USERS'])
    expect(sections(statusProbe)).toEqual([
      'sshT', 'sshcfg', 'sshsock', 'tz', 'ntp', 'swap', 'swappiness', 'reboot', 'sched', 'updates', 'auto', 'fw',
      'selinux', 'f2b', 'tools',
    ])
    expect(vitalsProbe).not.toContain('\n')
    expect(statusProbe.split('\n').pop()).toBe('true')
  })
})
