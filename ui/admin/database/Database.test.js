import { describe, expect, it, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { reactive } from 'vue'
import Database from './Database.vue'
import { dialogQueue } from '../../kit/dialogs.js'
import { toastList } from '../../kit/toasts.js'
import { fixture as read } from '../common/fixture.js'
import { cleanUpPages, deferred } from '../common/pageTest.js'
import { installCmd, removeCmd, serviceCmd, serviceStatusSnippet } from '../../session/commands.js'
import { DETECT_SCRIPT } from './scripts.js'

const fixture = (name) => read(import.meta.url, name)

cleanUpPages()

// A Debian server with systemd. Statement files are kept so that run can
// answer by what the statements ask; `answers` maps a pattern of the
// statement text to the output (or an Error).
function fakeSession({ detect = 'debian12-detect-mariadb-postgresql.txt', services = 'debian12-services-active.txt', answers = [] } = {}) {
  const calls = []
  let files = []
  const s = reactive({
    calls,
    profile: { host: 'db.example', username: 'deploy' },
    info: { home: '/home/deploy', isRoot: false },
    pkg: 'apt',
    isDebian: true,
    isRhel: false,
    isRoot: false,
    sys: { systemd: true, pkg: 'apt' },
    withTempFiles: vi.fn(async (texts, fn) => {
      files = texts
      calls.push({ files: texts })
      return fn(texts.map((_, i) => `/home/deploy/.cache/quorvane/t${i}`))
    }),
    run: vi.fn(async (cmd, o = {}) => {
      calls.push({ run: cmd, sudo: !!o.sudo })
      if (cmd === DETECT_SCRIPT) return fixture(detect)
      if (cmd.startsWith("echo '==")) return fixture(services)
      const text = files.join('\n')
      for (const [pattern, out] of answers) {
        if (pattern.test(text)) {
          if (out instanceof Error) throw out
          return out
        }
      }
      if (/information_schema\.schemata/.test(text)) return fixture('debian12-mariadb-list-dbs.txt')
      if (/FROM mysql\.user/.test(text)) return fixture('debian12-mariadb-list-users.txt')
      if (/SHOW GRANTS/.test(text)) return fixture('debian12-mariadb-show-grants.txt')
      if (/FROM pg_roles/.test(text)) return fixture('debian12-postgres-list-users.txt')
      if (/FROM pg_database/.test(text)) return fixture('debian12-postgres-list-dbs.txt')
      return ''
    }),
    sudo: vi.fn(async (cmd) => {
      calls.push({ sudo: cmd })
      return 'log line\n'
    }),
    job: vi.fn(async (title, cmd, o) => {
      calls.push({ job: title, cmd, sudo: !!o.sudo })
      return { status: 'success' }
    }),
    navigate: vi.fn(),
    openTerminal: vi.fn(),
    installCmd: (n) => installCmd('apt', n),
    removeCmd: (n) => removeCmd('apt', n),
    serviceCmd: (svc, a) => serviceCmd(true, svc, a),
    serviceStatusSnippet: (svc) => serviceStatusSnippet(true, svc),
  })
  return s
}

async function open(session) {
  const w = mount(Database, { props: { session, active: true }, attachTo: document.body })
  await flushPromises()
  return w
}

const button = (el, text) => el.findAll('button').find((b) => b.text() === text || b.attributes('title') === text)
const statements = (s) => s.calls.filter((c) => c.files).map((c) => c.files[0].split('\n').slice(1).join('\n').trim())
// Answers the dialog on top with the given values (null: cancel).
async function answer(values) {
  await flushPromises()
  const r = dialogQueue.at(-1)
  expect(r).toBeTruthy()
  const title = r.title
  r.resolve(values === null ? null : { ...r.values, ...values })
  await flushPromises()
  return { title, request: r }
}
const toasts = () => toastList.map((t) => `${t.kind}: ${t.text}`)
const modal = () => document.body.querySelector('[role="dialog"]')

describe('Database page', { timeout: 30000 }, () => {
  it('detects once when first shown, then lists MariaDB databases and users without the system entries', async () => {
    const s = fakeSession()
    const w = mount(Database, { props: { session: s, active: false }, attachTo: document.body })
    await flushPromises()
    expect(s.run).not.toHaveBeenCalled()
    await w.setProps({ active: true })
    expect(w.text()).toContain('Detecting database servers…')
    await flushPromises()
    expect(w.find('.engine-card .card-header').text()).toMatch(/^MariaDB\s*v10\.11\.19\s*active\s*boot: enabled$/)
    expect(w.findAll('.engine-tabs .dot.success')).toHaveLength(2)
    const dbs = w.findAll('.db-list tbody tr').map((r) => r.attributes('data-db'))
    expect(dbs).toEqual(['-x', 'back\\\\slash', 'nl\nx', 't\tx'])
    expect(w.find('.db-list tr[data-db="-x"]').text()).toContain('0 B, 0 tables, utf8mb4')
    expect(w.findAll('.user-list tbody tr').map((r) => r.attributes('data-user'))).toEqual(['u1@localhost'])
    await w.find('.toolbar input[type="checkbox"]').setValue(true)
    expect(w.findAll('.db-list tbody tr')).toHaveLength(8)
    expect(w.find('.db-list tr[data-db="mysql"]').text()).toContain('system')
    expect(w.find('.db-list tr[data-db="mysql"] button[title="Drop"]').exists()).toBe(false)
    // without a login: statements through sudo, no option file
    const list = s.calls.find((c) => c.run && c.run.includes('-N -B'))
    expect(list.sudo).toBe(true)
    w.vm.state.engine = 'mysql'
    await w.setProps({ active: false })
    await w.setProps({ active: true })
    expect(s.calls.filter((c) => c.run === DETECT_SCRIPT)).toHaveLength(1)
  })

  it('shows the access-denied hint, and after an admin login loads as that user without sudo', async () => {
    const s = fakeSession({ answers: [[/FROM mysql\.user|schemata/, new Error("ERROR 1698 (28000): Access denied for user 'root'@'localhost'")]] })
    const w = await open(s)
    expect(w.find('.page-error').text()).toContain(
      "Access denied for user 'root'@'localhost'\n\nThe server's root account requires a password. Click \"Admin login\" and enter MySQL admin credentials.",
    )
    button(w, 'Admin login').trigger('click')
    const { request } = await answer({ user: 'admin', password: "p'w" })
    expect([request.title, request.message, request.confirmText]).toEqual(['MariaDB admin login', 'Used for this session only and not saved to disk.', 'Use credentials'])
    const last = s.calls.filter((c) => c.files).at(-1)
    expect(last.files[1]).toBe('[client]\nuser="admin"\npassword="p\'w"\n')
    expect(s.calls.filter((c) => c.run && c.run.includes('-N -B')).at(-1).sudo).toBe(false)
    expect(w.find('.engine-card .login-user').text()).toBe('admin')
    button(w, 'Forget login').trigger('click')
    await flushPromises()
    expect(button(w, 'Admin login')).toBeTruthy()
    expect(s.calls.filter((c) => c.run && c.run.includes('-N -B')).at(-1).sudo).toBe(true)
  })

  it('drops nothing when the typed name does not match, and drops on the exact name', async () => {
    const s = fakeSession()
    const w = await open(s)
    w.find('.db-list tr[data-db="t\tx"] button[title="Drop"]').trigger('click')
    const { request } = await answer({ v: 'tx' })
    expect(request.message).toBe('This permanently deletes the database "t\tx" and all of its data.')
    expect(request.fields[0].label).toBe('Type "t\tx" to confirm')
    expect(toasts()).toEqual(['warn: Name did not match. Nothing was dropped.'])
    expect(statements(s).filter((t) => t.startsWith('DROP'))).toEqual([])
    w.find('.db-list tr[data-db="t\tx"] button[title="Drop"]').trigger('click')
    await answer({ v: 't\tx' })
    expect(statements(s)).toContain('DROP DATABASE `t\tx`;')
    expect(toasts()).toContain('success: Dropped t\tx')
  })

  it('quick setup on MariaDB: database, user, grant all, then the summary with the URL', async () => {
    const s = fakeSession()
    const w = await open(s)
    button(w, 'Database + user').trigger('click')
    await flushPromises()
    const r = dialogQueue.at(-1)
    expect(r.values.password).toMatch(/^[A-Za-z2-9]{24}$/)
    expect(r.fields.map((f) => f.key)).toEqual(['db', 'user', 'password', 'scope'])
    await answer({ db: ' shop ', user: 'app', password: 'p@ss', scope: '%' })
    expect(statements(s).filter((t) => /^(CREATE|GRANT)/.test(t))).toEqual([
      'CREATE DATABASE `shop` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;',
      "CREATE USER 'app'@'%' IDENTIFIED BY 'p@ss';",
      "GRANT ALL PRIVILEGES ON `shop`.* TO 'app'@'%'; FLUSH PRIVILEGES;",
    ])
    expect(toasts()).toContain('success: Created shop and app')
    await flushPromises()
    expect(modal().querySelector('pre.output').textContent).toBe(
      'Database:  shop\nUser:      app@%\nPassword:  p@ss\n\nConnection URL:\nmysql://app:p%40ss@db.example:3306/shop\n\nSave the password now. It is not stored anywhere.',
    )
  })

  it('a failed quick-setup step stops the sequence and shows the error', async () => {
    const s = fakeSession({ answers: [[/CREATE USER/, new Error("ERROR 1396 (HY000): Operation CREATE USER failed for 'app'@'localhost'")]] })
    const w = await open(s)
    button(w, 'Database + user').trigger('click')
    await answer({ db: 'shop', user: 'app', password: 'x' })
    expect(statements(s).some((t) => t.startsWith('GRANT'))).toBe(false)
    expect(toasts()).toEqual(["error: ERROR 1396 (HY000): Operation CREATE USER failed for 'app'@'localhost'"])
    expect(modal()).toBeNull()
  })

  it('backs up into ~/backups and offers the folder in Files', async () => {
    const s = fakeSession()
    const w = await open(s)
    w.find('.db-list tr[data-db="-x"] button[title="Backup (gzip dump)"]').trigger('click')
    await flushPromises()
    expect(s.calls.find((c) => c.run && c.run.startsWith('mkdir'))).toEqual({
      run: "mkdir -p '/home/deploy/backups' && chmod 700 '/home/deploy/backups'",
      sudo: false,
    })
    const job = s.calls.find((c) => c.job)
    expect(job).toMatchObject({ job: 'Backup -x', sudo: true })
    expect(job.cmd).toMatch(/-- '-x'; echo \$\? > "\$st"; \} \| gzip > "\$tmp"/)
    expect(job.cmd).toMatch(/mv -f -- "\$tmp" '\/home\/deploy\/backups\/-x-\d{8}-\d{6}\.sql\.gz'\)$/)
    const { request } = await answer({})
    expect(request.title).toBe('Backup complete')
    expect(request.message).toMatch(/^Saved to \/home\/deploy\/backups\/-x-\d{8}-\d{6}\.sql\.gz$/)
    expect(s.navigate).toHaveBeenCalledWith('files', { path: '/home/deploy/backups', sudo: false })
  })

  it('a failed backup job offers nothing', async () => {
    const s = fakeSession()
    s.job = vi.fn(async () => ({ status: 'error' }))
    const w = await open(s)
    w.find('.db-list tr[data-db="-x"] button[title="Backup (gzip dump)"]').trigger('click')
    await flushPromises()
    expect(dialogQueue).toHaveLength(0)
  })

  it('shows privileges without the password hash', async () => {
    const s = fakeSession()
    const w = await open(s)
    w.find('.user-list tr[data-user="u1@localhost"] button[title="Show privileges"]').trigger('click')
    await flushPromises()
    expect(modal().textContent).toContain('Privileges for u1@localhost')
    expect(modal().querySelector('pre.output').textContent).toBe('GRANT USAGE ON *.* TO `u1`@`localhost`;\nGRANT SELECT ON `t\tx`.* TO `u1`@`localhost`;')
  })

  it('PostgreSQL: grant with only system databases warns, revoke does nothing; create database offers the owners', async () => {
    const s = fakeSession({ answers: [[/FROM pg_database/, '706f737467726573\t7708007\t706f737467726573\tUTF8\n']] })
    const w = await open(s)
    await w.find('.engine-tabs button[data-engine="postgres"]').trigger('click')
    await flushPromises()
    expect(w.find('.engine-card .card-header').text()).toMatch(/^PostgreSQL\s*v15\.20/)
    expect(button(w, 'Admin login')).toBeUndefined()
    expect(w.find('.db-list').text()).toContain('No databases')
    w.find('.user-list tr[data-user="app user"] button[title="Grant access to a database"]').trigger('click')
    await flushPromises()
    expect(toasts()).toEqual(['warn: Create a database first'])
    w.find('.user-list tr[data-user="app user"] button[title="Revoke access"]').trigger('click')
    await flushPromises()
    expect(dialogQueue).toHaveLength(0)
    button(w, 'Create').trigger('click')
    await flushPromises()
    expect(dialogQueue.at(-1).fields[1].options).toEqual([
      { value: '', label: '(postgres)' },
      { value: 'app user', label: 'app user' },
      { value: 'nologin_role', label: 'nologin_role' },
      { value: 'postgres', label: 'postgres' },
    ])
    await answer({ name: 'shop', owner: '' })
    expect(statements(s)).toContain('CREATE DATABASE "shop";')
  })

  it('MongoDB not installed: the texts and the install job', async () => {
    const s = fakeSession()
    const w = await open(s)
    await w.find('.engine-tabs button[data-engine="mongo"]').trigger('click')
    expect(w.find('.not-installed').text()).toContain('MongoDB is not installed')
    expect(w.find('.not-installed').text()).toContain("Install MongoDB Community 8.0 from MongoDB's official repository (Debian, Ubuntu and RHEL-based systems).")
    button(w, 'Install MongoDB').trigger('click')
    const { request } = await answer({})
    expect(request.message).toBe("MongoDB 8.0 will be installed and started. MongoDB's official repository will be added.")
    const job = s.calls.find((c) => c.job)
    expect(job.job).toBe('Install MongoDB 8.0')
    expect(job.cmd).toContain("&& { systemctl enable 'mongod' || true; } && systemctl start 'mongod'")
    expect(toasts()).toContain('success: MongoDB 8.0 installed')
  })

  it('uninstall shows what apt would remove and removes the server packages only', async () => {
    const s = fakeSession()
    const run = s.run
    s.run = vi.fn(async (cmd, o) => {
      if (cmd === 'dpkg -l') return fixture('debian12-dpkg-mariadb-postgresql.txt')
      if (cmd.startsWith('apt-get -s remove')) return fixture('debian12-apt-simulate-remove-mariadb.txt')
      return run(cmd, o)
    })
    const w = await open(s)
    button(w, 'Uninstall').trigger('click')
    const { request } = await answer({})
    expect(request.title).toBe('Uninstall MariaDB?')
    expect(request.danger).toBe(true)
    expect(request.message).toMatch(/^MariaDB will be stopped and its packages removed\. Data directories are usually kept, but make a backup first\.\n\nRemv mariadb-plugin-provider-snappy/)
    const job = s.calls.find((c) => c.job)
    expect(job.job).toBe('Uninstall MariaDB')
    expect(job.cmd).toContain("apt-get remove -y 'galera-4' 'mariadb-server' 'mariadb-server-core'")
    expect(toasts()).toContain('success: MariaDB removed')
  })

  it('service actions and logs', async () => {
    const s = fakeSession({ services: 'debian12-services-postgres-stopped.txt' })
    const w = await open(s)
    await w.find('.engine-tabs button[data-engine="postgres"]').trigger('click')
    expect(w.text()).toContain('Start the service to manage databases and users.')
    button(w, 'Start').trigger('click')
    await flushPromises()
    expect(s.sudo).toHaveBeenCalledWith("systemctl start 'postgresql'")
    expect(toasts()).toContain('success: PostgreSQL: start done')
    button(w, 'Logs').trigger('click')
    await flushPromises()
    expect(s.sudo).toHaveBeenCalledWith("journalctl -u 'postgresql' -n 300 --no-pager")
    expect(modal().textContent).toContain('PostgreSQL logs')
  })

  it('a list load that finishes after an engine switch is dropped', async () => {
    const gate = deferred()
    const s = fakeSession()
    const run = s.run
    s.run = vi.fn(async (cmd, o) => {
      if (cmd.includes('-N -B')) await gate.promise
      return run(cmd, o)
    })
    const w = mount(Database, { props: { session: s, active: true }, attachTo: document.body })
    await flushPromises()
    await w.find('.engine-tabs button[data-engine="postgres"]').trigger('click')
    await flushPromises()
    gate.resolve()
    await flushPromises()
    expect(w.findAll('.db-list tbody tr').map((r) => r.attributes('data-db'))).toEqual(['dbname=other', 'nl\ny', 'tab\tname'])
    expect(w.find('.db-list').text()).not.toContain('utf8mb4')
  })
})
