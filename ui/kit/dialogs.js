import { reactive } from 'vue'
import { newId } from './ids.js'

export const dialogQueue = reactive([])

function initialValue(field) {
  if (field.value !== undefined) return field.value
  return field.type === 'checkbox' ? false : ''
}

export function isBlank(value) {
  return value === null || value === undefined || String(value).trim() === ''
}

// True while some required field of the request holds only blanks.
export function missingRequired(request) {
  return (request.fields || []).some((f) => f.required && isBlank(request.values[f.key]))
}

// Queues a request; DialogHost draws it. Resolves with a copy of the values
// (confirmed) or null (cancelled).
export function openDialog(request) {
  return new Promise((resolve) => {
    const values = {}
    for (const f of request.fields || []) values[f.key] = initialValue(f)
    const entry = { ...request, id: newId(), values, resolve: null }
    entry.resolve = (result) => {
      const i = dialogQueue.findIndex((r) => r.id === entry.id)
      if (i < 0) return
      dialogQueue.splice(i, 1)
      resolve(result)
    }
    dialogQueue.push(entry)
  })
}

export function confirmRequest(request) {
  if (missingRequired(request)) return false
  request.resolve({ ...request.values })
  return true
}

export function cancelRequest(request) {
  request.resolve(null)
}

// The message cut into pieces for drawing: the texts listed in `mono` (a
// fingerprint, say) are marked to be shown in the monospace face. Joined
// again, the pieces give the message unchanged.
export function messageParts(message, mono = []) {
  const wanted = (mono || []).filter((m) => typeof m === 'string' && m !== '')
  const parts = []
  let rest = String(message)
  while (rest !== '') {
    let at = -1
    let hit = ''
    for (const m of wanted) {
      const i = rest.indexOf(m)
      if (i >= 0 && (at < 0 || i < at)) {
        at = i
        hit = m
      }
    }
    if (at < 0) {
      parts.push({ text: rest, mono: false })
      break
    }
    if (at > 0) parts.push({ text: rest.slice(0, at), mono: false })
    parts.push({ text: hit, mono: true })
    rest = rest.slice(at + hit.length)
  }
  return parts
}

export async function confirmDialog(title, message, options = {}) {
  const result = await openDialog({
    title,
    message,
    mono: options.mono,
    confirmText: options.confirmText,
    danger: options.danger,
  })
  return result !== null
}

export async function promptDialog(title, label, value = '', options = {}) {
  const result = await openDialog({
    title,
    message: options.message,
    confirmText: options.confirmText,
    fields: [{ key: 'v', label, value, required: true, placeholder: options.placeholder }],
  })
  if (result === null) return null
  return result.v === undefined || result.v === null ? '' : String(result.v)
}

export function formDialog(title, fields, options = {}) {
  return openDialog({ ...options, title, fields })
}
