// What the buttons of the Quick actions rows do, by row id. Each action lives in its own folder
// beside this file (sshd/, fail2ban/, power/, updates/, cleanup/, system/) and is added here; a
// row without an entry keeps its button disabled.
//
// An entry is one of:
//   { dialog: Component, closeReloads: boolean, withStatus: boolean }
//       opens the dialog with the properties `session` and (when withStatus is not false)
//       `status`, the card's current QuickSettingsStatus. Its `done` event closes it and loads
//       the status again; its `close` event closes it, and loads the status again when
//       closeReloads is true.
//   { run: async (ctx) => void }
//       a short flow of prompts and one script. ctx = { session, status, runQuickAction,
//       reload, setBusy }; runQuickAction(title, script, show = false) runs the script as a sudo task,
//       toasts the outcome, reloads the status and answers whether it succeeded; setBusy(text)
//       shows the card's busy text ('' clears it).
import Fail2banDialog from './fail2ban/Fail2banDialog.vue'
import CleanupDialog from './cleanup/CleanupDialog.vue'
import { hostnameFlow, swapFlow, timezoneFlow } from './system/flows.js'
import UpdatesDialog from './updates/UpdatesDialog.vue'
import { autoUpdatesFlow } from './updates/autoUpdatesFlow.js'
import SshPortDialog from './sshd/SshPortDialog.vue'
import { loginPolicyFlow } from './sshd/loginPolicy.js'
import PowerDialog from './power/PowerDialog.vue'

export const QUICK_ACTIONS = {
  port: { dialog: SshPortDialog },
  login: { run: loginPolicyFlow },
  power: { dialog: PowerDialog },
  f2b: { dialog: Fail2banDialog, closeReloads: true },
  updates: { dialog: UpdatesDialog, closeReloads: true },
  auto: { run: autoUpdatesFlow },
  host: { run: hostnameFlow },
  tz: { run: timezoneFlow },
  swap: { run: swapFlow },
  clean: { dialog: CleanupDialog, closeReloads: true, withStatus: false },
}
