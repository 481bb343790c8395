// Parsers of the Overview's probes and the rows of the Quick actions card. Pure functions.
import { formatBytes } from '../../kit/format.js'

const NUMBER = /^-?\d+(\.\d+)?$/

function number(text) {
  return typeof text === 'string' && NUMBER.test(text) ? Number(text) : null
}

// ---------------------------------------------------------------- vitals

// Sections of the vitals probe: a line beginning with "==" opens one; every other line, as it
// stands, belongs to the open section.
function vitalsSections(text) {
  const out = {}
  let open = null
  for (const line of text.split('\n')) {
    if (line.startsWith('==')) {
      open = line.slice(2).trim()
      out[open] = []
    } else if (open !== null) {
      out[open].push(line)
    }
  }
  return out
}

const sum = (list) => list.reduce((a, b) => a + b, 0)

// CPU busy percentage between two samples of the aggregate /proc/stat counters; null when the
// samples cannot give one (no previous sample, too few counters, no time passed).
export function cpuUsage(previous, counters) {
  if (!previous || previous.length < 4 || counters.length < 4) return null
  const idle = (c) => c[3] + (c[4] || 0)
  const total = sum(counters) - sum(previous)
  if (!(total > 0)) return null
  const pct = (1 - (idle(counters) - idle(previous)) / total) * 100
  return Math.min(100, Math.max(0, pct))
}

// One reading of the vitals probe, without the CPU percentage; `counters` is the CPU sample the
// next reading is compared with.
export function parseVitals(text) {
  const s = vitalsSections(text)
  const first = (name) => (s[name] && s[name].length ? s[name][0] : '')

  const mem = {}
  for (const line of s.MEM || []) {
    const m = /^(\w+):\s+(\d+)/.exec(line)
    if (m) mem[m[1]] = Number(m[2]) * 1024
  }

  const cpu = s.CPU || []
  const ci = cpu.findIndex((l, i) => i > 0 && l.startsWith('cpu'))
  const cores = parseInt(cpu[0], 10)
  const between = ci > 0 ? cpu.slice(1, ci) : []
  const cpuModel = between.map((l) => l.trim()).find((l) => l) || ''
  const counters =
    ci > 0
      ? cpu[ci]
          .trim()
          .split(/\s+/)
          .slice(1)
          .map(Number)
          .filter((n) => Number.isFinite(n))
      : []

  const loadFields = first('LOAD').split(' ')
  const load = [0, 1, 2].map((i) => number(loadFields[i]) ?? 0)

  const disks = []
  for (const line of s.DISK || []) {
    const f = line.trim().split(/\s+/)
    if (f.length < 6) continue
    const size = number(f[1])
    if (!size) continue
    disks.push({ fs: f[0], size, used: number(f[2]) ?? 0, avail: number(f[3]) ?? 0, mount: f.slice(5).join(' ') })
  }

  return {
    uptime: number(first('UP').split(' ')[0]) ?? 0,
    load,
    cores: Number.isInteger(cores) && cores > 0 ? cores : 1,
    cpuModel,
    kernel: first('KERNEL').trim(),
    memTotal: mem.MemTotal || 0,
    memAvail: mem.MemAvailable || 0,
    swapTotal: mem.SwapTotal || 0,
    swapFree: mem.SwapFree || 0,
    disks,
    ips: (s.IP || []).map((l) => l.trim()).filter((l) => l),
    procs: number(first('PROCS').trim()) ?? 0,
    users: number(first('USERS').trim()) ?? 0,
    counters,
  }
}

export function percent(part, total) {
  return total > 0 ? (part / total) * 100 : 0
}

// The colour of a usage bar.
export function usageLevel(pct) {
  if (pct > 90) return 'danger'
  if (pct > 75) return 'warn'
  return ''
}

// ---------------------------------------------------------------- status

// Sections of a probe: a line that is exactly "==" and a name opens one; other lines are trimmed
// and kept when not empty. Lines before the first marker are dropped.
export function parseSections(text) {
  const out = new Map()
  let open = null
  for (const raw of text.split('\n')) {
    const m = /^==(\w+)$/.exec(raw)
    if (m) {
      open = []
      out.set(m[1], open)
      continue
    }
    const line = raw.trim()
    if (open && line) open.push(line)
  }
  return out
}

// The second field of each line that begins with the keyword and a blank.
function keywordValues(lines, keyword) {
  const out = []
  for (const line of lines) {
    const low = line.toLowerCase()
    if (low.startsWith(keyword + ' ') || low.startsWith(keyword + '\t')) {
      const value = line.split(/\s+/)[1]
      if (value !== undefined) out.push(value)
    }
  }
  return out
}

function sshSettings(lines) {
  const ports = []
  for (const v of keywordValues(lines, 'port')) {
    const n = /^\d+$/.test(v) ? Number(v) : 0
    if (n && !ports.includes(n)) ports.push(n)
  }
  return {
    ports,
    rootLogin: (keywordValues(lines, 'permitrootlogin')[0] || '').toLowerCase(),
    passwordAuth: (keywordValues(lines, 'passwordauthentication')[0] || '').toLowerCase(),
  }
}

function autoUpdates(lines) {
  if (lines.includes('missing')) return 'missing'
  const kv = new Map()
  for (const line of lines) {
    if (!line.includes('=')) continue
    const [key, value = ''] = line.split('=')
    kv.set(key, value)
  }
  if (kv.has('apt')) {
    const v = kv.get('apt')
    return v !== '' && v !== '0' ? 'on' : 'off'
  }
  if (kv.has('install')) {
    if (kv.get('install') === 'enabled') return 'on'
    return kv.get('timer') === 'enabled' && /^(yes|true|1)$/i.test(kv.get('apply') || '') ? 'on' : 'off'
  }
  return 'unsupported'
}

function scheduled(lines) {
  const kv = new Map()
  for (const line of lines) {
    const i = line.indexOf('=')
    if (i >= 0) kv.set(line.slice(0, i), line.slice(i + 1))
  }
  const usec = number(kv.get('USEC'))
  if (usec === null) return null
  return { mode: kv.get('MODE') || 'reboot', at: Math.floor(usec / 1000) }
}

/**
 * @typedef {object} QuickSettingsStatus
 * @property {number[]} sshPorts
 * @property {boolean} sshPortsKnown
 * @property {string} rootLogin
 * @property {string} passwordAuth
 * @property {boolean} sshSocket
 * @property {string} timezone
 * @property {''|'yes'|'no'} ntp
 * @property {boolean|null} ntpSynced
 * @property {{name: string, size: number, used: number, type: string}[]} swap
 * @property {number|null} swappiness
 * @property {boolean} rebootRequired
 * @property {string[]} rebootPkgs
 * @property {{mode: string, at: number}|null} scheduled
 * @property {number|null} updates
 * @property {number|null} securityUpdates
 * @property {number|null} updatesCheckedAt
 * @property {'on'|'off'|'missing'|'unsupported'} autoUpdates
 * @property {string} firewall
 * @property {string} selinux
 * @property {'on'|'off'|'missing'} fail2ban
 * @property {number|null} banned
 * @property {Set<string>} tools
 */

/** @returns {QuickSettingsStatus} */
export function parseStatus(text) {
  const s = parseSections(text)
  const sec = (name) => s.get(name) || []

  let ssh = sshSettings(sec('sshT'))
  if (!ssh.ports.length) ssh = sshSettings(sec('sshcfg'))
  const sshPortsKnown = ssh.ports.length > 0

  const ntpLines = sec('ntp')
  const ntp = ntpLines[0] === 'yes' || ntpLines[0] === 'no' ? ntpLines[0] : ''
  const ntpSynced = ntpLines[1] === 'yes' ? true : ntpLines[1] === 'no' ? false : null

  const swap = sec('swap').map((line) => {
    const f = line.split(/\s+/)
    return { name: f[0], size: number(f[1]) ?? 0, used: number(f[2]) ?? 0, type: f[3] || '' }
  })

  const reboot = sec('reboot')
  const updates = sec('updates')
  const f2b = sec('f2b')

  return {
    sshPorts: sshPortsKnown ? ssh.ports : [22],
    sshPortsKnown,
    rootLogin: ssh.rootLogin,
    passwordAuth: ssh.passwordAuth,
    sshSocket: sec('sshsock')[0] === 'active',
    timezone: sec('tz')[0] || '',
    ntp,
    ntpSynced,
    swap,
    swappiness: number(sec('swappiness')[0]),
    rebootRequired: reboot[0] === 'yes',
    rebootPkgs: reboot.slice(1),
    scheduled: scheduled(sec('sched')),
    updates: number(updates[0]),
    securityUpdates: updates.length >= 2 ? number(updates[1]) : null,
    updatesCheckedAt: number(updates[2]) === null ? null : number(updates[2]) * 1000,
    autoUpdates: autoUpdates(sec('auto')),
    firewall: sec('fw')[0] || '',
    selinux: sec('selinux')[0] || '',
    fail2ban: f2b[0] || 'missing',
    banned: f2b.length >= 2 ? number(f2b[1]) : null,
    tools: new Set(sec('tools')),
  }
}

// ---------------------------------------------------------------- quick actions

// The line a quick action's task ended with, for its toast: colour codes removed, trimmed, cut.
export function lastOutputLine(output) {
  const plain = String(output || '')
    .replace(/\x1b\[[\d;?]*[A-Za-z]/g, '')
    .trim()
  const lines = plain.split('\n')
  return lines[lines.length - 1].trim().slice(0, 200)
}

const pad = (n) => String(n).padStart(2, '0')
const plural = (n, one, many) => (n === 1 ? one : many)

function clockTime(ms) {
  const d = new Date(ms)
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`
}

function rootLoginText(value) {
  if (value === 'yes') return 'allowed'
  if (value === 'no') return 'blocked'
  if (value === 'prohibit-password' || value === 'without-password') return 'keys only'
  return value || '?'
}

function passwordLoginText(value) {
  if (value === 'no') return 'off, keys only'
  return value ? 'allowed' : 'unknown'
}

function updatesSub(st) {
  if (st.securityUpdates > 0) {
    return `${st.securityUpdates} security ${plural(st.securityUpdates, 'update', 'updates')}`
  }
  if (st.updatesCheckedAt !== null) return 'Checked ' + new Date(st.updatesCheckedAt).toLocaleDateString()
  return 'Package index not refreshed yet'
}

function timeSyncSub(st) {
  if (st.ntp === 'yes') return st.ntpSynced === false ? 'NTP on, clock not synced' : 'Clock synced with NTP'
  if (st.ntp === 'no') return 'NTP off'
  return 'Time sync unknown'
}

const AUTO_VALUE = { on: 'On', unsupported: 'Not available' }
const AUTO_SUB = {
  missing: 'Not installed',
  on: 'Security updates install daily',
  off: 'Security updates are manual',
  unsupported: 'Needs apt or dnf',
}
const F2B_VALUE = { on: 'Active', off: 'Stopped' }

// The rows of the Quick actions card, without what their buttons do. `hostname` comes from the
// session's system information.
export function quickActionRows(st, hostname) {
  const swapTotal = sum(st.swap.map((a) => a.size))
  const banned = st.banned ?? 0
  return [
    {
      id: 'port',
      label: 'SSH port',
      value: st.sshPorts.join(', '),
      mono: true,
      sub: st.sshSocket ? 'Socket-activated sshd' : st.firewall ? `Firewall: ${st.firewall}` : 'No firewall detected',
      tone: '',
      action: 'Change',
    },
    {
      id: 'login',
      label: 'SSH login',
      value: 'Root login ' + rootLoginText(st.rootLogin),
      sub: 'Password logins ' + passwordLoginText(st.passwordAuth),
      tone: st.passwordAuth === 'no' ? '' : 'warn',
      action: 'Change',
    },
    {
      id: 'power',
      label: 'Power',
      value: st.scheduled
        ? `${st.scheduled.mode === 'reboot' ? 'Reboot' : 'Shutdown'} at ${clockTime(st.scheduled.at)}`
        : st.rebootRequired
          ? 'Reboot required'
          : 'Running',
      sub: st.scheduled
        ? 'Logged-in users are warned'
        : st.rebootRequired
          ? 'To finish installing updates'
          : 'Reboot or shut down',
      tone: st.scheduled || st.rebootRequired ? 'warn' : '',
      action: 'Reboot…',
    },
    {
      id: 'updates',
      label: 'Package updates',
      value: st.updates === null ? 'Not checked' : st.updates === 0 ? 'Up to date' : `${st.updates} pending`,
      sub: updatesSub(st),
      tone: st.securityUpdates > 0 ? 'danger' : '',
      action: st.updates ? 'Review' : 'Check',
    },
    {
      id: 'auto',
      label: 'Automatic updates',
      value: AUTO_VALUE[st.autoUpdates] || 'Off',
      sub: AUTO_SUB[st.autoUpdates],
      tone: st.autoUpdates === 'off' || st.autoUpdates === 'missing' ? 'warn' : '',
      action: st.autoUpdates === 'on' ? 'Turn off' : 'Turn on',
      disabled: st.autoUpdates === 'unsupported',
    },
    {
      id: 'f2b',
      label: 'Fail2ban',
      value: F2B_VALUE[st.fail2ban] || 'Not installed',
      sub: st.fail2ban === 'on' ? `${banned} ${plural(banned, 'IP', 'IPs')} banned` : 'Bans IPs that fail SSH logins',
      tone: st.fail2ban === 'on' ? '' : 'warn',
      action: st.fail2ban === 'missing' ? 'Set up' : 'Manage',
    },
    {
      id: 'host',
      label: 'Hostname',
      value: hostname || 'Unknown',
      mono: true,
      sub: 'Shown in prompts and logs',
      tone: '',
      action: 'Rename',
    },
    {
      id: 'tz',
      label: 'Time zone',
      value: st.timezone || 'Unknown',
      sub: timeSyncSub(st),
      tone: st.ntpSynced === false || st.ntp === 'no' ? 'warn' : '',
      action: 'Change',
    },
    {
      id: 'swap',
      label: 'Swap',
      value: swapTotal ? formatBytes(swapTotal) : 'Off',
      sub: `Swappiness ${st.swappiness === null ? 'unknown' : st.swappiness}`,
      tone: '',
      action: 'Configure',
    },
    {
      id: 'clean',
      label: 'Disk cleanup',
      value: 'Caches, logs, old packages',
      sub: 'Shows sizes before deleting',
      tone: '',
      action: 'Scan…',
    },
  ].map((row) => ({ mono: false, disabled: false, ...row }))
}
