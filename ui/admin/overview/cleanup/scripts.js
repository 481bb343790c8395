import { adminScript } from '../../common/script.js'

// The name tests are grouped: without the parentheses -type f would bind only to the first name
// and -delete only to the last.
const ROTATED_NAMES = "\\( -name '*.gz' -o -name '*.xz' -o -name '*.[0-9]' -o -name '*.old' \\)"
export const ROTATED_FIND = `find /var/log -type f ${ROTATED_NAMES}`
export const TMP_FIND = 'find /tmp /var/tmp -xdev -type f -atime +7'

const PKG_CACHES = [
  '/var/cache/apt/archives', '/var/cache/dnf', '/var/cache/yum', '/var/cache/zypp/packages', '/var/cache/apk',
  '/var/cache/pacman/pkg',
]

export const cleanupProbe = [
  "size() { du -sbc \"$@\" 2>/dev/null | awk 'END { print ($1 == \"\" ? 0 : $1) }'; }",
  "sum_files() { awk '{ s += $1 } END { printf \"%.0f\\n\", s }'; }",
  `echo "pkgcache=$(size ${PKG_CACHES.join(' ')})"`,
  'echo "journal=$(size /var/log/journal)"',
  `echo "rotated=$(${ROTATED_FIND} -printf '%s\\n' 2>/dev/null | sum_files)"`,
  `echo "tmp=$(${TMP_FIND} -printf '%s\\n' 2>/dev/null | sum_files)"`,
  'echo "crash=$(size /var/crash)"',
  'if command -v apt-get >/dev/null 2>&1; then',
  '  echo "autoremove=$(apt-get -s autoremove 2>/dev/null | grep -c \'^Remv\')"',
  'elif command -v dnf >/dev/null 2>&1; then',
  '  echo "autoremove=$(dnf -q repoquery --unneeded 2>/dev/null | grep -c .)"',
  'fi',
  "echo \"free=$(df -PB1 / | awk 'NR == 2 { print $4 }')\"",
].join('\n')

const CACHE_CLEAN = {
  apt: 'apt-get clean',
  dnf: 'dnf clean packages',
  yum: 'yum clean packages',
  zypper: 'zypper -n clean',
  apk: 'apk cache clean 2>/dev/null; rm -rf /var/cache/apk/*',
  pacman: 'if command -v paccache >/dev/null 2>&1; then paccache -rk1; else pacman -Sc --noconfirm; fi',
}

const AUTOREMOVE = {
  apt: { hint: 'apt-get autoremove --purge', cmd: 'DEBIAN_FRONTEND=noninteractive apt-get -y autoremove --purge' },
  dnf: { hint: 'dnf autoremove', cmd: 'dnf -y autoremove' },
}

// key=value lines of the probe; a missing or empty value reads as null.
export function readProbe(text) {
  const values = {}
  for (const line of String(text).split('\n')) {
    const i = line.indexOf('=')
    if (i < 0) continue
    values[line.slice(0, i).trim()] = line.slice(i + 1).trim()
  }
  return values
}

function num(values, key) {
  const v = values[key]
  if (v === undefined || v === null || v === '') return null
  const n = Number(v)
  return Number.isFinite(n) ? n : null
}

export function probeFree(values) {
  return num(values, 'free')
}

export function cleanupItems(pkg, values, systemd) {
  const items = []
  if (CACHE_CLEAN[pkg]) {
    items.push({
      id: 'pkgcache', label: 'Package cache', hint: 'Downloaded package files; re-downloaded if needed',
      bytes: num(values, 'pkgcache'), cmd: CACHE_CLEAN[pkg], default: true,
    })
  }
  if (AUTOREMOVE[pkg]) {
    items.push({
      id: 'autoremove', label: 'Unused packages & old kernels', hint: AUTOREMOVE[pkg].hint,
      bytes: null, count: num(values, 'autoremove'), cmd: AUTOREMOVE[pkg].cmd, default: true,
    })
  }
  if (systemd) {
    items.push({
      id: 'journal', label: 'System journal', hint: 'Shrink to the newest 200 MB',
      bytes: num(values, 'journal'), cmd: 'journalctl --vacuum-size=200M', default: true,
    })
  }
  items.push(
    {
      id: 'rotated', label: 'Rotated log files', hint: 'Old compressed / numbered logs in /var/log (*.gz, *.1, …)',
      bytes: num(values, 'rotated'), cmd: `${ROTATED_FIND} -delete`, default: true,
    },
    {
      id: 'tmp', label: 'Old temporary files', hint: 'Files in /tmp and /var/tmp not used for 7 days',
      bytes: num(values, 'tmp'), cmd: `${TMP_FIND} -delete`, default: false,
    },
    { id: 'crash', label: 'Crash reports', hint: '/var/crash', bytes: num(values, 'crash'), cmd: 'rm -rf /var/crash/*', default: true },
  )
  return items
}

export function preselected(items) {
  return new Set(items.filter((it) => it.default && it.bytes !== 0).map((it) => it.id))
}

const FREE = "df -PB1 / 2>/dev/null | awk 'NR == 2 { print $4 }'"

// Each item runs whatever the others did; the last line says how much was freed (only from two
// numbers: a df that printed nothing would make the arithmetic a syntax error) and how many items
// failed, and the task fails when every item did.
export function cleanupScript(items) {
  if (!items.length) throw new Error('Nothing to clean')
  const lines = [`B=$(${FREE})`, 'FAILED=0']
  for (const it of items) {
    if (!it || typeof it.cmd !== 'string' || typeof it.label !== 'string') throw new Error('Invalid clean-up item')
    lines.push(`echo '==> ${it.label.replace(/'/g, "'\\''")}'`, `if ! { ${it.cmd}; }; then echo '(failed)'; FAILED=$((FAILED + 1)); fi`)
  }
  lines.push(
    `A=$(${FREE})`,
    'echo',
    'case "$A" in \'\'|*[!0-9]*) A= ;; esac',
    'case "$B" in \'\'|*[!0-9]*) B= ;; esac',
    'if [ -n "$A" ] && [ -n "$B" ]; then FREED="Freed on /: $(( (A - B) / 1048576 )) MiB"; else FREED=\'Freed on /: unknown\'; fi',
    `if [ "$FAILED" -eq ${items.length} ]; then fail "$FREED; every item failed"; fi`,
    'if [ "$FAILED" -gt 0 ]; then echo "$FREED; $FAILED failed"; else echo "$FREED"; fi',
  )
  return adminScript(lines)
}
