import { confirmDialog } from '../../../kit/dialogs.js'
import { autoUpdatesScript } from './scripts.js'

export async function autoUpdatesFlow({ session, status, runQuickAction }) {
  const enable = status.autoUpdates !== 'on'
  const missing = status.autoUpdates === 'missing'
  if (enable) {
    const tool = session.pkg === 'apt' ? 'unattended-upgrades' : 'dnf-automatic'
    const message = `${tool} installs security updates daily${missing ? ' (the package is installed first)' : ''}. Reboots are never done automatically.`
    if (!(await confirmDialog('Enable automatic security updates?', message, { confirmText: 'Enable' }))) return
  } else {
    const sure = await confirmDialog('Disable automatic updates?', 'Security updates will no longer be installed automatically.',
      { danger: true, confirmText: 'Disable' })
    if (!sure) return
  }
  const script = autoUpdatesScript(session.pkg, enable)
  await runQuickAction(enable ? 'Enable automatic updates' : 'Disable automatic updates', script, enable && missing)
}
