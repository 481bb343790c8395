import { adminScript } from '../../common/script.js'

export const PACKAGE_MANAGERS = ['apt', 'dnf', 'yum', 'zypper', 'apk', 'pacman']
const NO_MANAGER = "echo 'No supported package manager' >&2; exit 1"

function checkPkg(pkg) {
  if (pkg !== null && pkg !== undefined && !PACKAGE_MANAGERS.includes(pkg)) throw new Error(`Unknown package manager: ${pkg}`)
}

// Runs a listing whose documented exit codes for "nothing pending" and "updates pending" are
// accepted; any other code (an unreachable repository, a broken index) fails with its error text
// instead of reading as "Everything is up to date.".
function acceptCodes(cmd, codes) {
  return [
    'ERR=$(mktemp) || exit 1',
    `${cmd} 2>"$ERR"`,
    'RC=$?',
    `case $RC in ${codes}) rm -f "$ERR"; exit 0 ;; esac`,
    'cat "$ERR" >&2; rm -f "$ERR"',
    'exit $RC',
  ].join('\n')
}

export function listUpdatesCommand(pkg, refresh) {
  checkPkg(pkg)
  switch (pkg) {
    case 'apt':
      return `${refresh ? 'apt-get update -qq >/dev/null 2>&1; ' : ''}apt list --upgradable 2>/dev/null | tail -n +2`
    case 'dnf':
    case 'yum':
      return acceptCodes(`${pkg} -q ${refresh ? '--refresh ' : ''}check-update`, '0|100')
    case 'zypper':
      return `${refresh ? 'zypper -q refresh >/dev/null 2>&1; ' : ''}${acceptCodes('zypper -q list-updates', '0|10[0-7]')}`
    case 'apk':
      return `${refresh ? 'apk update -q >/dev/null 2>&1; ' : ''}apk -u list 2>/dev/null`
    case 'pacman':
      return 'if command -v checkupdates >/dev/null 2>&1; then\n' +
        `${acceptCodes('checkupdates', '0|2')}\nelse\npacman -Qu\nfi\ntrue`
    default:
      return NO_MANAGER
  }
}

const APT_LINE = /^([^/\s]+)\/(\S+)\s+(\S+)\s+(\S+)\s+\[upgradable from: ([^\]]+)\]/
const APK_LINE = /^(\S+)\s+(\S+)\s+\{.*\[upgradable from: ([^\]]+)\]/
const PACMAN_LINE = /^(\S+)\s+(\S+)\s+->\s+(\S+)/

function parseLine(pkg, line) {
  let m
  switch (pkg) {
    case 'apt':
      if (!(m = APT_LINE.exec(line))) return null
      return { name: m[1], repo: m[2], from: m[5], to: m[3], security: /securi/i.test(m[2]) }
    case 'dnf':
    case 'yum': {
      const f = line.split(/\s+/)
      if (f.length !== 3 || !f[0].includes('.') || /^(Obsoleting|Last)/.test(line)) return null
      return { name: f[0].slice(0, f[0].lastIndexOf('.')), repo: f[2], from: '', to: f[1], security: false }
    }
    case 'zypper': {
      if (!line.startsWith('v ')) return null
      const f = line.split('|').map((s) => s.trim())
      if (f.length < 5) return null
      return { name: f[2], repo: f[1], from: f[3], to: f[4], security: false }
    }
    case 'apk':
      if (!(m = APK_LINE.exec(line))) return null
      return { name: m[1], repo: '', from: m[3], to: m[1], security: false }
    case 'pacman':
      if (!(m = PACMAN_LINE.exec(line))) return null
      return { name: m[1], repo: '', from: m[2], to: m[3], security: false }
    default:
      return null
  }
}

export function parseUpdates(pkg, text) {
  return String(text).split('\n').map((l) => l.trim()).filter(Boolean)
    .map((l) => parseLine(pkg, l)).filter(Boolean)
}

const UPGRADE = {
  apt: {
    all: 'export DEBIAN_FRONTEND=noninteractive; apt-get update && apt-get -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold upgrade --with-new-pkgs',
    security: 'apt-get update && unattended-upgrade -v',
  },
  dnf: { all: 'dnf -y upgrade --refresh', security: 'dnf -y upgrade --refresh --security' },
  yum: { all: 'yum -y update', security: 'yum -y update --security' },
  zypper: { all: 'zypper -n refresh && zypper -n update', security: 'zypper -n refresh && zypper -n patch --category security' },
  apk: { all: 'apk update && apk upgrade' },
  pacman: { all: 'pacman -Syu --noconfirm' },
}

export function upgradeCommand(pkg, securityOnly) {
  checkPkg(pkg)
  const cmds = UPGRADE[pkg]
  if (!cmds) return NO_MANAGER
  if (!securityOnly) return cmds.all
  if (!cmds.security) throw new Error('Security-only updates are not offered here')
  return cmds.security
}

export function supportsSecurityOnly(pkg, tools) {
  if (pkg === 'dnf' || pkg === 'yum' || pkg === 'zypper') return true
  return pkg === 'apt' && !!tools && tools.has('unattended-upgrade')
}

// Packages that dpkg left half done, for instance when an upgrade was
// cancelled while a maintainer script ran. It only reads, but dpkg checks its
// lock first, which takes root.
export const DPKG_AUDIT = 'dpkg --audit'
// Finishes what dpkg left half done, keeping changed configuration files as
// the upgrade does.
export const REPAIR_PACKAGES =
  'export DEBIAN_FRONTEND=noninteractive; dpkg --force-confdef --force-confold --configure -a'

export const REBOOT_CHECK =
  'if [ -e /var/run/reboot-required ]; then echo yes; ' +
  'elif command -v needs-restarting >/dev/null 2>&1 && ! needs-restarting -r >/dev/null 2>&1; then echo yes; else echo no; fi'

const DNF_CONF = '/etc/dnf/automatic.conf'

// Sets `key = value` in the [commands] section of the file in $F: the key's line replaced where it
// is set, else inserted right after the section header.
function dnfSetKey(key, value) {
  return [
    `if grep -q '^[[:blank:]]*${key}[[:blank:]]*=' "$F"; then`,
    `  sed -i 's/^[[:blank:]]*${key}[[:blank:]]*=.*/${key} = ${value}/' "$F" || fail 'Could not edit '"$F"`,
    'else',
    `  sed -i '/^\\[commands\\]/a ${key} = ${value}' "$F" || fail 'Could not edit '"$F"`,
    'fi',
  ]
}

export function dnfAutomaticConfLines(file = DNF_CONF) {
  return [
    `F=${file}`,
    '[ -e "$F" ] || : > "$F" || fail "Could not create $F"',
    "if ! grep -q '^\\[commands\\]' \"$F\"; then",
    '  if [ -s "$F" ] && [ -n "$(tail -c 1 "$F")" ]; then echo >> "$F"; fi',
    "  printf '\\n[commands]\\n' >> \"$F\" || fail \"Could not edit $F\"",
    'fi',
    ...dnfSetKey('upgrade_type', 'security'),
    ...dnfSetKey('apply_updates', 'yes'),
  ]
}

export function autoUpdatesScript(pkg, enable) {
  checkPkg(pkg)
  if (typeof enable !== 'boolean') throw new Error('Invalid choice')
  if (pkg === 'apt') {
    const v = enable ? '1' : '0'
    return adminScript([
      'export DEBIAN_FRONTEND=noninteractive',
      enable && 'if ! dpkg -s unattended-upgrades >/dev/null 2>&1; then',
      enable && "  { apt-get update && apt-get install -y unattended-upgrades; } || fail 'Could not install unattended-upgrades'",
      enable && 'fi',
      `printf 'APT::Periodic::Update-Package-Lists "${v}";\\nAPT::Periodic::Unattended-Upgrade "${v}";\\n' > /etc/apt/apt.conf.d/20auto-upgrades || fail 'Could not write /etc/apt/apt.conf.d/20auto-upgrades'`,
      enable && 'systemctl enable --now apt-daily.timer apt-daily-upgrade.timer || true',
      `echo 'Automatic security updates ${enable ? 'enabled' : 'disabled'}'`,
    ])
  }
  if (pkg === 'dnf') {
    if (!enable) {
      return adminScript([
        'systemctl disable --now dnf-automatic-install.timer dnf-automatic.timer 2>/dev/null',
        "echo 'Automatic updates disabled'",
        'exit 0',
      ])
    }
    return adminScript([
      'if ! rpm -q dnf-automatic >/dev/null 2>&1 && ! rpm -q dnf5-plugin-automatic >/dev/null 2>&1; then',
      "  dnf install -y dnf-automatic || dnf install -y dnf5-plugin-automatic || fail 'Could not install dnf-automatic'",
      'fi',
      ...dnfAutomaticConfLines(),
      'if systemctl cat dnf-automatic-install.timer >/dev/null 2>&1; then T=dnf-automatic-install.timer; else T=dnf-automatic.timer; fi',
      'systemctl enable --now "$T" || fail "Could not enable $T"',
      "echo 'Automatic security updates enabled'",
    ])
  }
  return "echo 'Automatic updates are only supported on apt and dnf systems' >&2; exit 1"
}
