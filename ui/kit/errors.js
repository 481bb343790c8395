// Every test of an error's text happens here. Rejected calls carry the core's
// error text as a plain string; the few texts the page tells apart are listed
// in docs/protocol.md ("Error texts the page matches on"). Each test takes the
// error as caught (text, Error or anything else).
import { errorText } from './text.js'

const CANCELLED = 'Cancelled'

// The core refuses an unknown or changed host key with an error text that
// begins with one of these markers, followed by the presented fingerprint.
// Only the start of the text counts: the rest of an error can carry text that
// the server chose (a disconnect message, say), and a marker in there must not
// open a trust prompt, let alone turn a changed key into the milder
// unknown-key prompt.
const HOST_KEY_REFUSAL = /^(UNKNOWN_HOST_KEY|HOST_KEY_MISMATCH):(\S+)/

// Failures that may mean the connection has gone; whether it has is then
// asked with ssh_is_connected, so a false alarm costs one call.
const MAYBE_LOST = /not connected|channel|disconnected|senderror|closed/i

const PERMISSION = /permission|denied/i

// Every session slot of the connection is taken (the server's MaxSessions).
const SESSION_LIMIT = /^The server allows \d+ sessions per connection/

// {kind: 'unknown' | 'mismatch', fingerprint} or null.
export function hostKeyRefusal(e) {
  const m = HOST_KEY_REFUSAL.exec(errorText(e))
  if (!m) return null
  return { kind: m[1] === 'UNKNOWN_HOST_KEY' ? 'unknown' : 'mismatch', fingerprint: m[2] }
}

// What a view shows for a host-key refusal: the marker is for the page, not
// for people.
export function hostKeyRefusalText({ kind, fingerprint }) {
  return kind === 'unknown'
    ? `The server's host key is not trusted yet (fingerprint ${fingerprint})`
    : `The server's host key has changed (new fingerprint ${fingerprint})`
}

// A job (streamed command, transfer) ended by job_cancel.
export function isCancelled(e) {
  return errorText(e) === CANCELLED
}

export function mayMeanLostConnection(e) {
  return MAYBE_LOST.test(errorText(e))
}

// A channel refused at the server's session limit: a periodic probe skips its
// turn; a terminal shows the text, which says what to do.
export function isSessionLimit(e) {
  return SESSION_LIMIT.test(errorText(e))
}

// Access refused, by the server's file system or this computer's.
export function mentionsPermission(e) {
  return PERMISSION.test(errorText(e))
}

// A text a page knows from its own script (a marker exported beside the
// script) or from the tool the script runs: a string is looked for anywhere
// in the text, a RegExp is tested on it.
export function errorMatches(e, pattern) {
  const text = errorText(e)
  return pattern instanceof RegExp ? pattern.test(text) : text.includes(pattern)
}
