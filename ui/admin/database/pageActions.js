// The databases page's actions. `page` holds the page state and the helpers
// the actions share: session, adapter(), name(), loadLists(), detect(),
// show(output request).
import { confirmDialog, formDialog, promptDialog } from '../../kit/dialogs.js'
import { toaster } from '../../kit/toasts.js'
import { generatePassword } from '../../kit/ids.js'
import { removalLines } from './parse.js'
import { postgresQuery, postgresSql } from './adapters/postgres.js'
import {
  backupFolderCmd,
  backupTarget,
  configFolder,
  fixedPackages,
  folderOf,
  installCommand,
  installPlan,
  logsCmd,
  quickSetupText,
  quickSetupUrl,
  serverPackages,
  simulateRemoval,
  uninstallCommand,
  DPKG_LIST,
} from './scripts.js'

export const OUTPUT_WIDTH = '640px'

const passwordField = (label, length, value = '') => ({
  key: 'password',
  label,
  type: 'password',
  required: true,
  value,
  generate: () => generatePassword(length),
})

export function createActions(page) {
  const s = page.session
  const state = page.state

  // Every account action: busy while it runs, a toast, the lists reloaded.
  async function runAction(fn, okText) {
    state.busy = true
    try {
      await fn()
      toaster.ok(typeof okText === 'function' ? okText() : okText)
      page.loadLists()
      return true
    } catch (e) {
      toaster.err(e)
      return false
    } finally {
      state.busy = false
    }
  }

  async function install(kind) {
    const plan = installPlan(kind, s)
    const extra = kind === 'mongo' ? " MongoDB's official repository will be added." : ''
    if (!(await confirmDialog(`Install ${plan.name}?`, `${plan.name} will be installed and started.${extra}`, { confirmText: 'Install' }))) return
    state.busy = true
    let rec
    try {
      rec = await s.job(`Install ${plan.name}`, installCommand(plan, (svc, a) => s.serviceCmd(svc, a)), { sudo: true })
    } finally {
      state.busy = false
    }
    if (rec.status === 'success') toaster.ok(`${plan.name} installed`)
    page.detect()
  }

  // Debian-family servers: the installed server packages, and what apt
  // would remove with them, are shown before anything is removed.
  async function uninstall() {
    const id = state.engine
    const st = state.status[id]
    const name = page.name()
    let names = fixedPackages(id, st.flavor)
    let removal = ''
    if (s.isDebian) {
      try {
        names = serverPackages(id, await s.run(DPKG_LIST))
        if (names.length) removal = removalLines(await s.run(simulateRemoval(names))).join('\n')
      } catch (e) {
        toaster.err(e)
        return
      }
    }
    const message =
      `${name} will be stopped and its packages removed. Data directories are usually kept, but make a backup first.` +
      (removal ? '\n\n' + removal : '')
    if (!(await confirmDialog(`Uninstall ${name}?`, message, { danger: true, confirmText: 'Uninstall' }))) return
    state.busy = true
    let rec
    try {
      const cmd = uninstallCommand(
        { engineName: name, service: st.service, names, debian: s.isDebian },
        (svc, a) => s.serviceCmd(svc, a),
        (n) => s.removeCmd(n),
      )
      rec = await s.job(`Uninstall ${name}`, cmd, { sudo: true })
    } finally {
      state.busy = false
    }
    if (rec.status === 'success') toaster.ok(`${name} removed`)
    page.detect()
  }

  async function service(action) {
    const name = page.name()
    state.busy = true
    try {
      await s.sudo(s.serviceCmd(state.status[state.engine].service, action))
      toaster.ok(`${name}: ${action} done`)
    } catch (e) {
      toaster.err(e)
    } finally {
      state.busy = false
    }
    page.detect()
  }

  function console_() {
    s.openTerminal(`${page.name()} console`, page.adapter().consoleCmd())
  }

  async function adminLogin() {
    const id = state.engine
    const current = state.logins[id]
    const values = await formDialog(
      `${page.name()} admin login`,
      [
        { key: 'user', label: 'User', required: true, value: current ? current.user : id === 'mysql' ? 'root' : 'admin' },
        { key: 'password', label: 'Password', type: 'password', required: true },
      ],
      { message: 'Used for this session only and not saved to disk.', confirmText: 'Use credentials' },
    )
    if (!values) return
    state.logins[id] = { user: values.user, password: values.password }
    page.loadLists()
  }

  function forgetLogin() {
    state.logins[state.engine] = null
    page.loadLists()
  }

  function logs() {
    const svc = state.status[state.engine].service
    const systemd = !!(s.sys && s.sys.systemd)
    page.show({ title: `${page.name()} logs`, load: () => s.sudo(logsCmd(systemd, svc)) })
  }

  async function config() {
    const id = state.engine
    let folder = configFolder(id, s.isDebian)
    if (id === 'postgres') {
      try {
        const rows = await postgresQuery(s, postgresSql.configFile)
        folder = folderOf(rows.length ? rows[0][0] : '')
      } catch {
        // the distribution's usual place
      }
    }
    s.navigate('files', { path: folder, sudo: true })
  }

  async function createDb() {
    const fields = [{ key: 'name', label: 'Database name', required: true }]
    if (state.engine === 'postgres') {
      fields.push({
        key: 'owner',
        label: 'Owner',
        type: 'select',
        value: '',
        options: [{ value: '', label: '(postgres)' }, ...state.users.map((u) => ({ value: u.name, label: u.name }))],
      })
    }
    const v = await formDialog('Create database', fields, { confirmText: 'Create' })
    if (!v) return
    const name = v.name.trim()
    const a = page.adapter()
    await runAction(() => a.createDb(name, v.owner || undefined), `Created database ${name}`)
  }

  async function dropDb(d) {
    const answer = await promptDialog('Drop database', `Type "${d.name}" to confirm`, '', {
      message: `This permanently deletes the database "${d.name}" and all of its data.`,
      confirmText: 'Drop database',
    })
    if (answer === null) return
    if (answer !== d.name) {
      toaster.warn('Name did not match. Nothing was dropped.')
      return
    }
    const a = page.adapter()
    await runAction(() => a.dropDb(d.name), `Dropped ${d.name}`)
  }

  async function backup(d) {
    const id = state.engine
    const home = s.info && s.info.home ? s.info.home : ''
    const { folder, path } = backupTarget(home, id, d.name, new Date())
    try {
      await s.run(backupFolderCmd(folder))
    } catch (e) {
      toaster.err(e)
      return
    }
    const rec = await page.adapter().backup(d.name, path).catch((e) => {
      toaster.err(e)
      return null
    })
    if (!rec || rec.status !== 'success') return
    if (await confirmDialog('Backup complete', `Saved to ${path}`, { confirmText: 'Show in Files' })) {
      s.navigate('files', { path: folder, sudo: false })
    }
  }

  async function createUser() {
    const a = page.adapter()
    const fields = [
      { key: 'name', label: 'User name', required: true },
      passwordField('Password', 20),
    ]
    if (a.scopeLabel) {
      fields.push({
        key: 'scope',
        label: a.scopeLabel,
        value: a.defaultScope,
        hint: a.id === 'mysql' ? 'localhost, % (any host), or an IP / pattern' : undefined,
      })
    }
    const v = await formDialog('Create user', fields, { confirmText: 'Create' })
    if (!v) return
    const name = v.name.trim()
    const scope = v.scope === undefined ? a.defaultScope : v.scope.trim() || a.defaultScope
    await runAction(() => a.createUser(name, v.password, scope), `Created user ${name}`)
  }

  async function dropUser(u) {
    const where = u.scope ? ` (${u.scope})` : ''
    if (!(await confirmDialog('Drop user?', `Delete user "${u.name}"${where}?`, { danger: true, confirmText: 'Drop user' }))) return
    const a = page.adapter()
    await runAction(() => a.dropUser(u), `Dropped ${u.name}`)
  }

  async function setPassword(u) {
    const v = await formDialog(`Change password for ${u.name}`, [passwordField('New password', 20)], { confirmText: 'Change' })
    if (!v) return
    const a = page.adapter()
    await runAction(() => a.setPassword(u, v.password), `Password changed for ${u.name}`)
  }

  function dbChoices(withAll) {
    const list = page.grantTargets().map((n) => ({ value: n, label: n }))
    return withAll ? [{ value: '*', label: '* (all databases)' }, ...list] : list
  }

  async function grant(u) {
    const a = page.adapter()
    const choices = dbChoices(a.id === 'mysql')
    if (!choices.length) {
      toaster.warn('Create a database first')
      return
    }
    const v = await formDialog(
      `Grant access to ${u.name}`,
      [
        { key: 'db', label: 'Database', type: 'select', options: choices, value: choices[0].value },
        { key: 'level', label: 'Privileges', type: 'select', options: a.grantLevels, value: a.grantLevels[0].value },
      ],
      { confirmText: 'Grant' },
    )
    if (!v) return
    await runAction(() => a.grant(u, v.db, v.level), `Granted ${v.level} on ${v.db} to ${u.name}`)
  }

  async function revoke(u) {
    const a = page.adapter()
    const choices = dbChoices(a.id === 'mysql')
    if (!choices.length) return
    const v = await formDialog(
      `Revoke access from ${u.name}`,
      [{ key: 'db', label: 'Database', type: 'select', options: choices, value: choices[0].value }],
      { confirmText: 'Revoke', danger: true },
    )
    if (!v) return
    await runAction(() => a.revoke(u, v.db), `Revoked access on ${v.db} from ${u.name}`)
  }

  function showGrants(u) {
    const a = page.adapter()
    page.show({ title: `Privileges for ${u.name}${u.scope ? '@' + u.scope : ''}`, load: () => a.showGrants(u) })
  }

  async function quickSetup() {
    const a = page.adapter()
    const id = a.id
    const fields = [
      { key: 'db', label: 'Database name', required: true, placeholder: 'myapp' },
      { key: 'user', label: 'User name', required: true, placeholder: 'myapp' },
      passwordField('Password', 24, generatePassword(24)),
    ]
    if (id === 'mysql') fields.push({ key: 'scope', label: 'Host', value: 'localhost', hint: 'Use % to allow connections from any host' })
    const v = await formDialog('Quick setup: database + user', fields, {
      message: 'Creates a database and a user with full access to it.',
      confirmText: 'Create',
    })
    if (!v) return
    const dbName = v.db.trim()
    const user = v.user.trim()
    const scope = id === 'mysql' ? (v.scope || '').trim() || 'localhost' : id === 'mongo' ? dbName : ''
    const ok = await runAction(async () => {
      if (id === 'postgres') {
        await a.createUser(user, v.password)
        await a.createDb(dbName, user)
      } else {
        await a.createDb(dbName)
        await a.createUser(user, v.password, scope)
        await a.grant({ key: user, name: user, scope, info: '', system: false }, dbName, id === 'mongo' ? 'owner' : 'all')
      }
    }, `Created ${dbName} and ${user}`)
    if (!ok) return
    const values = { db: dbName, user, password: v.password, scope }
    const text = quickSetupText(id, values, quickSetupUrl(id, values, s.profile ? s.profile.host : ''))
    page.show({ title: 'Database created', load: async () => text })
  }

  return {
    runAction,
    install,
    uninstall,
    service,
    console: console_,
    adminLogin,
    forgetLogin,
    logs,
    config,
    createDb,
    dropDb,
    backup,
    createUser,
    dropUser,
    setPassword,
    grant,
    revoke,
    showGrants,
    quickSetup,
  }
}
