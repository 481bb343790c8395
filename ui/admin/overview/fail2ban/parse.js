// Output of "fail2ban-client status sshd" and of our jail file. fail2ban 1.0 puts a tab after
// the colon, older releases a space: any blanks are accepted.
function count(text, label) {
  const m = new RegExp(label + ':\\s*(\\d+)').exec(text)
  return m ? Number(m[1]) : 0
}

export function parseFail2banStatus(text) {
  const list = /Banned IP list:[ \t]*([^\n]*)/.exec(text)
  return {
    failed: count(text, 'Currently failed'),
    totalFailed: count(text, 'Total failed'),
    banned: count(text, 'Currently banned'),
    totalBanned: count(text, 'Total banned'),
    ips: list ? list[1].split(/\s+/).filter(Boolean) : [],
  }
}

const LOOPBACK = new Set(['127.0.0.1/8', '::1'])

function value(text, key) {
  const m = new RegExp('^[ \\t]*' + key + '[ \\t]*=[ \\t]*(.*)$', 'm').exec(text)
  return m ? m[1].trim() : undefined
}

export function parseJailFile(text) {
  const out = {}
  const maxretry = value(text, 'maxretry')
  if (maxretry !== undefined && maxretry !== '' && Number.isFinite(Number(maxretry))) out.maxretry = Number(maxretry)
  const findtime = value(text, 'findtime')
  if (findtime !== undefined) out.findtime = findtime
  const bantime = value(text, 'bantime')
  if (bantime !== undefined) out.bantime = bantime
  const ignore = value(text, 'ignoreip')
  out.ignoreIp = (ignore || '').split(/\s+/).filter((e) => e && !LOOPBACK.has(e)).join(' ')
  return out
}

// The read command's output: the jail status before the first "==conf" line, the file after it.
export function splitRead(text) {
  const at = text.indexOf('==conf')
  if (at < 0) return { status: text, conf: '' }
  return { status: text.slice(0, at), conf: text.slice(at + 6).replace(/^\n/, '') }
}
