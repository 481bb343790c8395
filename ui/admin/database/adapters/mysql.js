import { shellQuote } from '../../../kit/quote.js'
import {
  checkDbName,
  checkMysqlHost,
  checkOneLine,
  findProgram,
  mysqlIdent,
  mysqlString,
  pipeKeepingStatus,
  dumpToFile,
} from '../dbShared.js'
import { cutGrantHash, mysqlRows } from '../parse.js'

export const mysqlSystemDatabases = ['mysql', 'information_schema', 'performance_schema', 'sys']
export const mysqlSystemUsers = ['mysql.sys', 'mysql.session', 'mysql.infoschema', 'mariadb.sys', 'debian-sys-maint']

export const MYSQL_GRANT_LEVELS = [
  { value: 'all', label: 'All privileges' },
  { value: 'readwrite', label: 'Read & write (no DDL)' },
  { value: 'read', label: 'Read only' },
]

// A server whose sql_mode holds NO_BACKSLASH_ESCAPES would store the doubled
// backslashes of mysqlString literally (a password would then not match), so
// every statement text switches it off for its own session first.
export const MYSQL_PREAMBLE = "SET SESSION sql_mode = REPLACE(@@SESSION.sql_mode,'NO_BACKSLASH_ESCAPES','');"

const CLIENT_MISSING = 'The MySQL client (mariadb or mysql) is not installed'
const DUMP_MISSING = 'mariadb-dump or mysqldump is not installed'

function optionValue(s) {
  return '"' + String(s).replace(/\\/g, '\\\\').replace(/"/g, '\\"') + '"'
}

// The client option file of an admin login. Both values are quoted: an
// unquoted user name is cut at "#" and at surrounding blanks.
export function mysqlOptionFile(login) {
  checkOneLine(login.user, 'User')
  checkOneLine(login.password, 'Password')
  return '[client]\nuser=' + optionValue(login.user) + '\npassword=' + optionValue(login.password) + '\n'
}

export function mysqlAccount(name, host) {
  return mysqlString(name) + '@' + mysqlString(host)
}

function grantObject(db) {
  return db === '*' ? '*.*' : mysqlIdent(db) + '.*'
}

const PRIVILEGES = {
  read: 'SELECT, SHOW VIEW',
  readwrite: 'SELECT, INSERT, UPDATE, DELETE, SHOW VIEW, EXECUTE',
}

export const mysqlSql = {
  listDbs:
    'SELECT s.schema_name, COALESCE(SUM(t.data_length + t.index_length), 0), COUNT(t.table_name), s.default_character_set_name ' +
    'FROM information_schema.schemata s LEFT JOIN information_schema.tables t ON t.table_schema = s.schema_name ' +
    'GROUP BY s.schema_name, s.default_character_set_name ORDER BY s.schema_name;',
  listUsers: 'SELECT user, host, plugin FROM mysql.user ORDER BY user, host;',
  createDb: (name) =>
    'CREATE DATABASE ' + mysqlIdent(checkDbName(name, 'Database name')) + ' CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;',
  dropDb: (name) => 'DROP DATABASE ' + mysqlIdent(name) + ';',
  createUser: (name, password, host) => {
    checkDbName(name, 'User name')
    checkMysqlHost(host)
    return 'CREATE USER ' + mysqlAccount(name, host) + ' IDENTIFIED BY ' + mysqlString(password) + ';'
  },
  dropUser: (user) => 'DROP USER ' + mysqlAccount(user.name, user.scope) + ';',
  setPassword: (user, password) =>
    'ALTER USER ' + mysqlAccount(user.name, user.scope) + ' IDENTIFIED BY ' + mysqlString(password) + '; FLUSH PRIVILEGES;',
  grant: (user, db, level) =>
    'GRANT ' + (PRIVILEGES[level] || 'ALL PRIVILEGES') + ' ON ' + grantObject(db) + ' TO ' +
    mysqlAccount(user.name, user.scope) + '; FLUSH PRIVILEGES;',
  revoke: (user, db) =>
    'REVOKE ALL PRIVILEGES ON ' + grantObject(db) + ' FROM ' + mysqlAccount(user.name, user.scope) + '; FLUSH PRIVILEGES;',
  showGrants: (user) => 'SHOW GRANTS FOR ' + mysqlAccount(user.name, user.scope) + ';',
}

// The client command on the statement file, with the option file of a login.
export function mysqlClientCmd(program, sqlPath, optPath) {
  const names = program === 'mysql' ? ['mysql'] : [program, 'mysql']
  return (
    findProgram(names, CLIENT_MISSING) + '; "$P"' +
    (optPath ? ' --defaults-extra-file=' + shellQuote(optPath) : '') +
    ' -N -B --default-character-set=utf8mb4 < ' + shellQuote(sqlPath)
  )
}

// The backup job's command: the dump's own status decides, and a root-made
// file is handed to the login user.
export function mysqlBackupCmd(db, path, optPath, owner) {
  const dump =
    findProgram(['mariadb-dump', 'mysqldump'], DUMP_MISSING) + '; "$P"' +
    (optPath ? ' --defaults-extra-file=' + shellQuote(optPath) : '') +
    ' --single-transaction --routines --triggers --events -- ' + shellQuote(db)
  return dumpToFile(path, (target) => pipeKeepingStatus(dump, 'gzip > ' + target), optPath ? '' : owner)
}

// Besides the package's named accounts, MariaDB on Debian makes root and
// mysql (the data directory's owner) at localhost, both logging in through
// the system account of the same name; an account of those names elsewhere
// is the administrator's own.
const SYSTEM_AT_LOCALHOST = ['root', 'mysql']

function isSystemUser(name, host) {
  if (mysqlSystemUsers.includes(name)) return true
  if (SYSTEM_AT_LOCALHOST.includes(name) && host === 'localhost') return true
  // MariaDB lists its PUBLIC role among the accounts, with an empty host
  return name === 'PUBLIC' && host === ''
}

export function mysqlAdapter(session, getLogin = () => null, isMariaDB = false) {
  const program = isMariaDB ? 'mariadb' : 'mysql'
  const login = () => {
    const l = getLogin ? getLogin() : null
    return l && l.user ? l : null
  }

  async function query(sql) {
    const l = login()
    const texts = [MYSQL_PREAMBLE + '\n' + sql + '\n']
    if (l) texts.push(mysqlOptionFile(l))
    const out = await session.withTempFiles(texts, (paths) =>
      session.run(mysqlClientCmd(program, paths[0], paths[1]), { sudo: !l }),
    )
    return mysqlRows(out)
  }

  return {
    id: 'mysql',
    scopeLabel: 'Host',
    defaultScope: 'localhost',
    grantLevels: MYSQL_GRANT_LEVELS,
    async listDbs() {
      const rows = await query(mysqlSql.listDbs)
      return rows.map(([name, size, tables, charset]) => ({
        name,
        size: Number(size) || 0,
        extra: `${tables} tables, ${charset}`,
        system: mysqlSystemDatabases.includes(name),
      }))
    },
    async listUsers() {
      const rows = await query(mysqlSql.listUsers)
      return rows.map(([name, host = '', plugin = '']) => ({
        key: name + '@' + host,
        name,
        scope: host,
        info: plugin,
        system: isSystemUser(name, host),
      }))
    },
    async createDb(name) {
      await query(mysqlSql.createDb(name))
    },
    async dropDb(name) {
      await query(mysqlSql.dropDb(name))
    },
    async createUser(name, password, host) {
      await query(mysqlSql.createUser(name, password, host))
    },
    async dropUser(user) {
      await query(mysqlSql.dropUser(user))
    },
    async setPassword(user, password) {
      await query(mysqlSql.setPassword(user, password))
    },
    async grant(user, db, level) {
      await query(mysqlSql.grant(user, db, level))
    },
    async revoke(user, db) {
      await query(mysqlSql.revoke(user, db))
    },
    async showGrants(user) {
      const rows = await query(mysqlSql.showGrants(user))
      return rows.map((r) => cutGrantHash(r[0]) + ';').join('\n')
    },
    backup(db, path) {
      const l = login()
      const owner = session.profile ? session.profile.username : ''
      return session.withTempFiles(l ? [mysqlOptionFile(l)] : [], (paths) =>
        session.job('Backup ' + db, mysqlBackupCmd(db, path, paths[0], owner), { sudo: !l }),
      )
    },
    consoleCmd() {
      const l = login()
      if (l) return program + ' -u ' + shellQuote(l.user) + ' -p'
      return (session.isRoot ? '' : 'sudo ') + program
    },
  }
}
