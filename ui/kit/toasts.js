import { reactive } from 'vue'
import { newId } from './ids.js'
import { errorText } from './text.js'

export const toastList = reactive([])

export function dismissToast(id) {
  const i = toastList.findIndex((t) => t.id === id)
  if (i >= 0) toastList.splice(i, 1)
}

export function pushToast(text, kind = 'info', ms = 4000) {
  const id = newId()
  toastList.push({ id, kind, text })
  // removal by id: a toast that a click already removed stays removed
  setTimeout(() => dismissToast(id), ms)
  return id
}

export const toaster = {
  ok: (text) => pushToast(text, 'success', 4000),
  err: (e) => pushToast(errorText(e), 'error', 8000),
  info: (text) => pushToast(text, 'info', 4000),
  warn: (text) => pushToast(text, 'warn', 6000),
}
