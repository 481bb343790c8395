// The pure side of ServerForm: initial values, validity, the secret rule and
// the ServerInput it saves.

export const SWATCHES = ['#6fa0f0', '#5cb88a', '#dba853', '#e8686c', '#b48ee6', '#5fbfc2', '#e48bb4', '#8f949c']
export const DEFAULT_KEY_PATH = '~/.ssh/id_ed25519'

export function initialFields(server) {
  const s = server || {}
  return {
    name: server ? s.name : '',
    host: server ? s.host : '',
    port: server ? s.port : 22,
    username: server ? s.username : 'root',
    authMethod: server ? s.authMethod : 'password',
    keyPath: s.keyPath || DEFAULT_KEY_PATH,
    color: s.color || SWATCHES[0],
    group: s.group || '',
    password: '',
    passphrase: '',
    sudoPassword: '',
  }
}

export function initialMarks() {
  return { password: false, passphrase: false, sudoPassword: false }
}

function saved(server, flag) {
  return !!(server && server[flag])
}

export function isValid(f, server) {
  const port = Number(f.port)
  if (!String(f.host).trim()) return false
  if (!String(f.username).trim()) return false
  if (f.port === '' || f.port === null || !(port > 0 && port < 65536)) return false
  if (f.authMethod === 'password' && !f.password && !saved(server, 'hasPassword')) return false
  if (f.authMethod === 'key' && !String(f.keyPath).trim()) return false
  return true
}

// Typed text replaces the secret; an empty field with the remove mark on a
// saved secret removes it; otherwise the key stays out and the stored secret
// is kept.
export function secretValue(typed, remove, isSaved) {
  if (typed) return typed
  if (remove && isSaved) return ''
  return undefined
}

export function buildInput(f, marks, server) {
  const input = {
    id: server ? server.id : null,
    name: f.name,
    host: f.host,
    port: Number(f.port),
    username: f.username,
    authMethod: f.authMethod,
    keyPath: f.authMethod === 'key' ? f.keyPath : null,
    color: f.color,
    group: f.group,
  }
  const hasPw = saved(server, 'hasPassword')
  const hasPp = saved(server, 'hasPassphrase')
  const hasSudo = saved(server, 'hasSudoPassword')

  const password = f.authMethod === 'password' ? secretValue(f.password, false, hasPw) : hasPw ? '' : undefined
  const passphrase =
    f.authMethod === 'key' ? secretValue(f.passphrase, marks.passphrase, hasPp) : hasPp ? '' : undefined
  const sudoPassword = secretValue(f.sudoPassword, marks.sudoPassword, hasSudo)

  if (password !== undefined) input.password = password
  if (passphrase !== undefined) input.passphrase = passphrase
  if (sudoPassword !== undefined) input.sudoPassword = sudoPassword
  return input
}
