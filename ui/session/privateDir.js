import { shellQuote } from '../kit/quote.js'

// Secret and long texts reach remote commands through files in a directory
// that only the login user can enter. The directory is checked after it is
// made: a real directory (not a symbolic link), owned by the login user, mode
// 700 -- otherwise nothing is written into it.

function refusal(what) {
  return (
    'echo ' +
    shellQuote('Refusing to write private files to ' + what + ': it must be a directory owned by the login user, mode 700, and not a symbolic link') +
    ' >&2; exit 1'
  )
}

const CHECK = '[ -d "$d" ] && [ ! -L "$d" ] && [ -O "$d" ] && chmod 700 -- "$d"'

// With a home directory: ".cache/quorvane" in it, reused for the session.
export function homePrivateDir(home) {
  const path = home.replace(/\/+$/, '') + '/.cache/quorvane'
  const cmd = 'd=' + shellQuote(path) + '; mkdir -p -- "$d" && ' + CHECK + ' || { ' + refusal(path) + '; }'
  return { path, cmd }
}

// Without one the only writable place is /tmp, which every account shares:
// another account could have prepared a fixed name there. A fresh directory
// from mktemp cannot have been.
export function tmpPrivateDir() {
  const cmd =
    'd=$(mktemp -d /tmp/quorvane.XXXXXXXXXX) && ' + CHECK + ' && printf \'%s\\n\' "$d" || { ' + refusal('a new directory in /tmp') + '; }'
  return { path: null, cmd }
}

// The path that the mktemp script printed, or null when the output is not one.
export function tmpDirFromOutput(stdout) {
  const p = stdout.trim()
  return /^\/tmp\/quorvane\.[A-Za-z0-9]+$/.test(p) ? p : null
}
