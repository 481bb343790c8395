// Day numbers as the shadow file keeps them: whole days since 1970-01-01 UTC.
const DAY_MS = 86400000

export function todayNumber(now = Date.now()) {
  return Math.floor(now / DAY_MS)
}

// YYYY-MM-DD of a day number, in UTC.
export function dayText(day) {
  if (day === null || day === undefined || !Number.isFinite(day)) return ''
  return new Date(day * DAY_MS).toISOString().slice(0, 10)
}

// The day number of a YYYY-MM-DD text (its UTC midnight), or null.
export function dayNumber(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text ?? '').trim())
  if (!m) return null
  const ms = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]))
  const back = new Date(ms)
  // 2026-02-30 is no date, not March the 2nd
  if (back.getUTCMonth() !== Number(m[2]) - 1 || back.getUTCDate() !== Number(m[3])) return null
  return Math.floor(ms / DAY_MS)
}

// An account whose expiry day has come (the shadow file's day counts as
// already expired).
export function isExpired(user, today = todayNumber()) {
  return user.expire !== null && user.expire !== undefined && user.expire <= today
}
