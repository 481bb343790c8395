// The engine tabs and what the page builds for each.
import { mysqlAdapter } from './adapters/mysql.js'
import { postgresAdapter } from './adapters/postgres.js'
import { mongoAdapter } from './adapters/mongo.js'
import { errorMatches } from '../../kit/errors.js'

export const ENGINES = [
  { id: 'mysql', tab: 'MySQL / MariaDB', plain: 'MySQL' },
  { id: 'postgres', tab: 'PostgreSQL', plain: 'PostgreSQL' },
  { id: 'mongo', tab: 'MongoDB', plain: 'MongoDB' },
]

export const plainName = (id) => ENGINES.find((e) => e.id === id).plain

// The name in titles, confirmations and toasts: the detected flavour of
// mysql when known.
export function engineName(id, status) {
  if (id === 'mysql' && status && status.flavor) return status.flavor
  return plainName(id)
}

export function isRunning(status) {
  return !!status && status.installed && status.active === 'active'
}

export function makeAdapter(id, session, status, getLogin) {
  if (id === 'mysql') return mysqlAdapter(session, getLogin, !!status && status.flavor === 'MariaDB')
  if (id === 'postgres') return postgresAdapter(session)
  return mongoAdapter(session, getLogin)
}

export const ACCESS_DENIED_HINT =
  'The server\'s root account requires a password. Click "Admin login" and enter MySQL admin credentials.'
export const MONGO_AUTH_HINT =
  'This MongoDB server has access control enabled. Click "Admin login" and enter admin credentials.'

// The error text of a failed list load, with the login hint where it helps.
export function listError(id, message) {
  if (id === 'mysql' && errorMatches(message, /access denied/i)) return message + '\n\n' + ACCESS_DENIED_HINT
  if (id === 'mongo' && errorMatches(message, /auth/i)) return message + '\n\n' + MONGO_AUTH_HINT
  return message
}
