import { shellQuote } from '../../../kit/quote.js'
import { adminScript } from '../../common/script.js'

// Labels of 1–63 letters, digits and hyphens that start and end with a letter or digit,
// separated by single dots; 64 characters at most, as Linux keeps no more (a longer name is cut
// by the kernel while hostnamectl keeps the whole text as the "pretty" name).
const LABEL = '[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?'
export const HOSTNAME_MAX = 64
export const hostnamePattern = new RegExp(`^(?=.{1,${HOSTNAME_MAX}}$)${LABEL}(?:\\.${LABEL})*$`)

export const SWAP_SIZES = [512, 1024, 2048, 4096, 8192, 16384]
export const PACKAGE_MANAGERS = ['apt', 'dnf', 'yum', 'zypper', 'apk', 'pacman']

const SYSTEMD = 'command -v {tool} >/dev/null 2>&1 && [ -d /run/systemd/system ]'
const withSystemd = (tool) => SYSTEMD.replace('{tool}', tool)

// A file whose last line lacks its newline would have the next appended line joined onto it.
const NEWLINE_FN =
  'end_line() { if [ -s "$1" ] && [ -n "$(tail -c 1 "$1")" ]; then printf \'\\n\' >> "$1"; fi; }'

export function hostnameScript(name, hosts) {
  if (typeof name !== 'string' || !hostnamePattern.test(name)) throw new Error('Invalid hostname')
  const short = name.split('.')[0]
  const names = name.includes('.') ? `${name} ${short}` : name
  const n = shellQuote(name)
  const lines = [
    'set -e',
    NEWLINE_FN,
    `if ${withSystemd('hostnamectl')}; then`,
    `  hostnamectl set-hostname ${n}`,
    'else',
    `  printf '%s\\n' ${n} > /etc/hostname`,
    `  hostname ${n}`,
    'fi',
    // /etc/hosts gets the name only once the server reports it back (hostnames ignore case)
    `want=$(printf '%s' ${n} | tr 'A-Z' 'a-z')`,
    'got=$(hostname)',
    'if [ "$(printf \'%s\' "$got" | tr \'A-Z\' \'a-z\')" != "$want" ]; then',
    `  printf '%s\\n' "The server reports the hostname $got, not "${n}"; /etc/hosts was left as it was." >&2`,
    '  exit 1',
    'fi',
  ]
  if (hosts) {
    // The names are letters, digits, dots, hyphens and one space: nothing sed treats specially.
    lines.push(
      "if grep -q '^127\\.0\\.1\\.1[[:blank:]]' /etc/hosts; then",
      `  sed -i 's/^127\\.0\\.1\\.1[[:blank:]].*$/127.0.1.1\\t${names}/' /etc/hosts`,
      'else',
      '  end_line /etc/hosts',
      `  printf '127.0.1.1\\t%s\\n' ${shellQuote(names)} >> /etc/hosts`,
      'fi',
    )
  }
  lines.push(
    'if [ -d /etc/cloud/cloud.cfg.d ]; then',
    "  printf 'preserve_hostname: true\\n' > /etc/cloud/cloud.cfg.d/99-quorvane-hostname.cfg",
    'fi',
    'hostname',
  )
  return lines.join('\n')
}

export const listTimezonesCommand = [
  'timedatectl list-timezones 2>/dev/null ||',
  "(cd /usr/share/zoneinfo && find . -type f ! -path './posix/*' ! -path './right/*' | sed 's|^\\./||' |",
  "  grep -E '^([A-Z][A-Za-z0-9_+-]*(/[A-Za-z0-9_+-]+)+|UTC)$' | sort)",
].join('\n')

// A leading hyphen would read as an option of timedatectl.
export const TIMEZONE_RE = /^[A-Za-z0-9_+][A-Za-z0-9_+\-/]*$/

function syncInstall(pkg) {
  if (pkg === 'apt') {
    // --no-remove: every Debian time daemon conflicts with the others, and apt would otherwise
    // remove the one the server already runs (chrony, ntpsec) to install this one.
    const install = 'DEBIAN_FRONTEND=noninteractive apt-get install -y --no-remove systemd-timesyncd'
    return { service: 'systemd-timesyncd', cmd: `{ ${install} || { apt-get update -qq && ${install}; }; }` }
  }
  if (pkg === 'dnf' || pkg === 'yum') {
    return { service: 'chrony', cmd: `{ ${pkg} install -y chrony && systemctl enable --now chronyd; }` }
  }
  return { service: 'chrony', cmd: 'false' }
}

export function timezoneScript(zone, ntp, pkg) {
  if (typeof zone !== 'string' || !TIMEZONE_RE.test(zone)) throw new Error('Invalid timezone')
  if (ntp !== null && ntp !== true && ntp !== false) throw new Error('Invalid time sync choice')
  if (pkg !== null && !PACKAGE_MANAGERS.includes(pkg)) throw new Error(`Unknown package manager: ${pkg}`)
  const z = shellQuote(zone)
  const lines = [
    `if ${withSystemd('timedatectl')}; then`,
    `  timedatectl set-timezone ${z} || exit 1`,
    'else',
    `  [ -f /usr/share/zoneinfo/${z} ] || fail 'Unknown timezone'`,
    `  ln -sf /usr/share/zoneinfo/${z} /etc/localtime || fail 'Could not link /etc/localtime'`,
    `  printf '%s\\n' ${z} > /etc/timezone || fail 'Could not write /etc/timezone'`,
    'fi',
  ]
  if (ntp === true) {
    const { service, cmd } = syncInstall(pkg)
    lines.push(
      'if ! timedatectl set-ntp true; then',
      `  ${cmd}`,
      `  timedatectl set-ntp true || fail ${shellQuote(`Could not enable time sync (install ${service})`)}`,
      'fi',
    )
  } else if (ntp === false) {
    lines.push("timedatectl set-ntp false || fail 'Could not switch time sync off'")
  }
  lines.push('date')
  if (ntp === true) {
    lines.push(
      'sleep 1',
      '[ "$(timedatectl show -p NTP --value 2>/dev/null)" = yes ] ||',
      "  echo \"Warning: time sync did not start (containers use the host's clock)\"",
    )
  }
  return adminScript(lines)
}

function validSwappiness(v) {
  return Number.isInteger(v) && v >= 0 && v <= 100
}

export function swapScript(size, swappiness) {
  if (size !== null && size !== 0 && !SWAP_SIZES.includes(size)) throw new Error('Invalid swap size')
  if (swappiness !== null && !validSwappiness(swappiness)) {
    throw new Error('Swappiness must be a whole number from 0 to 100')
  }
  const lines = [NEWLINE_FN, 'F=/swapfile']
  if (size > 0) {
    // Measured before anything is removed, so a refused size keeps the old swap file; the old
    // file's space counts as free because it is replaced.
    lines.push(
      'OLD=0',
      'if [ -f "$F" ]; then OLD=$(( $(stat -c %s "$F") / 1048576 )); fi',
      "AVAIL=$(df -Pk / | awk 'NR == 2 { print $4 }')",
      "case \"$AVAIL\" in ''|*[!0-9]*) fail 'Could not read the free space on /' ;; esac",
      `[ $(( AVAIL / 1024 + OLD )) -gt ${size + 512} ] || fail 'Not enough free disk space on / for a ${size} MiB swap file'`,
    )
  }
  if (size !== null) {
    lines.push(
      "if awk '{ print $1 }' /proc/swaps | grep -qx \"$F\"; then",
      "  swapoff \"$F\" || fail 'swapoff failed (not enough free memory to move the swap contents back?)'",
      'fi',
      "if [ -f /etc/fstab ]; then sed -i '\\#^/swapfile[[:blank:]]#d' /etc/fstab || fail 'Could not edit /etc/fstab'; fi",
      "rm -f \"$F\" || fail 'Could not remove /swapfile'",
    )
  }
  if (size > 0) {
    lines.push(
      'if [ "$(stat -f -c %T / 2>/dev/null)" = btrfs ]; then truncate -s 0 "$F" && chattr +C "$F" 2>/dev/null; fi',
      'make_swap() { chmod 600 "$F" && mkswap "$F" >/dev/null && swapon "$F"; }',
      `if ! { fallocate -l ${size}M "$F" && make_swap; }; then`,
      '  swapoff "$F" 2>/dev/null',
      '  rm -f "$F"',
      `  if ! { dd if=/dev/zero of="$F" bs=1M count=${size} status=none && make_swap; }; then`,
      '    rm -f "$F"',
      "    fail 'Could not enable the swap file (swap may not be allowed in containers)'",
      '  fi',
      'fi',
      'end_line /etc/fstab',
      "printf '%s none swap sw 0 0\\n' \"$F\" >> /etc/fstab || fail 'Could not add the swap file to /etc/fstab'",
      `echo 'Swap file of ${size} MiB enabled'`,
    )
  } else if (size === 0) {
    lines.push("echo 'Swap file removed'")
  }
  if (swappiness !== null) {
    lines.push(
      `if ! sysctl -w vm.swappiness=${swappiness} >/dev/null 2>&1; then`,
      `  echo ${swappiness} > /proc/sys/vm/swappiness || fail 'Could not set swappiness'`,
      'fi',
      `if [ -d /etc/sysctl.d ]; then`,
      `  printf 'vm.swappiness = %s\\n' ${swappiness} > /etc/sysctl.d/99-quorvane-swap.conf || fail 'Could not write /etc/sysctl.d/99-quorvane-swap.conf'`,
      'fi',
    )
  }
  lines.push('true')
  return adminScript(lines)
}
