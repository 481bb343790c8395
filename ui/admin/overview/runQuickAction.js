import { toaster } from '../../kit/toasts.js'
import { errorText } from '../../kit/text.js'
import { lastOutputLine } from './parse.js'

// The runner the Quick actions card hands to its row flows: runs one script as a sudo task,
// reports it by its last output line, and reloads the card's status whatever happened.
// `setBusy(text)` shows the card's busy text ('' clears it); `reload()` loads the status again.
export function createQuickActionRunner({ session, setBusy, reload }) {
  return async function runQuickAction(title, script, show = false) {
    setBusy(title)
    try {
      const rec = await session.job(title, script, { sudo: true, show })
      const last = lastOutputLine(rec.output)
      if (rec.status === 'success') {
        toaster.ok(last || `${title}: done`)
        return true
      }
      toaster.err(`${title} failed: ${last || 'see Tasks for details'}`)
      return false
    } catch (e) {
      toaster.err(`${title} failed: ${lastOutputLine(errorText(e)) || 'see Tasks for details'}`)
      return false
    } finally {
      setBusy('')
      reload()
    }
  }
}
