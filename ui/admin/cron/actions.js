// The cron page's server-side steps: each composes its script with the
// builders and runs it through the tab's session. `user` is null for the
// login user (plain `run`) and an account name for another (sudo).
import { crontabText, parseProbe, userList } from './parse.js'
import {
  catCmd, cronService, installScript, logScript, probeScript, readCrontabCmd, removeCrontabScript, runNowScript,
  spoolListCmd, startServiceScript, systemFilesScript, writeCrontabScript, cronFlavour,
} from './scripts.js'
import { parseSystemFiles } from './parse.js'

export function loginUser(session) {
  return session.profile.username
}

// null for the login user, else the name: the form every builder takes.
export function crontabUser(session, name) {
  return name === loginUser(session) ? null : name
}

function runAs(session, user, script) {
  return user === null ? session.run(script) : session.sudo(script)
}

export async function probe(session) {
  const service = cronService(session.pkg)
  const found = parseProbe(await session.run(probeScript(session.serviceStatusSnippet(service))))
  let spool = ''
  try {
    spool = await session.sudo(spoolListCmd)
  } catch {
    // accounts without a crontab are still listed from getent
  }
  return { ...found, service, users: userList(loginUser(session), found.users, spool) }
}

export async function readCrontab(session, user) {
  return crontabText(await session.exec(readCrontabCmd(user), { sudo: user !== null }))
}

function withNewline(text) {
  return text.endsWith('\n') ? text : text + '\n'
}

// Writes `text` only if the crontab still reads as `expected` (the text last
// read or written); resolves with the text now on the server.
export async function writeCrontab(session, user, text, expected) {
  const body = withNewline(text)
  await session.withTempFiles([body, expected, ''], (files) => runAs(session, user, writeCrontabScript(user, files)))
  return body
}

export async function removeCrontab(session, user, expected) {
  await session.withTempFiles([expected, ''], (files) => runAs(session, user, removeCrontabScript(user, files)))
}

export function runNow(session, user, title, runCommand) {
  return session.job(title, runNowScript(user, runCommand), { sudo: user !== null })
}

export async function startService(session, service) {
  await session.sudo(startServiceScript(session.serviceCmd(service, 'enable'), session.serviceCmd(service, 'start')))
}

export function installCron(session) {
  const { package: name, service } = cronFlavour(session.pkg)
  return session.job(
    'Install cron',
    installScript(session.installCmd([name]), session.serviceCmd(service, 'enable'), session.serviceCmd(service, 'start')),
    { sudo: true },
  )
}

export function readLog(session, service) {
  return session.sudo(logScript(service))
}

export async function listSystemFiles(session) {
  return parseSystemFiles(await session.run(systemFilesScript))
}

export async function readSystemFile(session, path) {
  try {
    return await session.sudo(catCmd(path))
  } catch {
    return await session.run(catCmd(path))
  }
}
