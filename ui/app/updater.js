// The application's own updates: a timed check, the install flow and the
// state that the tab bar's button and the update dialog show.
import { reactive } from 'vue'
import { appVersion, updaterCheck, downloadAndInstall, closeResource, restartApp } from '../kit/bridge.js'
import { errorText } from '../kit/text.js'

export const FIRST_CHECK_MS = 10000
export const CHECK_EVERY_MS = 21600000

export const updaterState = reactive({
  current: '',
  update: null,
  checking: false,
  open: false,
  phase: 'idle',
  downloaded: 0,
  total: 0,
  error: '',
})

export function installBusy() {
  return updaterState.phase === 'downloading' || updaterState.phase === 'installing'
}

// Reads the running version and schedules the checks. Resolves to a function
// that cancels them.
export async function initUpdater() {
  updaterState.current = await appVersion()
  const first = setTimeout(checkForUpdates, FIRST_CHECK_MS)
  const every = setInterval(checkForUpdates, CHECK_EVERY_MS)
  return () => {
    clearTimeout(first)
    clearInterval(every)
  }
}

export async function checkForUpdates() {
  if (updaterState.checking || installBusy()) return
  updaterState.checking = true
  try {
    const found = await updaterCheck()
    const previous = updaterState.update
    updaterState.update = found
    if (previous && previous !== found) closeResource(previous.rid).catch(() => {})
    if (found && updaterState.phase === 'error') updaterState.phase = 'idle'
  } catch (e) {
    console.warn('updater', e)
  } finally {
    updaterState.checking = false
  }
}

function onInstallEvent(e) {
  if (!e || typeof e !== 'object') return
  if (e.event === 'Started') updaterState.total = e.data?.contentLength ?? 0
  else if (e.event === 'Progress') updaterState.downloaded += e.data?.chunkLength ?? 0
  else if (e.event === 'Finished') updaterState.phase = 'installing'
}

export async function installUpdate() {
  const update = updaterState.update
  if (!update || installBusy()) return
  Object.assign(updaterState, { phase: 'downloading', downloaded: 0, total: 0, error: '' })
  try {
    await downloadAndInstall(update.rid, onInstallEvent)
    await restartApp()
  } catch (e) {
    updaterState.phase = 'error'
    updaterState.error = errorText(e)
  }
}
