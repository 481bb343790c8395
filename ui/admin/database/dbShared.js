// Checks and quoting shared by the database adapters. Statement texts reach
// the server only inside private temporary files, so they carry SQL (or
// JavaScript) quoting; the words of the shell commands that run the clients
// carry shell quoting on top.
import { shellQuote } from '../../kit/quote.js'

const DB_NAME = /^[A-Za-z0-9_][A-Za-z0-9_$-]{0,62}$/
const MYSQL_HOST = /^[A-Za-z0-9_.:%\-/]{1,255}$/

export function checkDbName(name, label = 'Name') {
  if (typeof name !== 'string' || !DB_NAME.test(name)) {
    throw new Error(`${label} may only contain letters, digits, "_", "-" and "$" (max 63 chars).`)
  }
  return name
}

export function checkMysqlHost(host) {
  if (typeof host !== 'string' || !MYSQL_HOST.test(host)) {
    throw new Error('Invalid host. Use e.g. localhost, %, 10.0.0.% or an IP address.')
  }
  return host
}

// MySQL string literal. Backslashes escape only while NO_BACKSLASH_ESCAPES is
// off, which every MySQL statement text switches off first (MYSQL_PREAMBLE).
export function mysqlString(s) {
  return "'" + String(s).replace(/\\/g, '\\\\').replace(/'/g, "''") + "'"
}

// Standard string literal: read literally once standard_conforming_strings is
// on, which every PostgreSQL statement text sets first (PG_PREAMBLE).
export function sqlString(s) {
  return "'" + String(s).replace(/'/g, "''") + "'"
}

export function mysqlIdent(s) {
  return '`' + String(s).replace(/`/g, '``') + '`'
}

export function pgIdent(s) {
  return '"' + String(s).replace(/"/g, '""') + '"'
}

export function jsonString(s) {
  return JSON.stringify(String(s))
}

// The libpq connection-string word that names a database: a bare -d value
// holding "=" would be read as a whole connection string (another database,
// another host), so the name always travels as dbname='…'.
export function pgConninfo(db) {
  return "dbname='" + String(db).replace(/\\/g, '\\\\').replace(/'/g, "\\'") + "'"
}

// Runs cmd piped into sink and ends with cmd's status when it failed, else
// with sink's: dash has no pipefail, and a dump that failed must not pass for
// a backup because gzip succeeded. Files that sink creates get mode 600.
export function pipeKeepingStatus(cmd, sink) {
  return [
    'umask 077',
    'st=$(mktemp) || exit 1',
    '{ ' + cmd + '; echo $? > "$st"; } | ' + sink,
    'sink=$?; rc=$(cat "$st"); rm -f "$st"',
    'if [ "$rc" != 0 ]; then exit "${rc:-1}"; fi',
    'exit $sink',
  ].join('\n')
}

// A dump goes to a temporary name beside its file and takes the file's name
// only once complete, so a failed or cancelled dump never leaves a file that
// passes for a backup. `write(target)` is the command that writes to the
// shell word target; `owner` gets the file when the dump ran as root.
export function dumpToFile(path, write, owner = '') {
  const dir = path.slice(0, path.lastIndexOf('/')) || '/'
  const lines = [
    'umask 077',
    'tmp=$(mktemp ' + shellQuote(dir + '/.partial-backup.XXXXXX') + ') || exit 1',
    'trap \'rm -f "$tmp"\' EXIT',
    "trap 'exit 1' HUP INT TERM",
    '(' + write('"$tmp"') + ') || exit $?',
    owner ? 'chown -- ' + shellQuote(owner) + ' "$tmp" || exit 1' : '',
    'mv -f -- "$tmp" ' + shellQuote(path),
  ]
  return '(' + lines.filter(Boolean).join('\n') + ')'
}

export function mongoUri(login, port = 27017, db = 'admin') {
  if (login && login.user) {
    return (
      'mongodb://' + encodeURIComponent(login.user) + ':' + encodeURIComponent(login.password || '') +
      '@127.0.0.1:' + port + '/' + db + '?authSource=admin&directConnection=true'
    )
  }
  return 'mongodb://127.0.0.1:' + port + '/' + db + '?directConnection=true'
}

// Values that go into one line of a client's option file.
export function checkOneLine(value, label) {
  if (/[\r\n]/.test(String(value))) throw new Error(`${label} may not contain line breaks.`)
  return value
}

// Finds a program by its names in turn and leaves its path in $P.
export function findProgram(names, missing) {
  const tries = names.map((n) => 'command -v ' + shellQuote(n) + ' 2>/dev/null').join(' || ')
  return 'P=$(' + tries + ') || { echo ' + shellQuote(missing) + ' >&2; exit 1; }'
}

// A text from the server used as part of a file name: no path separators, no
// leading dot, nothing the shell or the file manager would trip over.
export function fileNamePart(name) {
  const s = String(name).replace(/[^A-Za-z0-9_$.-]/g, '_').replace(/^\.+/, '_')
  return s || '_'
}
