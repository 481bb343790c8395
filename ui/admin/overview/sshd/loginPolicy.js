import { confirmDialog, formDialog } from '../../../kit/dialogs.js'
import { toaster } from '../../../kit/toasts.js'
import { errorText } from '../../../kit/text.js'
import { authorizedKeysCheck, restoreSshConfigScript, sshLoginScript } from './scripts.js'

const ROOT_OPTIONS = [
  { value: 'yes', label: 'Allowed (password or key)' },
  { value: 'prohibit-password', label: 'Keys only (prohibit-password)' },
  { value: 'no', label: 'Blocked' },
]

// Refusals of a policy that would lock this application out: a text, or '' when it may go on.
export function loginRefusal(profile, root, passwords) {
  if (!passwords && profile.authMethod === 'password') {
    return 'This app logs in to the server with a password. Switch this server to SSH key login first (Edit server), then disable passwords.'
  }
  if (profile.username === 'root' && (root === 'no' || (root === 'prohibit-password' && profile.authMethod === 'password'))) {
    return 'This app logs in as root with these credentials. That would lock it out. Log in as a sudo user (or with a key) first.'
  }
  return ''
}

// The "SSH login" row: asks for the policy, refuses lock-outs, applies it, proves a fresh login
// and rolls back at once when that fails.
export async function loginPolicyFlow({ session, status, runQuickAction, setBusy }) {
  const current = status.rootLogin === 'without-password' ? 'prohibit-password' : status.rootLogin
  const values = await formDialog('SSH login security', [
    {
      key: 'root', label: 'Root login', type: 'select', options: ROOT_OPTIONS,
      value: ROOT_OPTIONS.some((o) => o.value === current) ? current : 'prohibit-password',
    },
    {
      key: 'passwords', label: 'Allow password logins (all users)', type: 'checkbox', value: status.passwordAuth !== 'no',
      hint: 'Turning this off allows SSH keys only. Every user who logs in with a password will be locked out.',
    },
  ], {
    message: 'Settings are written to the top of sshd_config, checked with sshd -t and rolled back automatically if this app can no longer log in.',
    confirmText: 'Apply',
  })
  if (!values) return
  const root = values.root
  const passwords = !!values.passwords
  const profile = session.profile
  const refusal = loginRefusal(profile, root, passwords)
  if (refusal) {
    toaster.err(refusal)
    return
  }
  if (!passwords) {
    let out = ''
    try {
      out = await session.run(authorizedKeysCheck)
    } catch {
      out = ''
    }
    if (!out.includes('yes')) {
      const go = await confirmDialog('No authorized keys found',
        `${profile.username} has no ~/.ssh/authorized_keys file. If the key this app uses is configured elsewhere (AuthorizedKeysFile, certificates) you can continue. Otherwise you will be locked out.`,
        { confirmText: 'Continue anyway', danger: true })
      if (!go) return
    }
  }
  if (!(await runQuickAction('SSH login security', sshLoginScript(root, passwords)))) return
  setBusy('Verifying login…')
  try {
    await session.api.testPort(profile.id, profile.port)
    toaster.ok('Verified: this app can still log in')
  } catch (e) {
    toaster.err(`Login test failed (${errorText(e)}). Rolling back…`)
    await runQuickAction('Roll back SSH login security', restoreSshConfigScript([]))
  } finally {
    setBusy('')
  }
}
