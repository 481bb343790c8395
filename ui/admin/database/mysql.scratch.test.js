import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { scratchAvailable, startServer } from '../../../tests/admin/scratch.js'
import { recordSentCommands } from './sentCommands.js'
import { MYSQL_PREAMBLE, mysqlAdapter, mysqlOptionFile } from './adapters/mysql.js'
import { mongoAdapter } from './adapters/mongo.js'
import { DETECT_SCRIPT, backupFolderCmd, backupTarget, installCommand, installPlan, serverPackages, serviceProbe, simulateRemoval, uninstallCommand } from './scripts.js'
import { parseDetection, parseServiceStates, removalLines } from './parse.js'

// Passwords that break naive quoting at either layer.
const PASSWORDS = ["a'b\\c\"d", ' lead $HOME `id` ', 'x\\', "it's $(reboot)"]

// MariaDB from Debian 12 through the core, as a sudo login that is not root.
describe.skipIf(!scratchAvailable())('MariaDB engine on a server', () => {
  let server, session, sent
  let login = null
  let db
  beforeAll(async () => {
    server = await startServer('dbmysql')
    session = await server.session('qvadmin')
    sent = recordSentCommands(session)
    db = mysqlAdapter(session, () => login, true)
  })
  afterAll(() => server?.stop())

  const job = (title, cmd) => session.job(title, cmd, { sudo: true, show: false })
  const mysqlAs = (user, password, sql) => {
    server.sh('umask 077; cat > /root/t.cnf', { input: mysqlOptionFile({ user, password }) })
    return server.ssh(`mariadb --defaults-extra-file=/root/t.cnf -N -B -e ${JSON.stringify(sql)}`)
  }
  const lastLine = (rec) => rec.output.trim().split('\n').at(-1)

  it('installs MariaDB through the page and detects it running', async () => {
    const plan = installPlan('mariadb', session)
    const rec = await job('Install MariaDB', installCommand(plan, (s, a) => session.serviceCmd(s, a)))
    expect(rec.status).toBe('success')
    const found = parseDetection(await session.run(DETECT_SCRIPT), session.isDebian)
    expect(found.mysql).toMatchObject({ installed: true, flavor: 'MariaDB', service: 'mariadb', version: expect.stringMatching(/^10\.11\./) })
    expect(found.postgres.installed).toBe(false)
    const states = parseServiceStates(await session.run(serviceProbe([{ id: 'mysql', service: 'mariadb' }], (s) => session.serviceStatusSnippet(s))))
    expect(states.mysql).toEqual({ active: 'active', enabled: 'enabled' })
  })

  it('creates, lists and drops databases without a login (root through sudo)', async () => {
    await db.createDb('shop')
    server.sh("mariadb -e 'CREATE DATABASE `tab\tname`; CREATE DATABASE `we``ird`; CREATE TABLE shop.items (id INT PRIMARY KEY, name TEXT); INSERT INTO shop.items VALUES (1, \"apple\")'")
    const names = (await db.listDbs()).map((d) => [d.name, d.system])
    expect(names).toEqual(expect.arrayContaining([['shop', false], ['tab\tname', false], ['we`ird', false], ['mysql', true]]))
    expect((await db.listDbs()).find((d) => d.name === 'shop')).toMatchObject({ extra: '1 tables, utf8mb4' })
    await db.dropDb('tab\tname')
    await db.dropDb('we`ird')
    expect(server.sh('mariadb -N -B -e "SHOW DATABASES"')).not.toMatch(/tab|we`ird/)
    await expect(db.createDb("x'; DROP DATABASE shop; --")).rejects.toThrow('Database name may only')
    await expect(db.createDb('shop')).rejects.toThrow(/database exists/i)
  })

  it('creates users whose passwords log in, also under NO_BACKSLASH_ESCAPES; grants, shows and revokes', async () => {
    const users = []
    for (const [i, pw] of PASSWORDS.entries()) {
      await db.createUser('u' + i, pw, 'localhost')
      users.push({ key: `u${i}@localhost`, name: 'u' + i, scope: 'localhost', info: '', system: false })
      expect(mysqlAs('u' + i, pw, 'SELECT CURRENT_USER()').stdout).toBe(`u${i}@localhost\n`)
    }
    server.sh("mariadb -e \"SET GLOBAL sql_mode = CONCAT(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES')\"")
    await db.setPassword(users[0], PASSWORDS[0] + '2')
    expect(mysqlAs('u0', PASSWORDS[0] + '2', 'SELECT 1').stdout).toBe('1\n')

    await db.grant(users[0], 'shop', 'read')
    expect(mysqlAs('u0', PASSWORDS[0] + '2', 'SELECT name FROM shop.items').stdout).toBe('apple\n')
    expect(mysqlAs('u0', PASSWORDS[0] + '2', 'DELETE FROM shop.items').code).not.toBe(0)
    await db.grant(users[1], '*', 'all')
    const grants = await db.showGrants(users[0])
    expect(grants).toContain('GRANT SELECT, SHOW VIEW ON `shop`.* TO `u0`@`localhost`;')
    expect(grants).not.toMatch(/PASSWORD|\*[0-9A-F]{40}/)
    expect(await db.showGrants(users[1])).toContain('GRANT ALL PRIVILEGES ON *.* TO `u1`@`localhost`;')
    await db.revoke(users[0], 'shop')
    expect(mysqlAs('u0', PASSWORDS[0] + '2', 'SELECT name FROM shop.items').code).not.toBe(0)
    await db.dropUser(users[3])
    expect((await db.listUsers()).map((u) => u.key)).toEqual(expect.arrayContaining(['u0@localhost', 'u1@localhost', 'root@localhost']))
    expect((await db.listUsers()).find((u) => u.key === 'u3@localhost')).toBeUndefined()
    expect((await db.listUsers()).find((u) => u.key === 'root@localhost').system).toBe(true)
    // the accounts the package made are system accounts; only the ones made here are the user's
    const all = await db.listUsers()
    expect(all.filter((u) => u.system).map((u) => u.key)).toEqual(
      expect.arrayContaining(['mariadb.sys@localhost', 'mysql@localhost', 'root@localhost']),
    )
    expect(all.filter((u) => !u.system).map((u) => u.key).filter((k) => !/^u\d+@localhost$/.test(k))).toEqual([])
  })

  it('works as an admin login without sudo; a user named a#b logs in whole', async () => {
    server.sh('mariadb', { input: MYSQL_PREAMBLE + "CREATE USER 'a#b'@'localhost' IDENTIFIED BY 'adm''in\\\\$x'; GRANT ALL PRIVILEGES ON *.* TO 'a#b'@'localhost' WITH GRANT OPTION;" })
    expect(mysqlAs('a#b', "adm'in\\$x", 'SELECT CURRENT_USER()').stdout).toBe('a#b@localhost\n')
    login = { user: 'a#b', password: "adm'in\\$x" }
    try {
      await db.createDb('viaLogin')
      expect((await db.listDbs()).map((d) => d.name)).toContain('viaLogin')
      login = { user: 'a#b', password: 'wrong' }
      await expect(db.listDbs()).rejects.toThrow(/Access denied for user 'a#b'/)
    } finally {
      login = null
    }
  })

  it('backs up: gzip dump owned by the login user, mode 600, restorable; a failed dump fails the job', async () => {
    const home = session.info.home
    const { folder, path } = backupTarget(home, 'mysql', 'shop', new Date())
    await session.run(backupFolderCmd(folder))
    const rec = await db.backup('shop', path)
    expect(rec.status).toBe('success')
    expect(server.sh(`stat -c '%U %a' ${path} ${folder}`)).toBe('qvadmin 600\nqvadmin 700\n')
    server.sh(`mariadb -e 'CREATE DATABASE restored' && gunzip -c ${path} | mariadb restored`)
    expect(server.sh('mariadb -N -B -e "SELECT name FROM restored.items"')).toBe('apple\n')

    const missing = backupTarget(home, 'mysql', 'nosuchdb', new Date())
    const bad = await db.backup('nosuchdb', missing.path)
    expect(bad.status).toBe('error')
    expect(bad.code).toBe(2)
    expect(bad.output).toMatch(/Unknown database 'nosuchdb'/)
    expect(server.ssh(`test -e ${missing.path}`).code).not.toBe(0)

    // a dump that fails half way (a view over a dropped table) leaves no file
    server.sh("mariadb -e 'CREATE TABLE shop.gone (x int); CREATE VIEW shop.zz_broken AS SELECT x FROM shop.gone; DROP TABLE shop.gone'")
    const broken = backupTarget(home, 'mysql', 'shop', new Date(Date.now() + 2000))
    const half = await db.backup('shop', broken.path)
    expect(half.status).toBe('error')
    expect(half.output).toMatch(/zz_broken/)
    expect(server.sh(`ls -A ${folder}`)).toBe(path.slice(folder.length + 1) + '\n')
    server.sh("mariadb -e 'DROP VIEW shop.zz_broken'")

    login = { user: 'a#b', password: "adm'in\\$x" }
    try {
      const p2 = backupTarget(home, 'mysql', 'shop', new Date(Date.now() + 1000)).path
      expect((await db.backup('shop', p2)).status).toBe('success')
      expect(server.sh(`stat -c '%U %a' ${p2}`)).toBe('qvadmin 600\n')
    } finally {
      login = null
    }
    // the temporary files' removal is started, not awaited
    for (let i = 0; i < 20 && server.sh(`ls -A ${home}/.cache/quorvane`) !== ''; i++) await new Promise((r) => setTimeout(r, 250))
    expect(server.sh(`ls -A ${home}/.cache/quorvane`)).toBe('')
  })

  // MongoDB is not in Debian's archive and its repository is out of reach:
  // stand-ins for mongosh and mongodump keep the file they were given and
  // print what a real shell prints around the result.
  it('runs MongoDB scripts and dumps through the shell stand-ins', async () => {
    const stub = (name, body) =>
      server.sh(`cat > /usr/local/bin/${name} && chmod 755 /usr/local/bin/${name}`, {
        input: `#!/bin/sh\nfor a; do last=$a; case "$a" in --config=*) cfg=\${a#--config=};; esac; done\nf=\${cfg:-$last}\ncp "$f" /tmp/${name}.seen; stat -c %a "$f" > /tmp/${name}.mode; printf '%s\\n' "$*" > /tmp/${name}.args\n${body}\n`,
      })
    const mongo = mongoAdapter(session, () => ({ user: 'adm', password: "p'w$x" }))
    stub('mongosh', `printf 'Current Mongosh Log ID: 1\\n__JSON__[{"name":"admin","sizeOnDisk":40960,"empty":false},{"name":"shop","sizeOnDisk":0,"empty":true}]\\n'`)
    expect(await mongo.listDbs()).toEqual([
      { name: 'admin', size: 40960, extra: '', system: true },
      { name: 'shop', size: 0, extra: 'empty', system: false },
    ])
    expect(server.sh('cat /tmp/mongosh.seen')).toContain('db = connect("mongodb://adm:p\'w%24x@127.0.0.1:27017/admin?authSource=admin&directConnection=true");')
    expect(server.sh('cat /tmp/mongosh.mode')).toBe('600\n')
    expect(server.sh('cat /tmp/mongosh.args')).toMatch(/^--quiet --nodb \/home\/qvadmin\/\.cache\/quorvane\/\S+\n$/)
    stub('mongosh', `echo 'MongoServerError: Command usersInfo requires authentication' >&2; exit 1`)
    await expect(mongo.listUsers()).rejects.toThrow('MongoServerError: Command usersInfo requires authentication')
    stub('mongosh', 'echo "Uncaught: boom"')
    await expect(mongo.createDb('shop')).rejects.toThrow('Uncaught: boom')

    stub('mongodump', 'echo dumped; exit 0')
    const t = backupTarget(session.info.home, 'mongo', 'shop', new Date())
    expect((await mongo.backup('shop', t.path)).status).toBe('success')
    expect(server.sh('cat /tmp/mongodump.seen')).toBe('uri: "mongodb://adm:p\'w%24x@127.0.0.1:27017/?authSource=admin&directConnection=true"\n')
    const args = server.sh('cat /tmp/mongodump.args')
    expect(args.startsWith('--config=/home/qvadmin/.cache/quorvane/')).toBe(true)
    expect(args.replace(/^\S+ /, '')).toMatch(new RegExp(`^--db=shop --archive=${t.folder}/\\.partial-backup\\.\\w+ --gzip\\n$`))
    expect(server.sh(`stat -c '%U %a' ${t.path}`)).toBe('qvadmin 600\n')
    // a failed dump's partial archive goes, the good backup of the same name stays
    stub('mongodump', 'for a; do case "$a" in --archive=*) echo partial > "${a#--archive=}" ;; esac; done; exit 1')
    expect((await mongo.backup('shop', t.path)).status).toBe('error')
    expect(server.sh(`ls -A ${t.folder} | grep -c partial-backup || true`)).toBe('0\n')
    expect(server.sh(`cat ${t.path}`)).toBe('')
    server.sh('rm /usr/local/bin/mongodump')
    const missing = await mongo.backup('shop', t.path)
    expect([missing.status, missing.output.trim()]).toEqual(['error', 'mongodump is not installed (package mongodb-database-tools)'])
    server.sh('rm /usr/local/bin/mongosh')
    await expect(mongo.listDbs()).rejects.toThrow('mongosh is not installed')
  })

  it('sent no password in any command text', () => {
    const secrets = [...PASSWORDS, PASSWORDS[0] + '2', "adm'in\\$x", "p'w$x", "p'w%24x"]
    for (const cmd of sent) for (const pw of secrets) expect(cmd.includes(pw)).toBe(false)
    expect(sent.length).toBeGreaterThan(20)
  })

  it('uninstalls the server packages only, keeping the data and the client library; then fails with nothing left', async () => {
    const names = serverPackages('mysql', await session.run('dpkg -l'))
    expect(names).toEqual(['galera-4', 'mariadb-server', 'mariadb-server-core'])
    expect(removalLines(await session.run(simulateRemoval(names))).join('\n')).not.toMatch(/libmariadb3|mariadb-common|mysql-common/)
    const cmd = (n) => uninstallCommand({ engineName: 'MariaDB', service: 'mariadb', names: n, debian: true }, (s, a) => session.serviceCmd(s, a), (x) => session.removeCmd(x))
    expect((await job('Uninstall MariaDB', cmd(names))).status).toBe('success')
    expect(server.sh("dpkg-query -W -f='${db:Status-Status}\\n' libmariadb3 mariadb-common")).toBe('installed\ninstalled\n')
    expect(server.sh('ls /var/lib/mysql')).toContain('shop')
    expect(parseDetection(await session.run(DETECT_SCRIPT), true).mysql.installed).toBe(false)
    const again = serverPackages('mysql', await session.run('dpkg -l'))
    expect(again).toEqual([])
    const rec = await job('Uninstall MariaDB', cmd(again))
    expect([rec.status, lastLine(rec)]).toEqual(['error', 'No MariaDB server packages are installed. Nothing was removed.'])
    expect(await server.alive(session)).toBe(true)
  })
})
