import { toaster } from '../../kit/toasts.js'
import { confirmDialog } from '../../kit/dialogs.js'
import { errorText } from '../../kit/text.js'
import { lastOutputLine } from '../overview/parse.js'
import { envFileText, inspectCmd, runCmd } from './scripts.js'

// How the page runs its docker commands: through sudo when the login cannot
// reach the daemon itself. `build` makes the command, so a value the builder
// refuses ends as the same error toast as a failed command.
export function dockerRunner(session, useSudo) {
  const opts = () => ({ sudo: !!useSudo() })
  return {
    run: (cmd) => session.run(cmd, opts()),

    async act(build, okText) {
      try {
        await session.run(build(), opts())
        if (okText) toaster.ok(okText)
        return true
      } catch (e) {
        toaster.err(e)
        return false
      }
    },

    // The output window record of an "Inspect" button.
    inspect(kind, id, name) {
      const cmd = inspectCmd(kind, id)
      return { title: `Inspect ${name}`, load: () => session.run(cmd, opts()) }
    },

    // A destructive action behind the danger confirmation with a Remove
    // button; true when it ran, whatever its outcome, so the list reloads.
    async remove(title, message, build, okText) {
      if (!(await confirmDialog(title, message, { danger: true, confirmText: 'Remove' }))) return false
      await this.act(build, okText)
      return true
    },

    // A task in the task log; its failure is told by its last output line.
    async task(title, cmd, okText) {
      const rec = await session.job(title, cmd, opts())
      if (rec.status === 'success') {
        toaster.ok(okText)
        return true
      }
      if (rec.status !== 'cancelled') toaster.err(`${title} failed: ${lastOutputLine(rec.output) || 'see Tasks'}`)
      return false
    },

    // The run form's values are checked before anything is written; the
    // environment goes to a private file that only lives while the task runs.
    async runContainer(form) {
      const env = envFileText(form.env)
      runCmd(form, '')
      const title = `docker run ${String(form.image).trim()}`
      if (!env) return this.task(title, runCmd(form, ''), 'Container started')
      try {
        return await session.withTempFiles([env], ([file]) => this.task(title, runCmd(form, file), 'Container started'))
      } catch (e) {
        toaster.err(errorText(e))
        return false
      }
    },
  }
}
