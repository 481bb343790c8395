// The port dialog's decisions, kept out of the component so they can be tested as tables.

// `forwarded`: the saved port is not one sshd listens on (NAT in front of the server).
// `oldPort`: the sshd port this app's logins arrive on, or null when that cannot be told.
export function portChoice(profilePort, sshPorts) {
  const forwarded = !sshPorts.includes(profilePort)
  const oldPort = !forwarded ? profilePort : sshPorts.length === 1 ? sshPorts[0] : null
  return { forwarded, oldPort }
}

export function validateNewPort(text, sshPorts, oldPort) {
  const s = String(text ?? '').trim()
  const n = Number(s)
  if (s === '' || !/^\d+$/.test(s) || n < 1 || n > 65535) return { error: 'Enter a port from 1 to 65535' }
  if (sshPorts.includes(n)) return { error: `sshd already listens on port ${n}` }
  if (oldPort === null) {
    return { error: 'sshd listens on several ports and none matches the port this app uses. Change the ports by hand.' }
  }
  return { error: '', port: n }
}

export function lastLine(output) {
  const lines = String(output || '').trim().split('\n')
  return lines[lines.length - 1].trim()
}
