// For the scratch tests: records every command text that a session sends to
// its server (plain and streamed), to prove that no password was one of them.
export function recordSentCommands(session) {
  const sent = []
  const api = session.api
  const exec = api.exec
  const stream = api.execStream
  api.exec = (connId, cmd, sudo) => {
    sent.push(cmd)
    return exec(connId, cmd, sudo)
  }
  api.execStream = (connId, id, cmd, sudo, cb) => {
    sent.push(cmd)
    return stream(connId, id, cmd, sudo, cb)
  }
  return sent
}
