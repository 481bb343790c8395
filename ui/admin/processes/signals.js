// Signals that can take the server or the connection down: to PID 1 (systemd) and to the sshd
// processes the connection runs through or new logins need. They get a danger question naming the consequence.

const PID1_EFFECT = {
  INT: 'systemd takes SIGINT as Ctrl+Alt+Del: the server reboots.',
  TERM: 'systemd serializes its state and re-executes itself.',
  HUP: 'systemd reloads its whole configuration.',
}

export const isSshd = (p) => /^sshd\b/.test(p.name)

// Whether `signal` to process `p` needs that question: null, or {title, message, confirmText}.
// `connectionPids` is what CONNECTION_PIDS_CMD printed (numbers), read only for sshd processes.
export function signalRisk(p, signal, connectionPids = []) {
  if (p.pid === 1) {
    const effect = PID1_EFFECT[signal] ?? 'Every service on the server runs under it.'
    return {
      title: `Send SIG${signal} to PID 1?`,
      message: `PID 1 is the init system (${p.name}). ${effect}`,
      confirmText: `Send SIG${signal} to PID 1`,
    }
  }
  if (signal === 'CONT' || !isSshd(p)) return null
  // the listener is guarded even when this connection came through an earlier one (after a
  // restart of ssh.service): it is the way in for every later login
  const listener = /\[listener\]/.test(p.args) || /^\/\S*sshd\b/.test(p.args)
  if (!listener && !connectionPids.includes(p.pid)) return null
  // the listener's own connections outlive it (ssh.service kills only the main process); new
  // logins do not
  const effect = listener
    ? `It is the SSH listener: SIG${signal} can stop it, and then nobody can log in again until ssh.service is started.`
    : `It is an SSH server process this connection runs through: SIG${signal} can end this connection, its terminals, transfers and pages.`
  return {
    title: `Send SIG${signal} to the SSH server?`,
    message: `PID ${p.pid} (${p.args}). ${effect}`,
    confirmText: `Send SIG${signal}`,
  }
}
