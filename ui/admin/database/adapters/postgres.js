import { shellQuote } from '../../../kit/quote.js'
import { checkDbName, dumpToFile, pgConninfo, pgIdent, pipeKeepingStatus, sqlString } from '../dbShared.js'
import { hexText, pgRows, pgGrantsText } from '../parse.js'

export const postgresSystemDatabases = ['postgres']
export const postgresSystemUsers = ['postgres']

export const POSTGRES_GRANT_LEVELS = [
  { value: 'owner', label: 'Owner (full control)' },
  { value: 'all', label: 'All privileges' },
  { value: 'readwrite', label: 'Read & write' },
  { value: 'read', label: 'Read only' },
]

// With standard_conforming_strings off the server would read backslashes in
// sqlString literals as escapes.
export const PG_PREAMBLE = 'SET standard_conforming_strings = on;'
// A text that carries a password keeps it out of the server log: the failed
// statement's text, statement logging and duration logging are all off for
// its session.
export const PG_QUIET_LOG = "SET log_min_error_statement = 'panic'; SET log_statement = 'none'; SET log_min_duration_statement = -1;"

// Names are selected hex-encoded: psql's unaligned output does not escape
// tabs or line breaks inside a name.
const hexName = (expr) => "encode(convert_to((" + expr + ")::text, 'UTF8'), 'hex')"

export const postgresRunAs =
  'if command -v runuser >/dev/null 2>&1; then R="runuser -u postgres --"; else R="sudo -u postgres"; fi'

function level(l) {
  if (l === 'read') return { t: 'SELECT', s: 'SELECT' }
  if (l === 'readwrite') return { t: 'SELECT, INSERT, UPDATE, DELETE', s: 'USAGE, SELECT, UPDATE' }
  return { t: 'ALL PRIVILEGES', s: 'USAGE, SELECT, UPDATE' }
}

export const postgresSql = {
  listDbs:
    'SELECT ' + hexName('datname') + ', pg_database_size(oid), ' + hexName('pg_catalog.pg_get_userbyid(datdba)') +
    ', pg_encoding_to_char(encoding) FROM pg_database WHERE NOT datistemplate ORDER BY datname;',
  listUsers:
    'SELECT ' + hexName('rolname') + ', rolsuper, rolcanlogin, rolcreatedb, rolcreaterole FROM pg_roles WHERE rolname NOT LIKE ' +
    sqlString('pg\\_%') + ' ORDER BY rolname;',
  createDb: (name, owner) => {
    checkDbName(name, 'Database name')
    if (owner) checkDbName(owner, 'Owner')
    return 'CREATE DATABASE ' + pgIdent(name) + (owner ? ' OWNER ' + pgIdent(owner) : '') + ';'
  },
  dropDb: (name) => 'DROP DATABASE ' + pgIdent(name) + ';',
  createUser: (name, password) =>
    'CREATE ROLE ' + pgIdent(checkDbName(name, 'User name')) + ' WITH LOGIN PASSWORD ' + sqlString(password) + ';',
  connectableDbs: 'SELECT ' + hexName('datname') + ' FROM pg_database WHERE datallowconn ORDER BY datname;',
  dropOwned: (user) => 'REASSIGN OWNED BY ' + pgIdent(user.name) + ' TO postgres; DROP OWNED BY ' + pgIdent(user.name) + ';',
  dropRole: (user) => 'DROP ROLE ' + pgIdent(user.name) + ';',
  setPassword: (user, password) => 'ALTER ROLE ' + pgIdent(user.name) + ' WITH PASSWORD ' + sqlString(password) + ';',
  // [text run in postgres, text run in the database]
  grant: (user, db, lvl) => {
    const role = pgIdent(user.name)
    const d = pgIdent(db)
    if (lvl === 'owner') {
      return ['ALTER DATABASE ' + d + ' OWNER TO ' + role + ';', 'ALTER SCHEMA public OWNER TO ' + role + ';']
    }
    const { t, s } = level(lvl)
    return [
      'GRANT CONNECT, TEMPORARY ON DATABASE ' + d + ' TO ' + role + ';',
      [
        lvl === 'all' ? 'GRANT ALL PRIVILEGES ON DATABASE ' + d + ' TO ' + role + ';' : '',
        'GRANT ' + (lvl === 'all' ? 'ALL' : 'USAGE') + ' ON SCHEMA public TO ' + role + ';',
        'GRANT ' + t + ' ON ALL TABLES IN SCHEMA public TO ' + role + ';',
        'GRANT ' + s + ' ON ALL SEQUENCES IN SCHEMA public TO ' + role + ';',
        'ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT ' + t + ' ON TABLES TO ' + role + ';',
        'ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT ' + s + ' ON SEQUENCES TO ' + role + ';',
      ].join('\n'),
    ]
  },
  revoke: (user, db) => {
    const role = pgIdent(user.name)
    return [
      'REVOKE ALL PRIVILEGES ON DATABASE ' + pgIdent(db) + ' FROM ' + role + ';',
      'REVOKE ALL ON ALL TABLES IN SCHEMA public FROM ' + role + '; REVOKE ALL ON ALL SEQUENCES IN SCHEMA public FROM ' +
        role + '; REVOKE ALL ON SCHEMA public FROM ' + role + ';',
    ]
  },
  showGrants: (user) => {
    const r = sqlString(user.name)
    const has = (p, word) => 'CASE WHEN has_database_privilege(' + r + ', oid, ' + sqlString(p) + ") THEN '" + word + "' END"
    return (
      'SELECT ' + hexName('datname') + ', CASE WHEN pg_catalog.pg_get_userbyid(datdba) = ' + r + " THEN 'OWNER' ELSE concat_ws(', ', " +
      has('CONNECT', 'CONNECT') + ', ' + has('CREATE', 'CREATE') + ', ' + has('TEMP', 'TEMP') +
      ') END FROM pg_database WHERE NOT datistemplate ORDER BY datname;'
    )
  },
  configFile: 'SHOW config_file;',
}

// psql as the postgres user on a statement file. The file is read by the
// calling shell (postgres cannot enter the login's private directory); a
// redirect, unlike cat in a pipe, fails the command when it cannot be read.
export function psqlCmd(sqlPath, db = 'postgres') {
  return (
    'cd /tmp || exit 1; ' + postgresRunAs + '; $R psql -X -q -At -v ON_ERROR_STOP=1 -F "$(printf \'\\t\')" -d ' +
    shellQuote(pgConninfo(db)) + ' < ' + shellQuote(sqlPath)
  )
}

export function postgresBackupCmd(db, path, owner) {
  const dump = 'cd /tmp || exit 1; ' + postgresRunAs + '; $R pg_dump -d ' + shellQuote(pgConninfo(db))
  return dumpToFile(path, (target) => pipeKeepingStatus(dump, 'gzip > ' + target), owner)
}

function roleInfo(sup, login, createdb, createrole) {
  const words = []
  if (sup === 't') words.push('superuser')
  words.push(login === 't' ? 'login' : 'no login')
  if (createdb === 't') words.push('create db')
  if (createrole === 't') words.push('create role')
  return words.join(', ')
}

// Runs a statement text in a database as the postgres user; the rows of
// its output split into fields.
export async function postgresQuery(session, sql, db = 'postgres', { secret = false } = {}) {
  const text = PG_PREAMBLE + '\n' + (secret ? PG_QUIET_LOG + '\n' : '') + sql + '\n'
  const out = await session.withTempFiles([text], (paths) => session.run(psqlCmd(paths[0], db), { sudo: true }))
  return pgRows(out)
}

export function postgresAdapter(session) {
  const query = (sql, db, opts) => postgresQuery(session, sql, db, opts)

  return {
    id: 'postgres',
    scopeLabel: '',
    defaultScope: '',
    grantLevels: POSTGRES_GRANT_LEVELS,
    async listDbs() {
      const rows = await query(postgresSql.listDbs)
      return rows.map(([hex, size, owner, enc]) => {
        const name = hexText(hex)
        return {
          name,
          size: Number(size) || 0,
          extra: `owner ${hexText(owner)}, ${enc}`,
          system: postgresSystemDatabases.includes(name),
        }
      })
    },
    async listUsers() {
      const rows = await query(postgresSql.listUsers)
      return rows.map(([hex, sup, login, createdb, createrole]) => {
        const name = hexText(hex)
        return {
          key: name,
          name,
          scope: '',
          info: roleInfo(sup, login, createdb, createrole),
          system: postgresSystemUsers.includes(name),
        }
      })
    },
    async createDb(name, owner) {
      await query(postgresSql.createDb(name, owner))
    },
    async dropDb(name) {
      await query(postgresSql.dropDb(name))
    },
    async createUser(name, password) {
      await query(postgresSql.createUser(name, password), 'postgres', { secret: true })
    },
    async dropUser(user) {
      const dbs = await query(postgresSql.connectableDbs)
      for (const [db] of dbs) await query(postgresSql.dropOwned(user), hexText(db))
      await query(postgresSql.dropRole(user))
    },
    async setPassword(user, password) {
      await query(postgresSql.setPassword(user, password), 'postgres', { secret: true })
    },
    async grant(user, db, lvl) {
      const [first, inDb] = postgresSql.grant(user, db, lvl)
      await query(first)
      await query(inDb, db)
    },
    async revoke(user, db) {
      const [first, inDb] = postgresSql.revoke(user, db)
      await query(first)
      await query(inDb, db)
    },
    async showGrants(user) {
      const rows = await query(postgresSql.showGrants(user))
      return pgGrantsText(user, rows.map(([db, privs = '']) => [hexText(db), privs]))
    },
    backup(db, path) {
      const owner = session.profile ? session.profile.username : ''
      return session.job('Backup ' + db, postgresBackupCmd(db, path, owner), { sudo: true })
    },
    consoleCmd() {
      return session.isRoot ? 'runuser -u postgres -- psql' : 'sudo -u postgres psql'
    },
  }
}
