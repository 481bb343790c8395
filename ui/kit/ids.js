export function newId() {
  return crypto.randomUUID()
}

export const PASSWORD_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789'

export function generatePassword(length = 20) {
  const values = new Uint32Array(length)
  crypto.getRandomValues(values)
  let out = ''
  for (const v of values) out += PASSWORD_ALPHABET[v % PASSWORD_ALPHABET.length]
  return out
}
