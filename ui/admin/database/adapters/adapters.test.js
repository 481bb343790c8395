import { describe, expect, it } from 'vitest'
import { fixture as read } from '../../common/fixture.js'
import { mysqlAdapter, mysqlOptionFile, MYSQL_PREAMBLE, mysqlSystemUsers } from './mysql.js'
import { postgresAdapter, PG_PREAMBLE, PG_QUIET_LOG } from './postgres.js'
import { mongoAdapter, mongoScript } from './mongo.js'
import { pgConninfo } from '../dbShared.js'
import { shellQuote } from '../../../kit/quote.js'

const fixture = (name) => read(`file://${__dirname}/../x.test.js`, name)

// Records what an adapter hands the session: the temporary files' texts, the
// commands with their sudo flag, the jobs. `answers` gives run's output in turn.
function fakeSession(answers = [], extra = {}) {
  const calls = []
  let n = 0
  return {
    calls,
    isRoot: false,
    profile: { username: 'deploy' },
    ...extra,
    async withTempFiles(texts, fn) {
      const paths = texts.map((_, i) => `/home/deploy/.cache/quorvane/f${n}-${i}`)
      n++
      calls.push({ files: texts })
      return fn(paths)
    },
    async run(cmd, o = {}) {
      calls.push({ run: cmd, sudo: !!o.sudo })
      const a = answers.shift()
      if (a instanceof Error) throw a
      return a ?? ''
    },
    async job(title, cmd, o = {}) {
      calls.push({ job: title, cmd, sudo: !!o.sudo })
      return { status: 'success' }
    },
  }
}

const user = { key: "a'b@%", name: "a'b", scope: '%', info: '', system: false }
const PW = "a'b\\c\"d $x `y`"

describe('one member order in every adapter', () => {
  it.each([
    ['mysql', mysqlAdapter(fakeSession())],
    ['postgres', postgresAdapter(fakeSession())],
    ['mongo', mongoAdapter(fakeSession())],
  ])('%s', (id, a) => {
    expect(Object.keys(a)).toEqual([
      'id', 'scopeLabel', 'defaultScope', 'grantLevels', 'listDbs', 'listUsers', 'createDb', 'dropDb',
      'createUser', 'dropUser', 'setPassword', 'grant', 'revoke', 'showGrants', 'backup', 'consoleCmd',
    ])
    expect(a.id).toBe(id)
  })
  it('scopes and grant levels', () => {
    const [m, p, g] = [mysqlAdapter(fakeSession()), postgresAdapter(fakeSession()), mongoAdapter(fakeSession())]
    expect([m.scopeLabel, m.defaultScope, p.scopeLabel, p.defaultScope, g.scopeLabel, g.defaultScope]).toEqual(['Host', 'localhost', '', '', 'Auth database', 'admin'])
    expect(m.grantLevels.map((l) => l.value)).toEqual(['all', 'readwrite', 'read'])
    expect(p.grantLevels.map((l) => l.label)).toEqual(['Owner (full control)', 'All privileges', 'Read & write', 'Read only'])
    expect(g.grantLevels.map((l) => `${l.value}:${l.label}`)).toEqual(['owner:dbOwner', 'readwrite:readWrite', 'read:read', 'all:root (all databases)'])
  })
})

describe('mysql adapter', () => {
  const stmt = async (fn, login = null) => {
    const s = fakeSession()
    await fn(mysqlAdapter(s, () => login, true))
    return { sql: s.calls[0].files[0], files: s.calls[0].files, run: s.calls[1] }
  }

  it.each([
    ['createDb', (a) => a.createDb('shop'), 'CREATE DATABASE `shop` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;'],
    ['dropDb of a listed name with a backquote', (a) => a.dropDb('we`ird'), 'DROP DATABASE `we``ird`;'],
    ['createUser', (a) => a.createUser('app', PW, '10.0.0.%'), "CREATE USER 'app'@'10.0.0.%' IDENTIFIED BY 'a''b\\\\c\"d $x `y`';"],
    ['dropUser', (a) => a.dropUser(user), "DROP USER 'a''b'@'%';"],
    ['setPassword', (a) => a.setPassword(user, 'n\\ew'), "ALTER USER 'a''b'@'%' IDENTIFIED BY 'n\\\\ew'; FLUSH PRIVILEGES;"],
    ['grant all on *', (a) => a.grant(user, '*', 'all'), "GRANT ALL PRIVILEGES ON *.* TO 'a''b'@'%'; FLUSH PRIVILEGES;"],
    ['grant read', (a) => a.grant(user, 'shop', 'read'), "GRANT SELECT, SHOW VIEW ON `shop`.* TO 'a''b'@'%'; FLUSH PRIVILEGES;"],
    ['grant readwrite', (a) => a.grant(user, 'x; rm -rf /', 'readwrite'), "GRANT SELECT, INSERT, UPDATE, DELETE, SHOW VIEW, EXECUTE ON `x; rm -rf /`.* TO 'a''b'@'%'; FLUSH PRIVILEGES;"],
    ['revoke', (a) => a.revoke(user, 'shop'), "REVOKE ALL PRIVILEGES ON `shop`.* FROM 'a''b'@'%'; FLUSH PRIVILEGES;"],
    ['showGrants', (a) => a.showGrants(user), "SHOW GRANTS FOR 'a''b'@'%';"],
  ])('%s', async (_, fn, sql) => {
    const { sql: text, run } = await stmt(fn)
    expect(text).toBe(MYSQL_PREAMBLE + '\n' + sql + '\n')
    // without a login: root's socket login through sudo, no option file
    expect(run).toEqual({
      run: "P=$(command -v 'mariadb' 2>/dev/null || command -v 'mysql' 2>/dev/null) || { echo 'The MySQL client (mariadb or mysql) is not installed' >&2; exit 1; }; \"$P\" -N -B --default-character-set=utf8mb4 < '/home/deploy/.cache/quorvane/f0-0'",
      sudo: true,
    })
  })

  it('with a login: option file first, no sudo, no password in the command', async () => {
    const { files, run } = await stmt((a) => a.listUsers(), { user: 'a#b', password: PW })
    expect(files[1]).toBe('[client]\nuser="a#b"\npassword="a\'b\\\\c\\"d $x `y`"\n')
    expect(run.sudo).toBe(false)
    expect(run.run).toContain("\"$P\" --defaults-extra-file='/home/deploy/.cache/quorvane/f0-1' -N -B")
    expect(run.run).not.toContain('$x')
  })

  it.each([
    [{ user: ' lead ', password: 'x\\' }, '[client]\nuser=" lead "\npassword="x\\\\"\n'],
    [{ user: 'root', password: 'a"b' }, '[client]\nuser="root"\npassword="a\\"b"\n'],
  ])('option file %#', (login, text) => {
    expect(mysqlOptionFile(login)).toBe(text)
  })
  it.each([[{ user: 'a\nb', password: 'p' }, 'User'], [{ user: 'a', password: 'p\r' }, 'Password']])('option file refuses line breaks %#', (login, label) => {
    expect(() => mysqlOptionFile(login)).toThrow(`${label} may not contain line breaks.`)
  })

  it.each([
    ['createDb', (a) => a.createDb("a'b"), 'Database name may only'],
    ['createDb', (a) => a.createDb('x; rm -rf /'), 'Database name may only'],
    ['createUser name', (a) => a.createUser('a`b', 'p', 'localhost'), 'User name may only'],
    ['createUser host', (a) => a.createUser('ab', 'p', "h'; DROP"), 'Invalid host.'],
  ])('refuses %s before running anything', async (_, fn, message) => {
    const s = fakeSession()
    await expect(fn(mysqlAdapter(s))).rejects.toThrow(message)
    expect(s.calls).toEqual([])
  })

  it('lists databases and users from real output; root and mysql at localhost, PUBLIC and the named accounts are system users', async () => {
    const users = fixture('debian12-mariadb-list-users.txt') + 'PUBLIC\t\t\ndebian-sys-maint\tlocalhost\tmysql_native_password\nroot\t%\tmysql_native_password\nmysql\t%\tmysql_native_password\n'
    const s = fakeSession([fixture('debian12-mariadb-list-dbs.txt'), users])
    const a = mysqlAdapter(s, null, true)
    const dbs = await a.listDbs()
    expect(dbs.find((d) => d.name === 'mysql')).toEqual({ name: 'mysql', size: 3833856, extra: '31 tables, utf8mb4', system: true })
    expect(dbs.find((d) => d.name === 't\tx')).toEqual({ name: 't\tx', size: 0, extra: '0 tables, utf8mb4', system: false })
    const list = await a.listUsers()
    expect(list.map((u) => [u.key, u.system])).toEqual([
      ['mariadb.sys@localhost', true],
      ['mysql@localhost', true],
      ['root@localhost', true],
      ['u1@localhost', false],
      ['PUBLIC@', true],
      ['debian-sys-maint@localhost', true],
      ['root@%', false],
      ['mysql@%', false],
    ])
    expect(list[3]).toEqual({ key: 'u1@localhost', name: 'u1', scope: 'localhost', info: 'mysql_native_password', system: false })
    expect(mysqlSystemUsers).toContain('mysql.infoschema')
  })

  it('shows grants without the password hash', async () => {
    const a = mysqlAdapter(fakeSession([fixture('debian12-mariadb-show-grants.txt')]))
    expect(await a.showGrants(user)).toBe('GRANT USAGE ON *.* TO `u1`@`localhost`;\nGRANT SELECT ON `t\tx`.* TO `u1`@`localhost`;')
  })

  it('backup without a login: root dump, chown to the profile user, status kept', async () => {
    const s = fakeSession()
    await mysqlAdapter(s, () => null, true).backup('x; rm -rf /', '/home/deploy/backups/x_ rm -rf _-1.sql.gz')
    expect(s.calls[0]).toEqual({ files: [] })
    const { job, cmd, sudo } = s.calls[1]
    expect([job, sudo]).toEqual(['Backup x; rm -rf /', true])
    expect(cmd).toContain(" --single-transaction --routines --triggers --events -- 'x; rm -rf /'; echo $? > \"$st\"; } | gzip > \"$tmp\"")
    expect(cmd).toMatch(/^\(umask 077\ntmp=\$\(mktemp '\/home\/deploy\/backups\/\.partial-backup\.XXXXXX'\)/)
    expect(cmd.endsWith("chown -- 'deploy' \"$tmp\" || exit 1\nmv -f -- \"$tmp\" '/home/deploy/backups/x_ rm -rf _-1.sql.gz')")).toBe(true)
  })

  it('backup with a login: option file, no sudo, no chown', async () => {
    const s = fakeSession()
    await mysqlAdapter(s, () => ({ user: 'admin', password: PW })).backup('shop', '/b/shop.sql.gz')
    expect(s.calls[0].files[0]).toContain('password=')
    expect(s.calls[1].sudo).toBe(false)
    expect(s.calls[1].cmd).toContain("\"$P\" --defaults-extra-file='/home/deploy/.cache/quorvane/f0-0' --single-transaction")
    expect(s.calls[1].cmd).not.toContain('chown')
    expect(s.calls[1].cmd).not.toContain(PW)
  })

  it.each([
    [null, false, true, 'sudo mariadb'],
    [null, true, true, 'mariadb'],
    [{ user: "o'k", password: 'p' }, false, false, "mysql -u 'o'\\''k' -p"],
  ])('console %#', (login, isRoot, maria, cmd) => {
    expect(mysqlAdapter(fakeSession([], { isRoot }), () => login, maria).consoleCmd()).toBe(cmd)
  })
})

describe('postgres adapter', () => {
  const psql = (file, db) =>
    `cd /tmp || exit 1; if command -v runuser >/dev/null 2>&1; then R="runuser -u postgres --"; else R="sudo -u postgres"; fi; $R psql -X -q -At -v ON_ERROR_STOP=1 -F "$(printf '\\t')" -d ${shellQuote(pgConninfo(db))} < '${file}'`
  const role = { key: 'a"b', name: 'a"b', scope: '', info: 'login', system: false }

  async function texts(fn, answers = []) {
    const s = fakeSession(answers)
    const result = await fn(postgresAdapter(s))
    const steps = []
    for (let i = 0; i < s.calls.length; i += 2) steps.push({ text: s.calls[i].files[0], ...s.calls[i + 1] })
    return { steps, result }
  }

  it.each([
    ['createDb', (a) => a.createDb('shop'), [['CREATE DATABASE "shop";', 'postgres']]],
    ['createDb with owner', (a) => a.createDb('shop', 'app'), [['CREATE DATABASE "shop" OWNER "app";', 'postgres']]],
    ['dropDb', (a) => a.dropDb('dbname=other'), [['DROP DATABASE "dbname=other";', 'postgres']]],
    ['grant owner', (a) => a.grant(role, 'dbname=other', 'owner'), [
      ['ALTER DATABASE "dbname=other" OWNER TO "a""b";', 'postgres'],
      ['ALTER SCHEMA public OWNER TO "a""b";', 'dbname=other'],
    ]],
    ['grant read', (a) => a.grant(role, 'shop', 'read'), [
      ['GRANT CONNECT, TEMPORARY ON DATABASE "shop" TO "a""b";', 'postgres'],
      ['\nGRANT USAGE ON SCHEMA public TO "a""b";\nGRANT SELECT ON ALL TABLES IN SCHEMA public TO "a""b";\nGRANT SELECT ON ALL SEQUENCES IN SCHEMA public TO "a""b";\nALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT ON TABLES TO "a""b";\nALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT ON SEQUENCES TO "a""b";', 'shop'],
    ]],
    ['grant all', (a) => a.grant(role, 'shop', 'all'), [
      ['GRANT CONNECT, TEMPORARY ON DATABASE "shop" TO "a""b";', 'postgres'],
      ['GRANT ALL PRIVILEGES ON DATABASE "shop" TO "a""b";\nGRANT ALL ON SCHEMA public TO "a""b";\nGRANT ALL PRIVILEGES ON ALL TABLES IN SCHEMA public TO "a""b";\nGRANT USAGE, SELECT, UPDATE ON ALL SEQUENCES IN SCHEMA public TO "a""b";\nALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT ALL PRIVILEGES ON TABLES TO "a""b";\nALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT USAGE, SELECT, UPDATE ON SEQUENCES TO "a""b";', 'shop'],
    ]],
    ['revoke', (a) => a.revoke(role, 'shop'), [
      ['REVOKE ALL PRIVILEGES ON DATABASE "shop" FROM "a""b";', 'postgres'],
      ['REVOKE ALL ON ALL TABLES IN SCHEMA public FROM "a""b"; REVOKE ALL ON ALL SEQUENCES IN SCHEMA public FROM "a""b"; REVOKE ALL ON SCHEMA public FROM "a""b";', 'shop'],
    ]],
  ])('%s', async (_, fn, want) => {
    const { steps } = await texts(fn)
    expect(steps.map((s) => s.text)).toEqual(want.map(([sql]) => PG_PREAMBLE + '\n' + sql + '\n'))
    want.forEach(([, db], i) => {
      expect(steps[i].sudo).toBe(true)
      expect(steps[i].run).toBe(psql(`/home/deploy/.cache/quorvane/f${i}-0`, db))
    })
  })

  it.each([
    ['createUser', (a) => a.createUser('app', PW, 'ignored'), "CREATE ROLE \"app\" WITH LOGIN PASSWORD 'a''b\\c\"d $x `y`';"],
    ['setPassword', (a) => a.setPassword(role, PW), "ALTER ROLE \"a\"\"b\" WITH PASSWORD 'a''b\\c\"d $x `y`';"],
  ])('%s keeps the password out of the server log', async (_, fn, sql) => {
    const { steps } = await texts(fn)
    expect(steps[0].text).toBe(PG_PREAMBLE + '\n' + PG_QUIET_LOG + '\n' + sql + '\n')
    expect(steps[0].run).not.toContain('$x')
  })

  it('dropUser: reassign and drop owned in every connectable database, then the role', async () => {
    const { steps } = await texts((a) => a.dropUser(role), ['706f737467726573\n746162096e616d65\n'])
    expect(steps.map((s) => s.text.split('\n')[1])).toEqual([
      expect.stringMatching(/ FROM pg_database WHERE datallowconn ORDER BY datname;$/),
      'REASSIGN OWNED BY "a""b" TO postgres; DROP OWNED BY "a""b";',
      'REASSIGN OWNED BY "a""b" TO postgres; DROP OWNED BY "a""b";',
      'DROP ROLE "a""b";',
    ])
    expect(steps[2].run).toContain("-d 'dbname='\\''tab\tname'\\''' <")
  })

  it.each([['createDb', (a) => a.createDb('x; rm -rf /'), 'Database name may only'], ['createDb owner', (a) => a.createDb('ok', "o'x"), 'Owner may only'], ['createUser', (a) => a.createUser('a"b', 'p'), 'User name may only']])(
    'refuses %s', async (_, fn, message) => {
      const s = fakeSession()
      await expect(fn(postgresAdapter(s))).rejects.toThrow(message)
      expect(s.calls).toEqual([])
    },
  )

  it('lists from real output and shows grants', async () => {
    const s = fakeSession([fixture('debian12-postgres-list-dbs.txt'), fixture('debian12-postgres-list-users.txt'), fixture('debian12-postgres-show-grants.txt')])
    const a = postgresAdapter(s)
    const dbs = await a.listDbs()
    expect(dbs.map((d) => [d.name, d.extra, d.system])).toEqual([
      ['dbname=other', 'owner postgres, UTF8', false],
      ['nl\ny', 'owner postgres, UTF8', false],
      ['postgres', 'owner postgres, UTF8', true],
      ['tab\tname', 'owner app user, UTF8', false],
    ])
    expect(dbs[0].size).toBe(7708007)
    const users = await a.listUsers()
    expect(users.map((u) => [u.key, u.info, u.system])).toEqual([
      ['app user', 'login, create db', false],
      ['nologin_role', 'no login', false],
      ['postgres', 'superuser, login, create db, create role', true],
    ])
    const text = await a.showGrants(users[1])
    expect(text.split('\n').slice(0, 3)).toEqual(['Database privileges for role "nologin_role" (no login):', '', 'dbname=other                     CONNECT, TEMP'])
    expect(s.calls[2].files[0]).toContain("NOT LIKE 'pg\\_%'")
  })

  it('backup: dump as postgres with the conninfo word, status kept, chown to the login user', async () => {
    const s = fakeSession()
    await postgresAdapter(s).backup('dbname=other', '/home/deploy/backups/dbname_other-1.sql.gz')
    expect(s.calls).toHaveLength(1)
    expect(s.calls[0]).toMatchObject({ job: 'Backup dbname=other', sudo: true })
    expect(s.calls[0].cmd).toContain("$R pg_dump -d 'dbname='\\''dbname=other'\\'''; echo $? > \"$st\"; } | gzip > \"$tmp\"")
    expect(s.calls[0].cmd).toMatch(/chown -- 'deploy' "\$tmp" \|\| exit 1\nmv -f -- "\$tmp" '\/home\/deploy\/backups\/dbname_other-1.sql.gz'\)$/)
  })

  it('console', () => {
    expect(postgresAdapter(fakeSession([], { isRoot: true })).consoleCmd()).toBe('runuser -u postgres -- psql')
    expect(postgresAdapter(fakeSession()).consoleCmd()).toBe('sudo -u postgres psql')
  })
})

describe('mongo adapter', () => {
  const scope = { key: 'shop.app', name: 'app', scope: 'shop', info: '', system: false }
  async function body(fn, answer = '__JSON__1\n', login = null) {
    const s = fakeSession([answer])
    const result = await fn(mongoAdapter(s, () => login))
    const file = s.calls[0].files[0]
    return { file, body: file.split('\n')[1].replace(/^const result = \(\(\) => \{ /, '').replace(/ \}\)\(\);$/, ''), run: s.calls[1], result }
  }

  it.each([
    ['createDb', (a) => a.createDb('shop'), 'db.getSiblingDB("shop").createCollection("_init"); return 1;'],
    ['dropDb', (a) => a.dropDb('x"y'), 'return db.getSiblingDB("x\\"y").dropDatabase();'],
    ['createUser in admin', (a) => a.createUser('app', PW, ''), 'db.getSiblingDB("admin").createUser({ user: "app", pwd: "a\'b\\\\c\\"d $x `y`", roles: [] }); return 1;'],
    ['createUser in a database', (a) => a.createUser('app', 'p', 'shop'), 'db.getSiblingDB("shop").createUser({ user: "app", pwd: "p", roles: [] }); return 1;'],
    ['dropUser', (a) => a.dropUser(scope), 'return db.getSiblingDB("shop").dropUser("app");'],
    ['setPassword', (a) => a.setPassword(scope, 'p"'), 'db.getSiblingDB("shop").changeUserPassword("app", "p\\""); return 1;'],
    ['grant owner', (a) => a.grant(scope, 'shop', 'owner'), 'db.getSiblingDB("shop").grantRolesToUser("app", [{"role":"dbOwner","db":"shop"}]); return 1;'],
    ['grant all', (a) => a.grant(scope, 'shop', 'all'), 'db.getSiblingDB("shop").grantRolesToUser("app", [{"role":"root","db":"admin"}]); return 1;'],
    ['grant read', (a) => a.grant(scope, 'shop', 'read'), 'db.getSiblingDB("shop").grantRolesToUser("app", [{"role":"read","db":"shop"}]); return 1;'],
    ['grant readwrite', (a) => a.grant(scope, 'shop', 'readwrite'), 'db.getSiblingDB("shop").grantRolesToUser("app", [{"role":"readWrite","db":"shop"}]); return 1;'],
    ['revoke', (a) => a.revoke(scope, 'shop'), 'const u = db.getSiblingDB("shop").getUser("app"); const roles = (u ? u.roles : []).filter(r => r.db === "shop").map(r => ({ role: r.role, db: r.db })); if (roles.length) db.getSiblingDB("shop").revokeRolesFromUser("app", roles); return roles.length;'],
  ])('%s', async (_, fn, want) => {
    const r = await body(fn)
    expect(r.body).toBe(want)
    expect(r.run).toEqual({
      run: "if command -v mongosh >/dev/null 2>&1; then M=mongosh; elif command -v mongo >/dev/null 2>&1; then M=mongo; else echo 'mongosh is not installed' >&2; exit 1; fi; \"$M\" --quiet --nodb '/home/deploy/.cache/quorvane/f0-0'",
      sudo: false,
    })
  })

  it('the script connects with the login inside the file and prints the marker', () => {
    expect(mongoScript('mongodb://u:p@127.0.0.1:27017/admin', 'return 1;')).toBe(
      'db = connect("mongodb://u:p@127.0.0.1:27017/admin");\nconst result = (() => { return 1; })();\nprint("__JSON__" + JSON.stringify(result === undefined ? null : result));\n',
    )
  })

  it('lists databases and users, shows grants as indented JSON', async () => {
    const dbs = await body((a) => a.listDbs(), 'Current Mongosh Log ID: x\n__JSON__[{"name":"admin","sizeOnDisk":40960,"empty":false},{"name":"shop","sizeOnDisk":8192,"empty":true}]\n', { user: 'root', password: 'p w' })
    expect(dbs.result).toEqual([
      { name: 'admin', size: 40960, extra: '', system: true },
      { name: 'shop', size: 8192, extra: 'empty', system: false },
    ])
    expect(dbs.file.split('\n')[0]).toBe('db = connect("mongodb://root:p%20w@127.0.0.1:27017/admin?authSource=admin&directConnection=true");')
    const users = await body((a) => a.listUsers(), '__JSON__[{"user":"app","db":"shop","roles":[{"role":"readWrite","db":"shop"},{"role":"read","db":"x"}]}]\n')
    expect(users.result).toEqual([{ key: 'shop.app', name: 'app', scope: 'shop', info: 'readWrite@shop, read@x', system: false }])
    const grants = await body((a) => a.showGrants(scope), '__JSON__{"user":"app","roles":[]}\n')
    expect(grants.result).toBe('{\n  "user": "app",\n  "roles": []\n}')
  })

  it('fails with the exception text when no marker comes', async () => {
    await expect(body((a) => a.listDbs(), 'MongoServerError: requires authentication\n')).rejects.toThrow('MongoServerError: requires authentication')
  })

  it.each([['createDb', (a) => a.createDb('a b'), 'Database name may only'], ['createUser scope', (a) => a.createUser('ok', 'p', 'x y'), 'Auth database may only']])('refuses %s', async (_, fn, m) => {
    const s = fakeSession()
    await expect(fn(mongoAdapter(s))).rejects.toThrow(m)
    expect(s.calls).toEqual([])
  })

  it('backup: the uri in a config file, mongodump without sudo', async () => {
    const s = fakeSession()
    await mongoAdapter(s, () => ({ user: 'root', password: PW }), 27018).backup('shop', '/home/deploy/backups/shop-1.archive.gz')
    expect(s.calls[0].files).toEqual(['uri: "mongodb://root:a\'b%5Cc%22d%20%24x%20%60y%60@127.0.0.1:27018/?authSource=admin&directConnection=true"\n'])
    expect(s.calls[1]).toEqual({
      job: 'Backup shop',
      sudo: false,
      cmd:
        "command -v mongodump >/dev/null 2>&1 || { echo 'mongodump is not installed (package mongodb-database-tools)' >&2; exit 1; }; (umask 077\n" +
        "tmp=$(mktemp '/home/deploy/backups/.partial-backup.XXXXXX') || exit 1\ntrap 'rm -f \"$tmp\"' EXIT\ntrap 'exit 1' HUP INT TERM\n" +
        "(mongodump --config='/home/deploy/.cache/quorvane/f0-0' --db='shop' --archive=\"$tmp\" --gzip) || exit $?\n" +
        "mv -f -- \"$tmp\" '/home/deploy/backups/shop-1.archive.gz')",
    })
  })

  it('console', () => {
    expect(mongoAdapter(fakeSession(), () => ({ user: 'adm', password: 'x' })).consoleCmd()).toBe("mongosh -u 'adm' -p --authenticationDatabase admin")
    expect(mongoAdapter(fakeSession()).consoleCmd()).toBe('mongosh')
  })
})
