import { confirmDialog, formDialog } from '../../../kit/dialogs.js'
import { formatBytes } from '../../../kit/format.js'
import { errorText } from '../../../kit/text.js'
import { toaster } from '../../../kit/toasts.js'
import { SWAP_SIZES, hostnamePattern, hostnameScript, listTimezonesCommand, swapScript, timezoneScript } from './scripts.js'

export const HOSTNAME_ERROR = 'Invalid hostname: use letters, digits and hyphens, with dots between labels of at most 63 characters; 64 characters in all.'
export const SWAPPINESS_ERROR = 'Swappiness must be a whole number from 0 to 100'

export async function hostnameFlow({ session, runQuickAction }) {
  const values = await formDialog('Change hostname', [
    {
      key: 'name', label: 'Hostname', required: true,
      value: session.sys ? session.sys.hostname : '',
      placeholder: 'web-1 or web-1.example.com',
    },
    { key: 'hosts', label: 'Update the 127.0.1.1 line in /etc/hosts', type: 'checkbox', value: true },
  ], { confirmText: 'Change' })
  if (!values) return
  const name = String(values.name).trim()
  if (!hostnamePattern.test(name)) {
    toaster.err(HOSTNAME_ERROR)
    return
  }
  if (await runQuickAction('Change hostname', hostnameScript(name, !!values.hosts)) && session.sys) {
    session.sys.hostname = name
  }
}

// The zones offered: the server's list, with the current zone first when the list lacks it
// (an old alias the server still uses).
export function zoneChoices(listed, current) {
  const zones = String(listed).split('\n').map((l) => l.trim()).filter(Boolean)
  if (current && !zones.includes(current)) zones.unshift(current)
  return zones
}

export async function timezoneFlow({ session, status, runQuickAction, setBusy = () => {} }) {
  let zones
  setBusy('Loading timezones…')
  try {
    zones = zoneChoices(await session.run(listTimezonesCommand), status.timezone)
  } catch (e) {
    toaster.err(errorText(e))
    return
  } finally {
    setBusy('')
  }
  if (!zones.length) return
  const canSync = status.tools.has('timedatectl') && !!(session.sys && session.sys.systemd)
  const fields = [{
    key: 'zone', label: 'Timezone', type: 'select', value: status.timezone || 'UTC',
    options: zones.map((z) => ({ value: z, label: z })),
  }]
  if (canSync) {
    fields.push({
      key: 'ntp', label: 'Synchronise the clock automatically (NTP)', type: 'checkbox', value: status.ntp !== 'no',
    })
  }
  const values = await formDialog('Timezone & time sync', fields, {
    confirmText: 'Apply',
    message: status.ntpSynced === false ? 'The clock is currently not synchronised.' : undefined,
  })
  if (!values) return
  const script = timezoneScript(values.zone, canSync ? !!values.ntp : null, session.pkg)
  await runQuickAction('Set timezone', script)
}

export function swapSizeLabel(mib) {
  return mib < 1024 ? `${mib} MB` : `${mib / 1024} GB`
}

// The select's options: keep, remove (only with a swap file) and the offered sizes.
export function swapOptions(status) {
  const file = status.swap.find((s) => s.name === '/swapfile')
  const options = [{ value: 'keep', label: `Keep current (${file ? formatBytes(file.size) : 'none'})` }]
  if (file) options.push({ value: 0, label: 'Remove the swap file' })
  for (const mib of SWAP_SIZES) options.push({ value: mib, label: swapSizeLabel(mib) })
  return options
}

// A whole number from 0 to 100 written in digits, else null.
export function parseSwappiness(text) {
  const t = String(text).trim()
  if (!/^\d{1,3}$/.test(t)) return null
  const n = Number(t)
  return n <= 100 ? n : null
}

export async function swapFlow({ status, runQuickAction }) {
  const others = status.swap.filter((s) => s.name !== '/swapfile')
  const values = await formDialog('Swap file', [
    { key: 'size', label: 'Size of /swapfile', type: 'select', value: 'keep', options: swapOptions(status) },
    {
      key: 'swappiness', label: 'Swappiness (0–100)', type: 'number',
      value: String(status.swappiness === null ? 60 : status.swappiness),
      hint: 'Lower = keep more in RAM. 10–30 suits most servers; the kernel default is 60.',
    },
  ], {
    confirmText: 'Apply',
    message: others.length
      ? `Other swap is active and is left untouched: ${others.map((s) => `${s.name} (${formatBytes(s.size)})`).join(', ')}.`
      : undefined,
  })
  if (!values) return
  const size = values.size === 'keep' ? null : Number(values.size)
  const swappiness = parseSwappiness(values.swappiness)
  if (swappiness === null) {
    toaster.err(SWAPPINESS_ERROR)
    return
  }
  if (size === 0) {
    const sure = await confirmDialog('Remove swap file?',
      'Its contents are moved back into RAM first. This fails if there is not enough free memory.',
      { confirmText: 'Remove', danger: true })
    if (!sure) return
  }
  await runQuickAction(size === null ? 'Set swappiness' : 'Configure swap file', swapScript(size, swappiness), size !== null)
}
