import { describe, expect, it } from 'vitest'
import { lastLine, portChoice, validateNewPort } from './port.js'

describe('port dialog decisions', () => {
  it.each([
    [22, [22], { forwarded: false, oldPort: 22 }],
    [2200, [22], { forwarded: true, oldPort: 22 }],
    [2200, [22, 2222], { forwarded: true, oldPort: null }],
    [2222, [22, 2222], { forwarded: false, oldPort: 2222 }],
  ])('profile port %i, sshd on %j', (profilePort, ports, want) => {
    expect(portChoice(profilePort, ports)).toEqual(want)
  })

  const range = 'Enter a port from 1 to 65535'
  it.each([
    ['', [22], 22, range], ['abc', [22], 22, range], ['0', [22], 22, range], ['65536', [22], 22, range],
    ['22.5', [22], 22, range], ['-1', [22], 22, range],
    ['22', [22], 22, 'sshd already listens on port 22'],
    ['22', [22, 2222], null, 'sshd already listens on port 22'],
    ['2200', [22, 2222], null, 'sshd listens on several ports and none matches the port this app uses. Change the ports by hand.'],
    [' 2222 ', [22], 22, ''],
  ])('%j with sshd on %j (old %j) → %j', (text, ports, old, error) => {
    expect(validateNewPort(text, ports, old).error).toBe(error)
  })

  it('takes the last line of the trimmed output', () => {
    expect(lastLine('a\nPort 2222 is already used by another program\n\n')).toBe('Port 2222 is already used by another program')
    expect(lastLine('')).toBe('')
  })
})
