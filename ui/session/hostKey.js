// The core refuses an unknown or changed host key with an error text that
// begins with one of these markers, followed by the presented fingerprint.
// Only the start of the text counts: the rest of an error can carry text that
// the server chose (a disconnect message, say), and a marker in there must not
// open a trust prompt, let alone turn a changed key into the milder
// unknown-key prompt.
const REFUSAL = /^(UNKNOWN_HOST_KEY|HOST_KEY_MISMATCH):(\S+)/

export function hostKeyRefusal(text) {
  const m = REFUSAL.exec(String(text))
  if (!m) return null
  return { kind: m[1] === 'UNKNOWN_HOST_KEY' ? 'unknown' : 'mismatch', fingerprint: m[2] }
}
