// The page's edits of a crontab's entries: each returns a new list, so the
// page's state changes only once the save has succeeded.
import { formatRunTime, nextRun } from './crontab.js'

export const NEW_JOB = { index: -1, label: '', schedule: '0 * * * *', command: '', enabled: true }

export function jobFromForm(form) {
  return {
    kind: 'job',
    label: form.label.trim(),
    schedule: form.schedule.trim().replace(/\s+/g, ' '),
    command: form.command.trim(),
    enabled: !!form.enabled,
  }
}

export function putJob(entries, index, job) {
  return index < 0 ? [...entries, job] : entries.map((e, i) => (i === index ? job : e))
}

// A flipped job keeps its recorded text, so flipping twice writes the line as read.
export function toggleJob(entries, index) {
  return entries.map((e, i) => (i === index ? { ...e, enabled: !e.enabled } : e))
}

export function without(entries, index) {
  return entries.filter((_, i) => i !== index)
}

// An edited variable stays in place; a new one goes above the first job.
export function putVariable(entries, index, name, value) {
  const env = { kind: 'env', name, value }
  if (index >= 0) return entries.map((e, i) => (i === index ? env : e))
  const first = entries.findIndex((e) => e.kind === 'job')
  if (first < 0) return [...entries, env]
  return [...entries.slice(0, first), env, ...entries.slice(first)]
}

export function nextRunText(job, offset, now = new Date()) {
  if (!job.enabled) return '—'
  if (job.schedule.trim() === '@reboot') return 'at boot'
  const r = nextRun(job.schedule, offset, now)
  return r ? formatRunTime(r, offset, now) : '—'
}
