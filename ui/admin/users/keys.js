import { toBase64, fromBase64 } from '../../kit/bytes.js'

// OpenSSH's public key types, the two security-key types with their "@"
// suffix included.
export const sshKeyTypePattern =
  /^(?:ssh-(?:rsa|dss|ed25519|ed448)|ecdsa-sha2-nistp\d+|sk-ssh-ed25519@openssh\.com|sk-ecdsa-sha2-nistp256@openssh\.com)$/
const BASE64 = /^[A-Za-z0-9+/]+={0,3}$/

// Words at white space outside double quotes; the quotes stay in the word, so
// command="a b" stays whole. Inside quotes \" is a quote, as sshd reads it.
export function splitKeyLine(line) {
  const words = []
  let word = ''
  let quoted = false
  for (let i = 0; i < line.length; i++) {
    const c = line[i]
    if (quoted && c === '\\' && line[i + 1] === '"') {
      word += '\\"'
      i++
    } else if (c === '"') {
      quoted = !quoted
      word += c
    } else if (!quoted && /\s/.test(c)) {
      if (word) words.push(word)
      word = ''
    } else {
      word += c
    }
  }
  if (word) words.push(word)
  return words
}

export function parseAuthorizedKey(line) {
  const text = String(line ?? '').trim()
  if (!text || text.startsWith('#')) return null
  const words = splitKeyLine(text)
  const at = words.findIndex((w) => sshKeyTypePattern.test(w))
  if (at < 0 || at + 1 >= words.length || !BASE64.test(words[at + 1])) return null
  return {
    line: text,
    options: words.slice(0, at).join(' '),
    type: words[at],
    blob: words[at + 1],
    comment: words.slice(at + 2).join(' '),
  }
}

// "SHA256:" + unpadded base64 of the blob's digest, as ssh-keygen -l prints.
export async function keyFingerprint(blob) {
  let bytes
  try {
    bytes = fromBase64(blob)
  } catch {
    return ''
  }
  if (!bytes || !bytes.length) return ''
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))
  return 'SHA256:' + toBase64(digest).replace(/=+$/, '')
}

export async function parseAuthorizedKeys(text) {
  const keys = []
  for (const line of String(text).split('\n')) {
    const key = parseAuthorizedKey(line)
    if (key) keys.push({ ...key, fingerprint: await keyFingerprint(key.blob) })
  }
  return keys
}

// The badge text: "ed25519", "ecdsa-sha2-nistp256", "sk-ssh-ed25519".
export function keyTypeLabel(type) {
  return type.replace(/^ssh-/, '').replace(/@openssh\.com$/, '')
}

// The file's lines as the editor keeps them: no carriage returns, no final
// empty line. Lines that are not keys stay as they are.
export function fileLines(text) {
  const lines = String(text).replace(/\r/g, '').split('\n')
  if (lines.length && lines[lines.length - 1] === '') lines.pop()
  return lines
}

export function fileText(lines) {
  const out = [...lines]
  if (out.length && out[out.length - 1].trim() === '') out.pop()
  return out.join('\n') + '\n'
}

// The lines after adding the keys of `input`, or an error message.
export function addKeyLines(lines, keys, input) {
  const wanted = String(input).split('\n').map((l) => l.trim()).filter(Boolean)
  const known = new Set(keys.map((k) => k.blob))
  const added = []
  for (const l of wanted) {
    const key = parseAuthorizedKey(l)
    if (!key) return { error: 'Not a valid public key: ' + l.slice(0, 60) + '…' }
    if (known.has(key.blob)) continue
    known.add(key.blob)
    added.push(l)
  }
  if (!added.length) return { error: 'This key is already authorized.' }
  return { lines: [...lines, ...added], count: added.length }
}

export function removeKeyLines(lines, key) {
  return lines.filter((l) => l.trim() !== key.line)
}
