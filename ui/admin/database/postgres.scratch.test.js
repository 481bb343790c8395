import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { scratchAvailable, startServer } from '../../../tests/admin/scratch.js'
import { recordSentCommands } from './sentCommands.js'
import { postgresAdapter, postgresQuery, postgresSql } from './adapters/postgres.js'
import { DETECT_SCRIPT, backupFolderCmd, backupTarget, folderOf, installCommand, installPlan, serverPackages, uninstallCommand } from './scripts.js'
import { parseDetection } from './parse.js'

const PASSWORDS = ["a'b\\c\"d", ' lead $HOME `id` ', 'x\\', "it's $(reboot)"]
const LOG = '/var/log/postgresql/postgresql-15-main.log'

// A pgpass line: ":" and "\" escaped.
const pgpass = (user, pw) => ['127.0.0.1', '5432', 'postgres', user, pw].map((f) => f.replace(/[\\:]/g, '\\$&')).join(':') + '\n'

// PostgreSQL 15 from Debian 12 through the core, as a sudo login that is not root.
describe.skipIf(!scratchAvailable())('PostgreSQL engine on a server', () => {
  let server, session, sent, db
  beforeAll(async () => {
    server = await startServer('dbpostgres')
    session = await server.session('qvadmin')
    sent = recordSentCommands(session)
    db = postgresAdapter(session)
  })
  afterAll(() => server?.stop())

  const job = (title, cmd) => session.job(title, cmd, { sudo: true, show: false })
  const psql = (sql) => server.sh(`cd /tmp && runuser -u postgres -- psql -X -q -At -v ON_ERROR_STOP=1`, { input: sql })
  // a password login over TCP (scram), the password from a pgpass file
  const loginOk = (user, pw) => {
    server.sh('umask 077; cat > /root/pgpass', { input: pgpass(user, pw) })
    return server.ssh(`PGPASSFILE=/root/pgpass psql -X -w -h 127.0.0.1 -U '${user}' -d postgres -Atc 'SELECT current_user'`)
  }
  const role = (name, info = 'login') => ({ key: name, name, scope: '', info, system: false })

  it('installs PostgreSQL through the page and finds its config folder', async () => {
    const rec = await job('Install PostgreSQL', installCommand(installPlan('postgres', session), (s, a) => session.serviceCmd(s, a)))
    expect(rec.status).toBe('success')
    expect(parseDetection(await session.run(DETECT_SCRIPT), true).postgres).toMatchObject({ installed: true, version: expect.stringMatching(/^15\./) })
    const [[path]] = await postgresQuery(session, postgresSql.configFile)
    expect(folderOf(path)).toBe('/etc/postgresql/15/main')
  })

  it('creates roles whose passwords log in, also with standard_conforming_strings off, and logs none of them', async () => {
    // log every statement and its duration: the password texts must still stay out
    psql("ALTER SYSTEM SET log_statement = 'ddl'; ALTER SYSTEM SET log_min_duration_statement = 0; SELECT pg_reload_conf();")
    for (const [i, pw] of PASSWORDS.entries()) {
      await db.createUser('u' + i, pw)
      expect(loginOk('u' + i, pw)).toMatchObject({ code: 0, stdout: `u${i}\n` })
    }
    // a failing CREATE ROLE logs the failed statement under default settings
    await expect(db.createUser('u0', PASSWORDS[0])).rejects.toThrow(/already exists/)
    psql('ALTER SYSTEM SET standard_conforming_strings = off; SELECT pg_reload_conf();')
    await db.setPassword(role('u0'), PASSWORDS[0] + '2')
    expect(loginOk('u0', PASSWORDS[0] + '2').stdout).toBe('u0\n')
    psql('ALTER SYSTEM RESET standard_conforming_strings; SELECT pg_reload_conf();')
    const log = server.sh(`cat ${LOG}`)
    expect(log).toMatch(/already exists/)
    for (const pw of [...PASSWORDS, PASSWORDS[0] + '2']) expect(log.includes(pw)).toBe(false)
    expect(log).not.toMatch(/PASSWORD/i)
    expect((await db.listUsers()).map((u) => [u.name, u.info, u.system])).toEqual([
      ['postgres', 'superuser, login, create db, create role', true],
      ['u0', 'login', false], ['u1', 'login', false], ['u2', 'login', false], ['u3', 'login', false],
    ])
  })

  it('creates, grants, shows, revokes, drops; "dbname=other" stays itself and a tab name is listed and dropped', async () => {
    await db.createDb('shop', 'u1')
    psql('CREATE DATABASE "dbname=other"; CREATE DATABASE "tab\tname"; CREATE DATABASE other;')
    server.sh("cd /tmp && runuser -u postgres -- psql -X -q -d 'dbname=shop' -c 'CREATE TABLE items (name text)' -c \"INSERT INTO items VALUES ('apple')\"")
    const dbs = await db.listDbs()
    expect(dbs.map((d) => [d.name, d.system])).toEqual([
      ['dbname=other', false], ['other', false], ['postgres', true], ['shop', false], ['tab\tname', false],
    ])
    expect(dbs.find((d) => d.name === 'shop').extra).toBe('owner u1, UTF8')

    await db.grant(role('u2'), 'dbname=other', 'readwrite')
    await db.grant(role('u0'), 'shop', 'read')
    await db.grant(role('u3'), 'other', 'owner')
    const grants = await db.showGrants(role('u3'))
    expect(grants.split('\n')).toEqual([
      'Database privileges for role "u3" (login):',
      '',
      'dbname=other                     CONNECT, TEMP',
      'other                            OWNER',
      'postgres                         CONNECT, TEMP',
      'shop                             CONNECT, TEMP',
      'tab\tname                         CONNECT, TEMP',
    ])
    // the grant went to "dbname=other", not to the database "other"
    expect(psql("SELECT has_database_privilege('u2', 'dbname=other', 'CREATE'), datacl::text LIKE '%u2=%' FROM pg_database WHERE datname = 'dbname=other'")).toBe('f|t\n')
    expect(psql("SELECT COALESCE(datacl::text, '') LIKE '%u2=%' FROM pg_database WHERE datname = 'other'")).toBe('f\n')
    expect(server.sh("cd /tmp && runuser -u postgres -- psql -X -At -d 'dbname=shop' -c \"SELECT has_table_privilege('u0', 'items', 'SELECT'), has_table_privilege('u0', 'items', 'INSERT')\"")).toBe('t|f\n')
    await db.revoke(role('u0'), 'shop')
    expect(server.sh("cd /tmp && runuser -u postgres -- psql -X -At -d 'dbname=shop' -c \"SELECT has_table_privilege('u0', 'items', 'SELECT')\"")).toBe('f\n')

    await db.dropDb('tab\tname')
    expect((await db.listDbs()).map((d) => d.name)).not.toContain('tab\tname')
    // the role's database passes to postgres, then the role goes
    await db.dropUser(role('u3'))
    expect(psql("SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = 'other'")).toBe('postgres\n')
    expect((await db.listUsers()).map((u) => u.name)).not.toContain('u3')
  })

  it('backs up "dbname=other" and shop as themselves, owned by the login user; a missing database fails the job', async () => {
    const home = session.info.home
    const t = backupTarget(home, 'postgres', 'shop', new Date())
    await session.run(backupFolderCmd(t.folder))
    expect((await db.backup('shop', t.path)).status).toBe('success')
    expect(server.sh(`stat -c '%U %a' ${t.path}`)).toBe('qvadmin 600\n')
    psql('CREATE DATABASE restored')
    server.sh(`gunzip -c ${t.path} | runuser -u postgres -- psql -X -q -d restored >/dev/null`)
    expect(server.sh("cd /tmp && runuser -u postgres -- psql -X -At -d restored -c 'SELECT name FROM items'")).toBe('apple\n')

    server.sh("cd /tmp && runuser -u postgres -- psql -X -q -d 'dbname=dbname=other' -c 'CREATE TABLE marker_in_dbname_other (x int)'")
    const o = backupTarget(home, 'postgres', 'dbname=other', new Date())
    expect(o.path).toContain('/dbname_other-')
    expect((await db.backup('dbname=other', o.path)).status).toBe('success')
    expect(server.sh(`gunzip -c '${o.path}'`)).toContain('marker_in_dbname_other')

    const before = server.sh(`ls -A ${t.folder}`)
    const bad = await db.backup('nosuchdb', backupTarget(home, 'postgres', 'nosuchdb', new Date()).path)
    expect(bad.status).toBe('error')
    expect(bad.code).toBe(1)
    expect(bad.output).toMatch(/database "nosuchdb" does not exist/)
    // no file named like a backup, and no partial one
    expect(server.sh(`ls -A ${t.folder}`)).toBe(before)
  })

  it('sent no password in any command text', () => {
    for (const cmd of sent) for (const pw of [...PASSWORDS, PASSWORDS[0] + '2']) expect(cmd.includes(pw)).toBe(false)
  })

  it('uninstalls the server packages only and keeps the cluster', async () => {
    const names = serverPackages('postgres', await session.run('dpkg -l'))
    expect(names).toEqual(expect.arrayContaining(['postgresql', 'postgresql-15']))
    const cmd = uninstallCommand({ engineName: 'PostgreSQL', service: 'postgresql', names, debian: true }, (s, a) => session.serviceCmd(s, a), (x) => session.removeCmd(x))
    expect((await job('Uninstall PostgreSQL', cmd)).status).toBe('success')
    expect(server.sh('ls /var/lib/postgresql/15/main')).toContain('PG_VERSION')
    expect(server.sh("dpkg-query -W -f='${db:Status-Status}\\n' postgresql-common postgresql-client-15")).toBe('installed\ninstalled\n')
    expect(parseDetection(await session.run(DETECT_SCRIPT), true).postgres.installed).toBe(false)
    expect(await server.alive(session)).toBe(true)
  })
})
