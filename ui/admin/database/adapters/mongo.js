import { shellQuote } from '../../../kit/quote.js'
import { checkDbName, dumpToFile, jsonString, mongoUri } from '../dbShared.js'
import { MONGO_MARKER, mongoResult } from '../parse.js'

export const mongoSystemDatabases = ['admin', 'config', 'local']

export const MONGO_GRANT_LEVELS = [
  { value: 'owner', label: 'dbOwner' },
  { value: 'readwrite', label: 'readWrite' },
  { value: 'read', label: 'read' },
  { value: 'all', label: 'root (all databases)' },
]

const SHELL_MISSING = 'mongosh is not installed'
const DUMP_MISSING = 'mongodump is not installed (package mongodb-database-tools)'

// The script file: connects (the login lives only in this file), runs the
// body and prints its result as JSON after the marker.
export function mongoScript(uri, body) {
  return [
    'db = connect(' + jsonString(uri) + ');',
    'const result = (() => { ' + body + ' })();',
    'print(' + jsonString(MONGO_MARKER) + ' + JSON.stringify(result === undefined ? null : result));',
  ].join('\n') + '\n'
}

export function mongoShellCmd(path) {
  return (
    'if command -v mongosh >/dev/null 2>&1; then M=mongosh; elif command -v mongo >/dev/null 2>&1; then M=mongo; ' +
    'else echo ' + shellQuote(SHELL_MISSING) + ' >&2; exit 1; fi; "$M" --quiet --nodb ' + shellQuote(path)
  )
}

export function mongoBackupCmd(db, path, configPath) {
  return (
    'command -v mongodump >/dev/null 2>&1 || { echo ' + shellQuote(DUMP_MISSING) + ' >&2; exit 1; }; ' +
    dumpToFile(
      path,
      (target) => 'mongodump --config=' + shellQuote(configPath) + ' --db=' + shellQuote(db) + ' --archive=' + target + ' --gzip',
    )
  )
}

const sib = (name) => 'db.getSiblingDB(' + jsonString(name) + ')'
const scopeOf = (user) => user.scope || 'admin'

function roleFor(db, level) {
  if (level === 'all') return { role: 'root', db: 'admin' }
  return { role: level === 'owner' ? 'dbOwner' : level === 'read' ? 'read' : 'readWrite', db }
}

export const mongoJs = {
  listDbs:
    'return db.adminCommand({ listDatabases: 1 }).databases.map(d => ({ name: d.name, sizeOnDisk: Number(d.sizeOnDisk), empty: !!d.empty }));',
  listUsers:
    'return ' + sib('admin') + '.runCommand({ usersInfo: { forAllDBs: true } }).users.map(u => ({ user: u.user, db: u.db, roles: u.roles }));',
  createDb: (name) => sib(checkDbName(name, 'Database name')) + '.createCollection("_init"); return 1;',
  dropDb: (name) => 'return ' + sib(name) + '.dropDatabase();',
  createUser: (name, password, scope) => {
    checkDbName(name, 'User name')
    const s = checkDbName(scope || 'admin', 'Auth database')
    return sib(s) + '.createUser({ user: ' + jsonString(name) + ', pwd: ' + jsonString(password) + ', roles: [] }); return 1;'
  },
  dropUser: (user) => 'return ' + sib(scopeOf(user)) + '.dropUser(' + jsonString(user.name) + ');',
  setPassword: (user, password) =>
    sib(scopeOf(user)) + '.changeUserPassword(' + jsonString(user.name) + ', ' + jsonString(password) + '); return 1;',
  grant: (user, db, level) =>
    sib(scopeOf(user)) + '.grantRolesToUser(' + jsonString(user.name) + ', [' + JSON.stringify(roleFor(String(db), level)) + ']); return 1;',
  revoke: (user, db) =>
    'const u = ' + sib(scopeOf(user)) + '.getUser(' + jsonString(user.name) + '); ' +
    'const roles = (u ? u.roles : []).filter(r => r.db === ' + jsonString(db) + ').map(r => ({ role: r.role, db: r.db })); ' +
    'if (roles.length) ' + sib(scopeOf(user)) + '.revokeRolesFromUser(' + jsonString(user.name) + ', roles); return roles.length;',
  showGrants: (user) => 'return ' + sib(scopeOf(user)) + '.getUser(' + jsonString(user.name) + ', { showPrivileges: false });',
}

export function mongoAdapter(session, getLogin = () => null, port = 27017) {
  const login = () => {
    const l = getLogin ? getLogin() : null
    return l && l.user ? l : null
  }

  async function evaluate(body) {
    const script = mongoScript(mongoUri(login(), port, 'admin'), body)
    const out = await session.withTempFiles([script], (paths) => session.run(mongoShellCmd(paths[0])))
    return mongoResult(out)
  }

  return {
    id: 'mongo',
    scopeLabel: 'Auth database',
    defaultScope: 'admin',
    grantLevels: MONGO_GRANT_LEVELS,
    async listDbs() {
      const list = (await evaluate(mongoJs.listDbs)) || []
      return list.map((d) => ({
        name: d.name,
        size: Number(d.sizeOnDisk) || 0,
        extra: d.empty ? 'empty' : '',
        system: mongoSystemDatabases.includes(d.name),
      }))
    },
    async listUsers() {
      const list = (await evaluate(mongoJs.listUsers)) || []
      return list.map((u) => ({
        key: u.db + '.' + u.user,
        name: u.user,
        scope: u.db,
        info: (u.roles || []).map((r) => r.role + '@' + r.db).join(', '),
        system: false,
      }))
    },
    async createDb(name) {
      return evaluate(mongoJs.createDb(name))
    },
    async dropDb(name) {
      return evaluate(mongoJs.dropDb(name))
    },
    async createUser(name, password, scope) {
      return evaluate(mongoJs.createUser(name, password, scope))
    },
    async dropUser(user) {
      return evaluate(mongoJs.dropUser(user))
    },
    async setPassword(user, password) {
      return evaluate(mongoJs.setPassword(user, password))
    },
    async grant(user, db, level) {
      return evaluate(mongoJs.grant(user, db, level))
    },
    async revoke(user, db) {
      return evaluate(mongoJs.revoke(user, db))
    },
    async showGrants(user) {
      return JSON.stringify(await evaluate(mongoJs.showGrants(user)), null, 2)
    },
    backup(db, path) {
      const config = 'uri: ' + jsonString(mongoUri(login(), port, '')) + '\n'
      return session.withTempFiles([config], (paths) =>
        session.job('Backup ' + db, mongoBackupCmd(db, path, paths[0]), { sudo: false }),
      )
    },
    consoleCmd() {
      const l = login()
      return l ? 'mongosh -u ' + shellQuote(l.user) + ' -p --authenticationDatabase admin' : 'mongosh'
    },
  }
}
