// Builders of the databases page's own commands: detection, install,
// uninstall, logs, backup paths and the quick-setup summary.
import { shellQuote, shellQuoteAll } from '../../kit/quote.js'
import { adminScript } from '../common/script.js'
import { fileNamePart } from './dbShared.js'

export const DETECT_SCRIPT = [
  'echo ==mysql',
  '(mariadbd --version || mysqld --version || /usr/sbin/mariadbd --version || /usr/sbin/mysqld --version || ' +
    '/usr/libexec/mysqld --version || /usr/libexec/mariadbd --version) 2>/dev/null | head -n 1',
  'echo ==postgres',
  'for p in /usr/lib/postgresql/*/bin/postgres /usr/pgsql-*/bin/postgres /usr/bin/postgres /usr/local/bin/postgres; do ' +
    'if [ -x "$p" ]; then "$p" --version 2>/dev/null; break; fi; done',
  'echo ==mongo',
  'mongod --version 2>/dev/null | head -n 1',
  'true',
].join('\n')

// One section per installed engine: its service's "active|enabled" line.
export function serviceProbe(engines, snippet) {
  return engines.map((e) => 'echo ' + shellQuote('==' + e.id) + '; ' + snippet(e.service) + '; echo').join('; ')
}

const MONGO_KEY = 'https://pgp.mongodb.com/server-8.0.asc'
const MONGO_APT = { ubuntu: 'https://repo.mongodb.org/apt/ubuntu', debian: 'https://repo.mongodb.org/apt/debian' }
const MONGO_YUM = 'https://repo.mongodb.org/yum/redhat'
const MONGO_KEYRING = '/usr/share/keyrings/mongodb-server-8.0.gpg'

const words = (s) => String(s || '').toLowerCase().split(/\s+/).filter(Boolean)

export function mongoInstallScript(sys) {
  if (!sys) return "echo 'Unknown OS' >&2; exit 1"
  if (sys.pkg === 'apt') {
    const ubuntu = sys.osId === 'ubuntu' || words(sys.osLike).includes('ubuntu')
    const suite = String(sys.codename || '')
    // the codename comes from the server's os-release
    if (!/^[a-z0-9-]+$/.test(suite)) return "echo 'Unknown release codename' >&2; exit 1"
    const repo = ubuntu
      ? MONGO_APT.ubuntu + ' ' + suite + '/mongodb-org/8.0 multiverse'
      : MONGO_APT.debian + ' ' + suite + '/mongodb-org/8.0 main'
    return [
      'set -e',
      'export DEBIAN_FRONTEND=noninteractive',
      'apt-get update',
      'apt-get install -y gnupg curl',
      'curl -fsSL ' + MONGO_KEY + ' | gpg -o ' + MONGO_KEYRING + ' --dearmor --yes',
      'echo ' + shellQuote('deb [ signed-by=' + MONGO_KEYRING + ' ] ' + repo) + ' > /etc/apt/sources.list.d/mongodb-org-8.0.list',
      'apt-get update',
      'apt-get install -y mongodb-org',
    ].join('\n')
  }
  if (sys.pkg === 'dnf' || sys.pkg === 'yum') {
    const major = String(sys.versionId || '').split('.')[0]
    const release = /^\d+$/.test(major) ? major : '9'
    const arch = sys.arch === 'aarch64' ? 'aarch64' : 'x86_64'
    const lines = [
      '[mongodb-org-8.0]',
      'name=MongoDB Repository',
      'baseurl=' + MONGO_YUM + '/' + release + '/mongodb-org/8.0/' + arch + '/',
      'gpgcheck=1',
      'enabled=1',
      'gpgkey=' + MONGO_KEY,
    ]
    return "set -e; printf '%s\\n' " + shellQuoteAll(lines) + ' > /etc/yum.repos.d/mongodb-org-8.0.repo; ' + sys.pkg + ' install -y mongodb-org'
  }
  return "echo 'Automatic MongoDB installation is supported on Debian/Ubuntu and RHEL-based systems only.' >&2; exit 1"
}

// What the install buttons install: a command and the service to start.
export function installPlan(kind, session) {
  switch (kind) {
    case 'mysql':
      return { name: 'MySQL', cmd: session.installCmd(['mysql-server']), service: session.isDebian ? 'mysql' : 'mysqld' }
    case 'mariadb':
      return { name: 'MariaDB', cmd: session.installCmd(['mariadb-server']), service: 'mariadb' }
    case 'postgres':
      return {
        name: 'PostgreSQL',
        cmd: session.isRhel
          ? session.installCmd(['postgresql-server', 'postgresql-contrib']) + ' && (postgresql-setup --initdb || true)'
          : session.installCmd(['postgresql', 'postgresql-contrib']),
        service: 'postgresql',
      }
    default:
      return { name: 'MongoDB 8.0', cmd: mongoInstallScript(session.sys), service: 'mongod' }
  }
}

export function installCommand(plan, serviceCmd) {
  return plan.cmd + ' && { ' + serviceCmd(plan.service, 'enable') + ' || true; } && ' + serviceCmd(plan.service, 'start')
}

// Server packages only: the client libraries and common files stay, so do
// the programs that depend on them.
const SERVER_PACKAGES = {
  mysql: /^(mariadb-server(-.+)?|mysql-server(-.+)?|galera-.+)$/,
  postgres: /^(postgresql|postgresql-\d+|postgresql-\d+-.+|postgresql-contrib)$/,
  mongo: /^mongodb-.+$/,
}
const PACKAGE_NAME = /^[a-z0-9][a-z0-9+.-]*$/

export const DPKG_LIST = 'dpkg -l'

// The installed server packages of an engine in "dpkg -l" output.
export function serverPackages(engine, dpkgOut) {
  const names = []
  for (const line of String(dpkgOut).split('\n')) {
    if (!line.startsWith('ii ')) continue
    const name = line.split(/\s+/)[1].replace(/:[a-z0-9]+$/, '')
    if (PACKAGE_NAME.test(name) && SERVER_PACKAGES[engine].test(name) && !names.includes(name)) names.push(name)
  }
  return names
}

export function fixedPackages(engine, flavor) {
  if (engine === 'mysql') return flavor === 'MariaDB' ? ['mariadb-server'] : ['mysql-server']
  if (engine === 'postgres') return ['postgresql-server', 'postgresql-contrib']
  return ['mongodb-org*', 'mongodb-mongosh']
}

export function simulateRemoval(names) {
  return 'apt-get -s remove ' + shellQuoteAll(names)
}

// Stops the service and removes the packages; on Debian-family servers the
// packages are removed, not purged (a purge drops the clusters' data).
export function uninstallCommand({ engineName, service, names, debian }, serviceCmd, removeCmd) {
  const remove = debian
    ? 'export DEBIAN_FRONTEND=noninteractive; apt-get remove -y ' + shellQuoteAll(names)
    : removeCmd(shellQuoteAll(names))
  return adminScript([
    names.length ? null : 'fail ' + shellQuote('No ' + engineName + ' server packages are installed. Nothing was removed.'),
    '{ ' + serviceCmd(service, 'stop') + '; } >/dev/null 2>&1',
    remove,
  ])
}

export function logsCmd(systemd, service) {
  return systemd
    ? 'journalctl -u ' + shellQuote(service) + ' -n 300 --no-pager'
    : 'tail -n 300 /var/log/mysql/error.log /var/log/postgresql/*.log /var/log/mongodb/mongod.log 2>/dev/null'
}

export function configFolder(engine, isDebian) {
  if (engine === 'mysql') return isDebian ? '/etc/mysql' : '/etc/my.cnf.d'
  if (engine === 'mongo') return '/etc'
  return isDebian ? '/etc/postgresql' : '/var/lib/pgsql/data'
}

export function folderOf(configPath) {
  const p = String(configPath || '').trim()
  if (!p) return '/etc'
  const at = p.lastIndexOf('/')
  return at > 0 ? p.slice(0, at) : '/'
}

const two = (n) => String(n).padStart(2, '0')

export function backupStamp(date) {
  return (
    date.getUTCFullYear() + two(date.getUTCMonth() + 1) + two(date.getUTCDate()) + '-' +
    two(date.getUTCHours()) + two(date.getUTCMinutes()) + two(date.getUTCSeconds())
  )
}

// Where a dump goes. The database name comes from the server: it is made
// safe as a file name so that no name can point the root-run dump elsewhere.
export function backupTarget(home, engine, db, date) {
  const folder = (home || '/tmp').replace(/\/+$/, '') + '/backups'
  const ext = engine === 'mongo' ? 'archive.gz' : 'sql.gz'
  return { folder, path: folder + '/' + fileNamePart(db) + '-' + backupStamp(date) + '.' + ext }
}

export function backupFolderCmd(folder) {
  return 'mkdir -p ' + shellQuote(folder) + ' && chmod 700 ' + shellQuote(folder)
}

export function quickSetupUrl(engine, { db, user, password, scope }, profileHost) {
  const pw = encodeURIComponent(password)
  if (engine === 'mysql') {
    return 'mysql://' + user + ':' + pw + '@' + (scope === '%' ? profileHost : 'localhost') + ':3306/' + db
  }
  if (engine === 'postgres') return 'postgresql://' + user + ':' + pw + '@localhost:5432/' + db
  return 'mongodb://' + user + ':' + pw + '@localhost:27017/' + db + '?authSource=' + db
}

export function quickSetupText(engine, values, url) {
  return [
    'Database:  ' + values.db,
    'User:      ' + values.user + (engine === 'mysql' ? '@' + values.scope : ''),
    'Password:  ' + values.password,
    '',
    'Connection URL:',
    url,
    '',
    'Save the password now. It is not stored anywhere.',
  ].join('\n')
}
