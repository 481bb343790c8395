// Parsers of what the database clients and the page's probes print.
import { section, splitSections } from '../common/sections.js'

const MYSQL_ESCAPES = { t: '\t', n: '\n', '\\': '\\', 0: '\0' }

// mysql -N -B prints one row per line, fields split by tabs, and escapes
// tab, line feed, backslash and NUL inside a field.
export function mysqlUnescape(field) {
  return field.replace(/\\([tn\\0])/g, (_, c) => MYSQL_ESCAPES[c])
}

export function mysqlRows(out) {
  return String(out)
    .split('\n')
    .filter((l) => l !== '')
    .map((l) => l.split('\t').map(mysqlUnescape))
}

// psql -At rows: names in them are hex-encoded by the queries.
export function pgRows(out) {
  return String(out)
    .split('\n')
    .filter((l) => l !== '')
    .map((l) => l.split('\t'))
}

export function hexText(hex) {
  const s = String(hex || '')
  const bytes = new Uint8Array(s.length >> 1)
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(s.substr(i * 2, 2), 16)
  return new TextDecoder().decode(bytes)
}

// SHOW GRANTS names the account's password hash (IDENTIFIED BY PASSWORD
// '…', IDENTIFIED VIA plugin USING '…'); the shown text leaves the clause out.
export function cutGrantHash(line) {
  const at = line.search(/ IDENTIFIED (BY PASSWORD|VIA) /)
  if (at < 0) return line
  // the clause runs to WITH GRANT OPTION (or WITH MAX_…, WITH ADMIN) or the
  // end; quoted texts inside it are skipped whole
  const token = /'(?:[^'\\]|\\.|'')*'|\s+WITH\s+(?:GRANT|MAX_|ADMIN)|[^']/y
  let i = at + 1
  while (i < line.length) {
    token.lastIndex = i
    const m = token.exec(line)
    if (!m) return line.slice(0, at)
    if (/^\s+WITH/.test(m[0])) break
    i += m[0].length
  }
  return line.slice(0, at) + line.slice(i)
}

export function pgGrantsText(user, rows) {
  const lines = [`Database privileges for role "${user.name}" (${user.info}):`, '']
  for (const [db, privs] of rows) lines.push(db.padEnd(32, ' ') + ' ' + (privs || '-'))
  return lines.join('\n')
}

export const MONGO_MARKER = '__JSON__'

// The result line of a MongoDB shell script; other output may come before.
export function mongoResult(out) {
  const text = String(out || '')
  const line = text.split('\n').find((l) => l.startsWith(MONGO_MARKER))
  if (line === undefined) throw new Error(text.trim() || 'No output from mongosh')
  return JSON.parse(line.slice(MONGO_MARKER.length))
}

export const ENGINE_IDS = ['mysql', 'postgres', 'mongo']

function versionOf(id, text) {
  if (id === 'mysql') {
    const m = /(\d+\.\d+\.\d+)-mariadb/i.exec(text)
    if (m) return m[1]
  }
  const m = /\d+\.\d+(?:\.\d+)?/.exec(text)
  return m ? m[0] : ''
}

const EMPTY = { installed: false, version: '', flavor: '', service: '', active: '', enabled: '' }

// The engines found by the detection probe.
export function parseDetection(out, isDebian) {
  const sections = splitSections(out)
  const result = {}
  for (const id of ENGINE_IDS) {
    const text = (section(sections, id)[0] || '').trim()
    if (!text) {
      result[id] = { ...EMPTY }
      continue
    }
    let flavor = 'PostgreSQL'
    let service = 'postgresql'
    if (id === 'mysql') {
      flavor = /mariadb/i.test(text) ? 'MariaDB' : 'MySQL'
      service = flavor === 'MariaDB' ? 'mariadb' : isDebian ? 'mysql' : 'mysqld'
    } else if (id === 'mongo') {
      flavor = 'MongoDB'
      service = 'mongod'
    }
    result[id] = { installed: true, version: versionOf(id, text), flavor, service, active: '', enabled: '' }
  }
  return result
}

// "active|enabled" per engine section of the service probe.
export function parseServiceStates(out) {
  const sections = splitSections(out)
  const result = {}
  for (const [id, lines] of sections) {
    const [active = '', enabled = ''] = (lines[0] || '').split('|')
    result[id] = { active: active.trim() || 'unknown', enabled: enabled.trim() || 'unknown' }
  }
  return result
}

// "Remv pkg [version]" lines of apt-get -s remove.
export function removalLines(out) {
  return String(out)
    .split('\n')
    .filter((l) => l.startsWith('Remv '))
}
