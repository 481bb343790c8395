import { describe, expect, it } from 'vitest'
import { spawnSync } from 'node:child_process'
import { fixture as read } from '../common/fixture.js'
import { installCmd, removeCmd, serviceCmd } from '../../session/commands.js'
import {
  DETECT_SCRIPT,
  backupFolderCmd,
  backupTarget,
  configFolder,
  fixedPackages,
  folderOf,
  installCommand,
  installPlan,
  logsCmd,
  mongoInstallScript,
  quickSetupText,
  quickSetupUrl,
  serverPackages,
  serviceProbe,
  uninstallCommand,
} from './scripts.js'

const fixture = (name) => read(import.meta.url, name)
const dash = (script) => spawnSync('dash', ['-n', '-c', script], { encoding: 'utf8' })

const DEBIAN = { osId: 'debian', osLike: '', codename: 'bookworm', versionId: '12', pkg: 'apt', arch: 'x86_64' }

describe('detection and service probes', () => {
  it('parse under dash and end with a command that succeeds', () => {
    expect(dash(DETECT_SCRIPT).status).toBe(0)
    expect(DETECT_SCRIPT.split('\n').at(-1)).toBe('true')
  })
  it('one section per installed engine', () => {
    const probe = serviceProbe([{ id: 'mysql', service: 'mariadb' }, { id: 'postgres', service: 'postgresql' }], (s) => `st ${s}`)
    expect(probe).toBe("echo '==mysql'; st mariadb; echo; echo '==postgres'; st postgresql; echo")
  })
})

describe('install', () => {
  const session = (pkg, sys = DEBIAN) => ({
    sys,
    isDebian: pkg === 'apt',
    isRhel: pkg === 'dnf' || pkg === 'yum',
    installCmd: (n) => installCmd(pkg, n),
  })
  it.each([
    ['mariadb', 'apt', 'MariaDB', 'mariadb', 'apt-get install -y mariadb-server'],
    ['mysql', 'apt', 'MySQL', 'mysql', 'apt-get install -y mysql-server'],
    ['mysql', 'dnf', 'MySQL', 'mysqld', 'dnf install -y mysql-server'],
    ['postgres', 'apt', 'PostgreSQL', 'postgresql', 'apt-get install -y postgresql postgresql-contrib'],
    ['postgres', 'dnf', 'PostgreSQL', 'postgresql', 'dnf install -y postgresql-server postgresql-contrib && (postgresql-setup --initdb || true)'],
  ])('%s on %s', (kind, pkg, name, service, cmd) => {
    const plan = installPlan(kind, session(pkg))
    expect(plan).toMatchObject({ name, service })
    expect(plan.cmd.endsWith(cmd)).toBe(true)
    expect(installCommand(plan, (s, a) => serviceCmd(true, s, a))).toBe(
      plan.cmd + ` && { systemctl enable '${service}' || true; } && systemctl start '${service}'`,
    )
  })

  it.each([
    ['no system', null, "echo 'Unknown OS' >&2; exit 1"],
    ['alpine', { pkg: 'apk' }, "echo 'Automatic MongoDB installation is supported on Debian/Ubuntu and RHEL-based systems only.' >&2; exit 1"],
  ])('MongoDB refused: %s', (_, sys, script) => {
    expect(mongoInstallScript(sys)).toBe(script)
  })

  it.each([
    ['Debian', DEBIAN, 'repo.mongodb.org/apt/debian bookworm/mongodb-org/8.0 main'],
    ['Ubuntu', { ...DEBIAN, osId: 'ubuntu', codename: 'noble' }, 'repo.mongodb.org/apt/ubuntu noble/mongodb-org/8.0 multiverse'],
    ['Mint (like ubuntu)', { ...DEBIAN, osId: 'linuxmint', osLike: 'ubuntu debian', codename: 'jammy' }, 'repo.mongodb.org/apt/ubuntu jammy/mongodb-org/8.0 multiverse'],
  ])('MongoDB on %s', (_, sys, repo) => {
    const s = mongoInstallScript(sys)
    expect(s.split('\n').slice(0, 4)).toEqual(['set -e', 'export DEBIAN_FRONTEND=noninteractive', 'apt-get update', 'apt-get install -y gnupg curl'])
    expect(s).toContain('| gpg -o /usr/share/keyrings/mongodb-server-8.0.gpg --dearmor --yes')
    expect(s).toContain("echo 'deb [ signed-by=/usr/share/keyrings/mongodb-server-8.0.gpg ] https://" + repo + "' > /etc/apt/sources.list.d/mongodb-org-8.0.list")
    expect(s.split('\n').slice(-2)).toEqual(['apt-get update', 'apt-get install -y mongodb-org'])
    expect(dash(s).status).toBe(0)
  })

  it('MongoDB refuses a codename that is not a plain word', () => {
    expect(mongoInstallScript({ ...DEBIAN, codename: "x' ; reboot" })).toBe("echo 'Unknown release codename' >&2; exit 1")
  })

  it.each([
    [{ pkg: 'dnf', versionId: '9.4', arch: 'x86_64' }, 'redhat/9/mongodb-org/8.0/x86_64/', 'dnf'],
    [{ pkg: 'yum', versionId: '8', arch: 'aarch64' }, 'redhat/8/mongodb-org/8.0/aarch64/', 'yum'],
    [{ pkg: 'dnf', versionId: '', arch: 'x86_64' }, 'redhat/9/mongodb-org/8.0/x86_64/', 'dnf'],
  ])('MongoDB on RHEL %#', (sys, path, pm) => {
    const s = mongoInstallScript(sys)
    expect(s.startsWith("set -e; printf '%s\\n' '[mongodb-org-8.0]' 'name=MongoDB Repository' 'baseurl=https://repo.mongodb.org/yum/" + path + "' 'gpgcheck=1' 'enabled=1' 'gpgkey=")).toBe(true)
    expect(s.endsWith(' > /etc/yum.repos.d/mongodb-org-8.0.repo; ' + pm + ' install -y mongodb-org')).toBe(true)
    expect(dash(s).status).toBe(0)
  })
})

describe('uninstall', () => {
  it('selects server packages only from a real dpkg -l', () => {
    const out = fixture('debian12-dpkg-mariadb-postgresql.txt')
    expect(serverPackages('mysql', out)).toEqual(['galera-4', 'mariadb-server', 'mariadb-server-core'])
    expect(serverPackages('postgres', out)).toEqual(['postgresql', 'postgresql-15'])
    expect(serverPackages('mongo', out)).toEqual([])
  })
  it.each([
    ['mysql', 'MariaDB', ['mariadb-server']],
    ['mysql', 'MySQL', ['mysql-server']],
    ['postgres', 'PostgreSQL', ['postgresql-server', 'postgresql-contrib']],
    ['mongo', 'MongoDB', ['mongodb-org*', 'mongodb-mongosh']],
  ])('fixed packages elsewhere: %s %s', (engine, flavor, names) => {
    expect(fixedPackages(engine, flavor)).toEqual(names)
  })
  it('removes without purging on Debian, and fails when nothing matches', () => {
    const svc = (s, a) => serviceCmd(true, s, a)
    const rm = (n) => removeCmd('dnf', n)
    const deb = uninstallCommand({ engineName: 'MariaDB', service: 'mariadb', names: ['mariadb-server'], debian: true }, svc, rm)
    expect(deb.split('\n').slice(1)).toEqual([
      "{ systemctl stop 'mariadb'; } >/dev/null 2>&1",
      "export DEBIAN_FRONTEND=noninteractive; apt-get remove -y 'mariadb-server'",
    ])
    const none = uninstallCommand({ engineName: 'PostgreSQL', service: 'postgresql', names: [], debian: true }, svc, rm)
    expect(spawnSync('dash', ['-c', none.replace(/\n.*systemctl[\s\S]*$/, '')], { encoding: 'utf8' })).toMatchObject({
      status: 1,
      stderr: 'No PostgreSQL server packages are installed. Nothing was removed.\n',
    })
    const rhel = uninstallCommand({ engineName: 'MongoDB', service: 'mongod', names: ['mongodb-org*', 'mongodb-mongosh'], debian: false }, svc, rm)
    expect(rhel.split('\n').at(-1)).toBe("dnf remove -y 'mongodb-org*' 'mongodb-mongosh'")
  })
})

describe('logs, config, backup, quick setup', () => {
  it('logs', () => {
    expect(logsCmd(true, 'mariadb')).toBe("journalctl -u 'mariadb' -n 300 --no-pager")
    expect(logsCmd(false, 'x')).toBe('tail -n 300 /var/log/mysql/error.log /var/log/postgresql/*.log /var/log/mongodb/mongod.log 2>/dev/null')
  })
  it.each([
    ['mysql', true, '/etc/mysql'], ['mysql', false, '/etc/my.cnf.d'], ['mongo', true, '/etc'],
    ['postgres', true, '/etc/postgresql'], ['postgres', false, '/var/lib/pgsql/data'],
  ])('config folder of %s (debian %s)', (e, d, f) => {
    expect(configFolder(e, d)).toBe(f)
  })
  it.each([['/etc/postgresql/15/main/postgresql.conf\n', '/etc/postgresql/15/main'], ['/x.conf', '/'], ['', '/etc']])('folder of %j', (p, f) => {
    expect(folderOf(p)).toBe(f)
  })
  it.each([
    ['/home/ann', 'mysql', 'shop', { folder: '/home/ann/backups', path: '/home/ann/backups/shop-20260102-030405.sql.gz' }],
    ['', 'mongo', 'shop', { folder: '/tmp/backups', path: '/tmp/backups/shop-20260102-030405.archive.gz' }],
    [null, 'postgres', '../../etc/x', { folder: '/tmp/backups', path: '/tmp/backups/__.._etc_x-20260102-030405.sql.gz' }],
  ])('backup target in %j', (home, engine, db, want) => {
    expect(backupTarget(home, engine, db, new Date(Date.UTC(2026, 0, 2, 3, 4, 5)))).toEqual(want)
  })
  it('backup folder', () => {
    expect(backupFolderCmd("/home/o'k/backups")).toBe("mkdir -p '/home/o'\\''k/backups' && chmod 700 '/home/o'\\''k/backups'")
  })
  it.each([
    ['mysql', 'localhost', 'mysql://app:p%40ss%2Fw@localhost:3306/shop'],
    ['mysql', '%', 'mysql://app:p%40ss%2Fw@db.example:3306/shop'],
    ['postgres', '', 'postgresql://app:p%40ss%2Fw@localhost:5432/shop'],
    ['mongo', 'shop', 'mongodb://app:p%40ss%2Fw@localhost:27017/shop?authSource=shop'],
  ])('URL for %s scope %j', (engine, scope, url) => {
    expect(quickSetupUrl(engine, { db: 'shop', user: 'app', password: 'p@ss/w', scope }, 'db.example')).toBe(url)
  })
  it('quick setup text lines the values up', () => {
    const v = { db: 'shop', user: 'app', password: 'pw', scope: '%' }
    expect(quickSetupText('mysql', v, 'URL')).toBe(
      'Database:  shop\nUser:      app@%\nPassword:  pw\n\nConnection URL:\nURL\n\nSave the password now. It is not stored anywhere.',
    )
    expect(quickSetupText('postgres', v, 'URL').split('\n')[1]).toBe('User:      app')
  })
})
