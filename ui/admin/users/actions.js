// The page's server-side steps, shared by its views: each composes its script
// with the builders and runs it through the tab's session. Refusals that keep
// the connected account from shutting itself out are made here, before any
// script runs, and thrown as errors with the message to show.
import { parseAccounts, parseSessions } from './parse.js'
import { fileLines, fileText, parseAuthorizedKeys } from './keys.js'
import { homeRemovalRefusal } from './account.js'
import { FORCED_CHANGE_LOCKOUT, leavingAdmin, selfEditRefusal, selfRefusal, tempTexts, validateAccountForm } from './form.js'
import {
  accountProbe, createAccountScript, deleteUserScript, editAccountScript, homeFactsScript, installAuthorizedKeysCommand,
  membersScript, readKeysCommand, sessionsScript, setPasswordScript, writeOwnKeysCommand,
} from './scripts.js'

export function isSelf(session, user) {
  return !!user && user.name === session.profile.username
}

// The probe with sudo, else without (no password states then).
export async function loadAccounts(session) {
  try {
    return { data: parseAccounts(await session.sudo(accountProbe)), noSudo: false }
  } catch {
    return { data: parseAccounts(await session.run(accountProbe)), noSudo: true }
  }
}

export function passwordRefusal(session, user, password, force) {
  if (/[\r\n]/.test(password)) return 'Password cannot contain line breaks'
  // an expired password stops new logins and sudo of the connected account
  // ("Password change required but no TTY available")
  if (force && isSelf(session, user)) return selfRefusal(user.name, FORCED_CHANGE_LOCKOUT)
  return ''
}

export async function setPassword(session, user, password, force) {
  const refusal = passwordRefusal(session, user, password, force)
  if (refusal) throw new Error(refusal)
  await session.withTempFiles([user.name + ':' + password + '\n'], ([file]) => session.sudo(setPasswordScript(file, user.name, force)))
}

// Validates, then creates or edits the account; resolves with the name.
export async function saveAccount(session, data, user, f) {
  const message = validateAccountForm(f, data, user) || selfEditRefusal(f, user, data, isSelf(session, user))
  if (message) throw new Error(message)
  const { texts, password, key } = tempTexts(f, user)
  await session.withTempFiles(texts, async (files) => {
    const pw = password >= 0 ? files[password] : null
    const script = user ? editAccountScript(f, user, data, pw) : createAccountScript(f, pw, key >= 0 ? files[key] : null)
    if (script) await session.sudo(script)
  })
  return f.name
}

// Why "Delete home directory" is not offered for the user, or null.
export async function homeRemovalCheck(session, data, user) {
  let facts = ''
  try {
    facts = await session.sudo(homeFactsScript(user.home))
  } catch {
    // unknown: not offered
  }
  return homeRemovalRefusal(user, data, facts)
}

export async function deleteUser(session, user, options) {
  if (isSelf(session, user) || user.uid === 0) throw new Error('This account cannot be deleted here')
  await session.sudo(deleteUserScript(user, options))
}

export function membersRefusal(session, data, group, before, after) {
  const me = data.users.find((u) => isSelf(session, u))
  if (!me || me.uid === 0 || group !== data.adminGroup || me.group === group) return ''
  if (before.includes(me.name) && !after.includes(me.name)) {
    return selfRefusal(me.name, leavingAdmin(group))
  }
  return ''
}

export async function saveMembers(session, data, group, before, after) {
  const refusal = membersRefusal(session, data, group, before, after)
  if (refusal) throw new Error(refusal)
  await session.sudo(membersScript(group, before, after, data.tools.has('gpasswd')))
}

// Deleting the admin group takes sudo from everyone in it.
export function groupDeleteRefusal(session, data, group) {
  const me = data.users.find((u) => isSelf(session, u))
  if (!me || me.uid === 0 || group.name !== data.adminGroup || !group.members.includes(me.name)) return ''
  return selfRefusal(me.name, 'deleting the ' + group.name + ' group could take away your sudo access.')
}

// The account's authorized_keys as lines and keys; a missing file is empty.
export async function loadKeys(session, user) {
  const self = isSelf(session, user)
  const cmd = readKeysCommand(user.name, user.home, self)
  const text = self ? await session.run(cmd) : await session.sudo(cmd)
  const lines = fileLines(text)
  return { lines, keys: await parseAuthorizedKeys(lines.join('\n')) }
}

export async function saveKeys(session, user, lines) {
  const self = isSelf(session, user)
  await session.withTempFiles([fileText(lines)], ([file]) =>
    self ? session.run(writeOwnKeysCommand(user.home, file)) : session.sudo(installAuthorizedKeysCommand(user.name, user.home, file)),
  )
}

export async function loadSessions(session) {
  return parseSessions(await session.run(sessionsScript))
}
