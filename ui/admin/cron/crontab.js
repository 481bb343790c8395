// Crontab text as a list of entries and back, schedules checked, described and
// stepped through. Pure: nothing here touches a server. Lines the user did not
// touch are written back with their text as read.

const MONTHS = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec']
const DAYS = ['sun', 'mon', 'tue', 'wed', 'thu', 'fri', 'sat']
const MONTH_WORDS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December']
const DAY_WORDS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday']

// Names map to values: months start at 1, days at 0.
export const cronFieldBounds = [
  { field: 'minute', min: 0, max: 59 },
  { field: 'hour', min: 0, max: 23 },
  { field: 'day of month', min: 1, max: 31 },
  { field: 'month', min: 1, max: 12, names: MONTHS, first: 1, words: MONTH_WORDS },
  { field: 'day of week', min: 0, max: 7, names: DAYS, first: 0, words: DAY_WORDS },
]

export const cronMacros = {
  '@yearly': '0 0 1 1 *',
  '@annually': '0 0 1 1 *',
  '@monthly': '0 0 1 * *',
  '@weekly': '0 0 * * 0',
  '@daily': '0 0 * * *',
  '@midnight': '0 0 * * *',
  '@hourly': '0 * * * *',
}
const MACRO_NAMES = ['@reboot', ...Object.keys(cronMacros)]

export const cronPresets = [
  { label: 'Every minute', schedule: '* * * * *' },
  { label: 'Every 5 minutes', schedule: '*/5 * * * *' },
  { label: 'Every 15 minutes', schedule: '*/15 * * * *' },
  { label: 'Every 30 minutes', schedule: '*/30 * * * *' },
  { label: 'Hourly', schedule: '0 * * * *' },
  { label: 'Every 6 hours', schedule: '0 */6 * * *' },
  { label: 'Daily at midnight', schedule: '0 0 * * *' },
  { label: 'Daily at 03:00', schedule: '0 3 * * *' },
  { label: 'Weekly (Sunday 00:00)', schedule: '0 0 * * 0' },
  { label: 'Weekdays at 09:00', schedule: '0 9 * * 1-5' },
  { label: 'Monthly (1st, 00:00)', schedule: '0 0 1 * *' },
  { label: 'Yearly (Jan 1st)', schedule: '0 0 1 1 *' },
  { label: 'At reboot', schedule: '@reboot' },
]

const WORD = '(?:\\*|\\d+|[A-Za-z]{3})'
const ITEM = `${WORD}(?:-(?:\\d+|[A-Za-z]{3}))?(?:/\\d+)?`
export const cronFieldPattern = new RegExp(`^${ITEM}(?:,${ITEM})*$`)

const JOB_LINE = /^(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(.+)$/
const MACRO_LINE = /^(@[a-z]+)\s+(.+)$/
const ENV_LINE = /^\s*([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(.*)$/
const HEADER_WORDS = /(^|\s)m\s+h\s+dom(\s|$)/
const MAX_LABEL = 120
// A name that would read back as a disabled job (or that starts with this
// prefix) is written after it: "# name: 5 4 * * * nightly". No schedule starts
// with "name:", so such a line is never a job, and a disabled job never a name.
const NAME_PREFIX = 'name: '

// A job line as {schedule, command}, or null. Strict mode is for commented
// lines: only real schedules count, so ordinary sentences stay comments.
export function parseCronLine(line, strict) {
  const t = String(line).trim()
  if (t.startsWith('@')) {
    const m = MACRO_LINE.exec(t)
    if (!m || !MACRO_NAMES.includes(m[1])) return null
    return { schedule: m[1], command: m[2] }
  }
  const m = JOB_LINE.exec(t)
  if (!m) return null
  const fields = m.slice(1, 6)
  const schedule = fields.join(' ')
  if (strict && (!fields.every((f) => cronFieldPattern.test(f)) || scheduleError(schedule) !== '')) return null
  return { schedule, command: m[6] }
}

function commentText(trimmed) {
  return trimmed.replace(/^#+/, '').replace(/^\s/, '')
}

// The text of a name line as the name it holds.
function labelOf(comment) {
  const text = commentText(comment).trim()
  return text.startsWith(NAME_PREFIX) ? text.slice(NAME_PREFIX.length).trim() : text
}

// The comment line that names a job.
function labelLine(label) {
  const named = parseCronLine(label, true) !== null || label.startsWith(NAME_PREFIX.trim())
  return '# ' + (named ? NAME_PREFIX : '') + label
}

function takeLabel(entries, lineAsRead) {
  const prev = entries[entries.length - 1]
  if (prev && prev.kind === 'other' && prev.text.trim().startsWith('#')) {
    const label = labelOf(prev.text.trim())
    if (label !== '' && !HEADER_WORDS.test(label) && label.length <= MAX_LABEL) {
      entries.pop()
      return { label, text: prev.text + '\n' + lineAsRead }
    }
  }
  return { label: '', text: lineAsRead }
}

function addJob(entries, job, enabled, lineAsRead) {
  const { label, text } = takeLabel(entries, lineAsRead)
  const entry = { kind: 'job', schedule: job.schedule, command: job.command, enabled, label }
  entry.orig = { text, schedule: job.schedule, command: job.command, enabled, label }
  entries.push(entry)
}

export function parseCrontab(text) {
  const entries = []
  for (const line of String(text).replace(/\r/g, '').split('\n')) {
    const t = line.trim()
    if (t.startsWith('#')) {
      const rest = commentText(t)
      const job = rest !== '' ? parseCronLine(rest, true) : null
      if (job) addJob(entries, job, false, line)
      else entries.push({ kind: 'other', text: line })
      continue
    }
    if (t === '') {
      entries.push({ kind: 'other', text: line })
      continue
    }
    const env = ENV_LINE.exec(t)
    if (env) {
      entries.push({ kind: 'env', name: env[1], value: env[2] })
      continue
    }
    const job = parseCronLine(line, false)
    if (job) addJob(entries, job, true, line)
    else entries.push({ kind: 'other', text: line })
  }
  while (entries.length && entries[entries.length - 1].kind === 'other' && entries[entries.length - 1].text.trim() === '') {
    entries.pop()
  }
  return entries
}

const oneLine = (s) => String(s).replace(/\r\n|\r|\n/g, ' ')

function untouched(job) {
  const o = job.orig
  return !!o && o.schedule === job.schedule && o.command === job.command && o.enabled === job.enabled && o.label === job.label
}

export function serializeCrontab(entries) {
  const lines = []
  for (const e of entries) {
    if (e.kind === 'other') lines.push(e.text)
    else if (e.kind === 'env') lines.push(e.name + '=' + e.value)
    else if (untouched(e)) lines.push(e.orig.text)
    else {
      const label = oneLine(e.label || '').trim()
      if (label !== '') lines.push(labelLine(label))
      lines.push((e.enabled ? '' : '# ') + e.schedule + ' ' + oneLine(e.command))
    }
  }
  return lines.join('\n') + '\n'
}

// Why a variable cannot be written, or '' when it can. A line break in the
// value would start a new crontab line, that is, an extra job.
export function variableError(name, value) {
  if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(String(name).trim())) return 'Invalid variable name'
  if (/[\r\n]/.test(String(value))) return 'A variable value cannot contain a line break'
  return ''
}

function parseFieldValue(text, bounds) {
  if (bounds.names) {
    const i = bounds.names.indexOf(text.toLowerCase())
    if (i >= 0) return i + bounds.first
  }
  if (!/^\d+$/.test(text)) throw new Error(`Invalid value "${text}"`)
  const n = Number(text)
  if (n < bounds.min || n > bounds.max) throw new Error(`Value ${n} out of range ${bounds.min}-${bounds.max}`)
  return n
}

function parseScheduleField(text, bounds) {
  const values = new Set()
  for (const item of text.split(',')) {
    const slash = item.indexOf('/')
    const base = slash < 0 ? item : item.slice(0, slash)
    let step = 1
    if (slash >= 0) {
      const s = item.slice(slash + 1)
      if (!/^\d+$/.test(s) || Number(s) < 1) throw new Error(`Invalid step in "${item}"`)
      step = Number(s)
    }
    let start
    let end
    if (base === '*') {
      start = bounds.min
      end = bounds.max
    } else if (base.includes('-')) {
      const dash = base.indexOf('-')
      start = parseFieldValue(base.slice(0, dash), bounds)
      end = parseFieldValue(base.slice(dash + 1), bounds)
      if (start > end) throw new Error(`Invalid range "${base}"`)
    } else {
      start = parseFieldValue(base, bounds)
      end = slash < 0 ? start : bounds.max
    }
    for (let v = start; v <= end; v += step) values.add(v)
  }
  return values
}

// The allowed values of the five fields. A day field counts as "star" when it
// begins with "*", as cron itself decides: then only the other day field
// restricts the day (a stepped star like */2 does not join the OR rule).
export function validateSchedule(schedule) {
  let t = String(schedule).trim()
  if (cronMacros[t]) t = cronMacros[t]
  const fields = t.split(/\s+/)
  if (fields.length !== 5) throw new Error('A schedule needs 5 fields: minute hour day-of-month month day-of-week')
  const [min, hour, dom, mon, dow] = fields.map((f, i) => parseScheduleField(f, cronFieldBounds[i]))
  if (dow.has(7)) {
    dow.delete(7)
    dow.add(0)
  }
  return { min, hour, dom, mon, dow, domStar: fields[2].startsWith('*'), dowStar: fields[4].startsWith('*') }
}

export function scheduleError(schedule) {
  if (String(schedule).trim() === '@reboot') return ''
  try {
    validateSchedule(schedule)
    return ''
  } catch (e) {
    return e.message
  }
}

const DAY_MS = 86400000
const HORIZON_DAYS = 1830

// The first run strictly after `from` (the current minute never counts), as
// a Date, or null. Clock values are the server's: `offset` minutes east of UTC.
export function nextRun(schedule, offset, from = new Date()) {
  if (String(schedule).trim() === '@reboot') return null
  let p
  try {
    p = validateSchedule(schedule)
  } catch {
    return null
  }
  const shift = offset * 60000
  const start = new Date(from.getTime() + shift)
  start.setUTCSeconds(0, 0)
  const first = start.getTime() + 60000
  const firstDay = Date.UTC(new Date(first).getUTCFullYear(), new Date(first).getUTCMonth(), new Date(first).getUTCDate())
  const hours = [...p.hour].sort((a, b) => a - b)
  const minutes = [...p.min].sort((a, b) => a - b)
  for (let d = 0; d < HORIZON_DAYS; d++) {
    const day = new Date(firstDay + d * DAY_MS)
    if (!p.mon.has(day.getUTCMonth() + 1)) continue
    const domOk = p.dom.has(day.getUTCDate())
    const dowOk = p.dow.has(day.getUTCDay())
    let match
    if (p.domStar && p.dowStar) match = true
    else if (p.domStar) match = dowOk
    else if (p.dowStar) match = domOk
    else match = domOk || dowOk
    if (!match) continue
    for (const h of hours) {
      for (const m of minutes) {
        const t = day.getTime() + h * 3600000 + m * 60000
        if (t >= first) return new Date(t - shift)
      }
    }
  }
  return null
}

// Up to `count` next runs, each searched from one second after the last.
export function nextRuns(schedule, offset, from = new Date(), count = 3) {
  const runs = []
  let at = from
  while (runs.length < count) {
    const r = nextRun(schedule, offset, at)
    if (!r) break
    runs.push(r)
    at = new Date(r.getTime() + 1000)
  }
  return runs
}

const pad2 = (s) => String(s).padStart(2, '0')

// "today HH:MM" or "YYYY-MM-DD HH:MM", both in the server's clock.
export function formatRunTime(moment, offset, now = new Date()) {
  const a = new Date(moment.getTime() + offset * 60000)
  const b = new Date(now.getTime() + offset * 60000)
  const date = (d) => `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`
  const time = `${pad2(a.getUTCHours())}:${pad2(a.getUTCMinutes())}`
  return date(a) === date(b) ? `today ${time}` : `${date(a)} ${time}`
}

function nameWord(text, bounds) {
  if (!bounds.words) return text
  let v
  const i = bounds.names.indexOf(text.toLowerCase())
  if (i >= 0) v = i + bounds.first
  else if (/^\d+$/.test(text)) v = Number(text)
  else return text
  if (bounds.names === DAYS && v === 7) v = 0
  return bounds.words[v - bounds.first] ?? text
}

// The words for one field: "1, 15", "Monday–Friday", "every 10 from 5".
export function describeField(field, index) {
  const bounds = cronFieldBounds[index]
  return String(field)
    .split(',')
    .map((item) => {
      const slash = item.indexOf('/')
      const base = slash < 0 ? item : item.slice(0, slash)
      const words = base === '*' ? '' : base.split('-').map((v) => nameWord(v, bounds)).join('–')
      if (slash < 0) return words
      const step = item.slice(slash + 1)
      return `every ${step}` + (words ? ` from ${words}` : '')
    })
    .join(', ')
}

const MACRO_TEXT = {
  '@reboot': 'At system startup',
  '@yearly': 'Once a year (Jan 1st, 00:00)',
  '@annually': 'Once a year (Jan 1st, 00:00)',
  '@monthly': 'Monthly (1st, 00:00)',
  '@weekly': 'Weekly (Sunday 00:00)',
  '@daily': 'Daily at 00:00',
  '@midnight': 'Daily at 00:00',
  '@hourly': 'Every hour',
}

const numeric = (s) => /^\d+$/.test(s)

function timePhrase(m, h) {
  const everyM = /^\*\/(\d+)$/.exec(m)
  const everyH = /^\*\/(\d+)$/.exec(h)
  if (m === '*' && h === '*') return 'Every minute'
  if (everyM && h === '*') return `Every ${everyM[1]} minutes`
  if (numeric(m) && h === '*') return m === '0' ? 'Every hour' : `Every hour at :${pad2(m)}`
  if (numeric(m) && everyH) return `Every ${everyH[1]} hours at :${pad2(m)}`
  if (numeric(m) && numeric(h)) return `At ${pad2(h)}:${pad2(m)}`
  if (numeric(m) && /^\d+(,\d+)+$/.test(h)) return 'At ' + h.split(',').map((x) => `${pad2(x)}:${pad2(m)}`).join(', ')
  const text = (m === '*' ? 'every minute' : 'minute ' + describeField(m, 0)) + (h !== '*' ? ' past hour ' + describeField(h, 1) : '')
  return text.charAt(0).toUpperCase() + text.slice(1)
}

export function describeSchedule(schedule) {
  const t = String(schedule).trim()
  if (MACRO_TEXT[t]) return MACRO_TEXT[t]
  if (scheduleError(t) !== '') return 'Invalid schedule'
  const [m, h, dom, mon, dow] = t.split(/\s+/)
  const phrase = timePhrase(m, h)
  if (dom === '*' && mon === '*' && dow === '*' && numeric(m) && numeric(h)) return 'Daily ' + phrase.toLowerCase()
  const parts = [phrase]
  if (dom !== '*') parts.push(`on day ${describeField(dom, 2)} of the month`)
  if (mon !== '*') parts.push(`in ${describeField(mon, 3)}`)
  if (dow !== '*') {
    if (dow === '1-5') parts.push('on weekdays')
    else if (dow === '0,6' || dow === '6,0') parts.push('on weekends')
    else parts.push(`on ${describeField(dow, 4)}`)
  }
  return parts.join(' ')
}

// What cron hands to the shell: the text before the first unescaped "%"
// (the rest is the job's standard input), with "\%" turned into "%".
export function cronRunCommand(command) {
  const s = String(command)
  let cut = s.length
  for (let i = 0; i < s.length; i++) {
    if (s[i] === '%' && (i === 0 || s[i - 1] !== '\\')) {
      cut = i
      break
    }
  }
  return s.slice(0, cut).replace(/\\%/g, '%')
}
