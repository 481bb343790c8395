import { confirmDialog } from '../kit/dialogs.js'
import { toaster } from '../kit/toasts.js'
import { errorText } from '../kit/text.js'
import { hostKeyRefusal } from '../kit/errors.js'

function unknownKeyMessage(p, fp) {
  return (
    `The authenticity of ${p.host}:${p.port} can't be established.\n\n` +
    `Fingerprint:\n${fp}\n\nTrust this host and continue?`
  )
}

function changedKeyMessage(p, fp) {
  return (
    `WARNING: The host key for ${p.host} has changed. This could mean someone is intercepting the connection, ` +
    `or the server was reinstalled.\n\nNew fingerprint:\n${fp}\n\nOnly continue if you expected this change.`
  )
}

// Connects a session, asking the user to trust an unknown or changed host
// key. Resolves whichever way the connect ends; only a failed trust call
// rejects.
export async function connectSession(session) {
  try {
    await session.connect({ askHostKey: true })
    return
  } catch (e) {
    const t = errorText(e)
    const refusal = hostKeyRefusal(t)
    const p = session.profile
    if (!refusal) {
      toaster.err(`${p.name}: ${t}`)
      return
    }
    // The tab waits for this answer (status 'connecting'): it shows a failure
    // only once the key is refused or the prompt closed.
    const fp = refusal.fingerprint
    const ok =
      refusal.kind === 'unknown'
        ? await confirmDialog('Unknown host', unknownKeyMessage(p, fp), { confirmText: 'Trust & connect', mono: [fp] })
        : await confirmDialog('Host key changed!', changedKeyMessage(p, fp), {
            confirmText: 'Replace key & connect',
            danger: true,
            mono: [fp],
          })
    session.awaiting = null
    if (!ok) {
      session.status = 'error'
      session.error = 'Host key not trusted'
      return
    }
    try {
      await session.api.hostTrust(p.id, fp)
    } catch (err) {
      session.status = 'error'
      session.error = errorText(err)
      throw err
    }
    await connectSession(session)
  }
}
