import { shellQuote } from '../../../kit/quote.js'
import { FAIL_FN, adminScript } from '../../common/script.js'

// Shell building blocks for sshd changes that must never lock the user out: every edit is
// backed up first, checked with sshd -t, and rolled back when sshd rejects it.

export function checkPort(p) {
  if (!Number.isInteger(p) || p < 1 || p > 65535) throw new Error(`Invalid port: ${p}`)
  return p
}

function checkPorts(list, allowEmpty = true) {
  if (!Array.isArray(list) || (!allowEmpty && list.length === 0)) throw new Error('Invalid port list')
  list.forEach(checkPort)
  return list
}

// A Port line, also in sshd's "Port=2200" form, which sshd honours.
const PORT_LINE = '^[[:space:]]*[Pp][Oo][Rr][Tt]([[:space:]]+|[[:space:]]*=[[:space:]]*)[0-9]'

export const sshdPrelude = [
  FAIL_FN,
  'C=/etc/ssh/sshd_config',
  'D=/etc/ssh/sshd_config.d',
  'B=/etc/ssh/.quorvane-backup.tar',
  'SSHD=$(command -v sshd 2>/dev/null || echo /usr/sbin/sshd)',
  '[ -f "$C" ] || fail "$C not found. Is OpenSSH server installed?"',
  // the archive holds the whole configuration: never readable by others, not even for a moment
  'backup() {',
  '  if [ -d "$D" ]; then set -- sshd_config sshd_config.d; else set -- sshd_config; fi',
  '  rm -f "$B" && (umask 077 && tar -C /etc/ssh -cf "$B" "$@") || fail "Could not back up the SSH configuration"',
  '  chmod 600 "$B" || fail "Could not back up the SSH configuration"',
  '}',
  'restore() { [ -f "$B" ] && tar -C /etc/ssh -xf "$B"; }',
  'sshd_test() {',
  '  O=$("$SSHD" -t 2>&1) && return 0',
  '  case $O in *"privilege separation"*) mkdir -p /run/sshd; O=$("$SSHD" -t 2>&1) && return 0 ;; esac',
  '  return 1',
  '}',
  'socket_mode() { [ -d /run/systemd/system ] && systemctl is-active -q ssh.socket; }',
  'sshd_reload() {',
  // Where ssh.socket hands its listener to one ssh.service (Accept=no, as on Debian 12), systemd
  // refuses to restart the socket while that service runs: stop the daemon (its sessions stay)
  // and restart the socket, which listens again at once.
  '  if socket_mode; then',
  '    systemctl daemon-reload || return 1',
  '    systemctl restart ssh.socket 2>/dev/null || { systemctl stop ssh.service && systemctl restart ssh.socket; }',
  '    return',
  '  fi',
  '  if [ -d /run/systemd/system ]; then',
  '    systemctl reload ssh 2>/dev/null || systemctl reload sshd 2>/dev/null || systemctl restart ssh 2>/dev/null || systemctl restart sshd',
  '    return',
  '  fi',
  '  service ssh reload 2>/dev/null || service sshd reload 2>/dev/null || rc-service sshd reload 2>/dev/null || /etc/init.d/ssh reload 2>/dev/null || /etc/init.d/sshd reload',
  '}',
  // A BEGIN line without its END would make the range delete take the rest of the file.
  'check_block() {',
  '  awk -v b="# BEGIN quorvane $1" -v e="# END quorvane $1" \'$0 == b { n++; if (open) bad = 1; open = 1; next } $0 == e { if (!open) bad = 1; open = 0 } END { exit (bad || open || n > 1) ? 1 : 0 }\' "$C" ||',
  '    fail "The quorvane $1 block of $C is damaged (BEGIN and END lines do not pair up). Fix it by hand; nothing was changed."',
  '}',
  'set_block() {',
  '  check_block "$1"',
  '  T=$(mktemp) || fail "Could not edit $C"',
  '  { if [ -n "$2" ]; then printf \'%s\\n\' "# BEGIN quorvane $1" "$2" "# END quorvane $1"; fi',
  '    sed "/^# BEGIN quorvane $1\\$/,/^# END quorvane $1\\$/d" "$C"; } > "$T" || { rm -f "$T"; fail "Could not edit $C"; }',
  // written through the old file, which keeps its inode, owner and mode; a short write is undone
  '  if ! cat "$T" > "$C"; then rm -f "$T"; restore; fail "Could not write $C"; fi',
  '  rm -f "$T"',
  '}',
  'apply() {',
  '  if ! sshd_test; then restore; fail "sshd rejected the new configuration, changes rolled back: $O"; fi',
  '  if ! sshd_reload; then restore; sshd_reload; fail "Reloading sshd failed, changes rolled back"; fi',
  '  settle',
  '}',
  // sshd re-executes itself on a reload and is deaf for a moment after systemctl returns: a
  // login test started at once would be refused and roll back a sound change. Waits (at most
  // 10 s per port) until every configured port listens again; the callers' checks decide.
  'settle() {',
  '  for p in $("$SSHD" -T 2>/dev/null | awk \'$1 == "port" { print $2 }\'); do',
  '    i=0',
  '    while ! listening "$p" && [ "$i" -lt 20 ]; do sleep 0.5; i=$((i + 1)); done',
  '  done',
  '}',
  'listeners() { if command -v ss >/dev/null 2>&1; then ss -ltnp; else netstat -ltnp; fi 2>/dev/null; }',
  'listening() { listeners | awk -v p="$1" \'$4 ~ (":" p "$") { f = 1 } END { exit !f }\'; }',
  'in_use() { listeners | grep -v sshd | awk -v p="$1" \'$4 ~ (":" p "$") { f = 1 } END { exit !f }\'; }',
].join('\n')

export const firewallHelpers = [
  'FW=',
  "if command -v ufw >/dev/null 2>&1 && ufw status 2>/dev/null | grep -q 'Status: active'; then FW=ufw",
  'elif firewall-cmd --state >/dev/null 2>&1; then FW=firewalld',
  "elif iptables -S INPUT 2>/dev/null | grep -qE '^-P INPUT (DROP|REJECT)|-j (DROP|REJECT)'; then FW=iptables",
  'fi',
  'fw_open() {',
  '  case $FW in',
  '    ufw) ufw allow "$1/tcp" >/dev/null || fail "ufw: could not open port $1" ;;',
  '    firewalld) firewall-cmd -q --permanent --add-port="$1/tcp" || fail "firewalld: could not open port $1" ;;',
  '    iptables)',
  '      iptables -C INPUT -p tcp --dport "$1" -j ACCEPT 2>/dev/null || iptables -I INPUT -p tcp --dport "$1" -j ACCEPT || fail "iptables: could not open port $1"',
  '      if command -v ip6tables >/dev/null 2>&1; then ip6tables -C INPUT -p tcp --dport "$1" -j ACCEPT 2>/dev/null || ip6tables -I INPUT -p tcp --dport "$1" -j ACCEPT 2>/dev/null || :; fi ;;',
  '    *) return 0 ;;',
  '  esac',
  '  echo "Opened port $1 in $FW"',
  '}',
  // iptables without a rule for established connections drops a live session whose port closes
  'cuts_live() {',
  '  [ "$FW" = iptables ] || return 1',
  '  [ "$(printf \'%s\\n\' "$SSH_CONNECTION" | cut -d\' \' -f4)" = "$1" ] || [ "${LIVE_PORT:-}" = "$1" ] || return 1',
  "  ! iptables -S INPUT 2>/dev/null | grep -E -- '-j ACCEPT' | grep -qE 'ESTABLISHED'",
  '}',
  'fw_close() {',
  '  case $FW in',
  '    ufw)',
  '      for r in "$1/tcp" "$1"; do ufw delete allow "$r"; ufw delete limit "$r"; done >/dev/null 2>&1',
  '      if [ "$1" = 22 ]; then for r in OpenSSH ssh; do ufw delete allow "$r"; ufw delete limit "$r"; done >/dev/null 2>&1; fi ;;',
  '    firewalld)',
  '      firewall-cmd -q --permanent --remove-port="$1/tcp" 2>/dev/null',
  '      if [ "$1" = 22 ]; then firewall-cmd -q --permanent --remove-service=ssh 2>/dev/null; fi ;;',
  '    iptables)',
  '      while iptables -D INPUT -p tcp --dport "$1" -j ACCEPT 2>/dev/null; do :; done',
  '      if command -v ip6tables >/dev/null 2>&1; then while ip6tables -D INPUT -p tcp --dport "$1" -j ACCEPT 2>/dev/null; do :; done; fi ;;',
  '    *) return 0 ;;',
  '  esac',
  '  echo "Closed port $1 in $FW"',
  '}',
  'fw_commit() {',
  '  case $FW in',
  '    firewalld) firewall-cmd -q --reload 2>/dev/null ;;',
  '    iptables)',
  '      if command -v netfilter-persistent >/dev/null 2>&1; then netfilter-persistent save >/dev/null 2>&1',
  '      elif [ -f /etc/sysconfig/iptables ]; then iptables-save > /etc/sysconfig/iptables; fi ;;',
  '  esac',
  '  return 0',
  '}',
  'selinux_allow() {',
  '  command -v getenforce >/dev/null 2>&1 && [ "$(getenforce 2>/dev/null)" = Enforcing ] || return 0',
  '  if ! command -v semanage >/dev/null 2>&1; then',
  '    if command -v dnf >/dev/null 2>&1; then dnf -y -q install policycoreutils-python-utils; else yum -y -q install policycoreutils-python; fi',
  '  fi',
  '  command -v semanage >/dev/null 2>&1 || fail "SELinux is enforcing but semanage is missing; install policycoreutils-python-utils first"',
  '  semanage port -a -t ssh_port_t -p tcp "$1" 2>/dev/null || semanage port -m -t ssh_port_t -p tcp "$1" || fail "SELinux: could not allow sshd on port $1"',
  '  echo "SELinux: allowed sshd on port $1"',
  '}',
].join('\n')

const JAIL = '/etc/fail2ban/jail.d/quorvane-sshd.conf'

// Makes sshd listen on exactly `ports`: opens `open` first (SELinux, firewall), then rewrites
// the ports block, checks and reloads sshd, proves it listens, and only then closes `close`.
export function changeSshPortsScript(ports, open = [], close = []) {
  checkPorts(ports, false)
  checkPorts(open)
  checkPorts(close)
  const q = (p) => shellQuote(String(p))
  const lines = [
    sshdPrelude,
    firewallHelpers,
    "if grep -qsiE '^[[:space:]]*ListenAddress([[:space:]]+|[[:space:]]*=[[:space:]]*)([0-9.]+|\\[[0-9a-fA-F:.]+\\]|[A-Za-z0-9._-]+):[0-9]+' \"$C\" \"$D\"/*.conf; then",
    '  fail "A ListenAddress line in the SSH config sets its own port. Change the port by hand."',
    'fi',
    'check_block ports',
    ...open.map((p) => `if in_use ${q(p)}; then fail ${shellQuote(`Port ${p} is already used by another program`)}; fi`),
    ...open.map((p) => `selinux_allow ${q(p)}`),
    ...open.map((p) => `fw_open ${q(p)}`),
    open.length ? 'fw_commit' : '',
    'backup',
    'for f in "$C" "$D"/*.conf; do',
    '  [ -f "$f" ] || continue',
    `  sed -i -E 's/${PORT_LINE}/# (quorvane) &/' "$f" || { restore; fail "Could not edit $f"; }`,
    'done',
    `set_block ports ${shellQuote(ports.map((p) => `Port ${p}`).join('\n'))}`,
    'apply',
    `echo ${shellQuote('sshd now listens on: ' + ports.join(', '))}`,
    'sleep 1',
    ...ports.map((p) => `listening ${q(p)} || fail ${shellQuote(`sshd is not listening on port ${p} after the reload`)}`),
    ...closeLines(close),
    `if [ -f ${JAIL} ]; then`,
    `  sed -i -E 's/^port[[:space:]]*=.*/port     = ${ports.join(',')}/' ${JAIL} && fail2ban-client reload >/dev/null 2>&1`,
    'fi',
    'true',
  ]
  return lines.filter(Boolean).join('\n')
}

function closeLines(close) {
  if (!close.length) return []
  return [
    ...close.map((p) => `if cuts_live ${shellQuote(String(p))}; then fail ${shellQuote(
      `Closing port ${p} in iptables would cut this connection (no rule keeps established connections). Reconnect on the new port, then close it by hand.`)}; fi`),
    ...close.map((p) => `fw_close ${shellQuote(String(p))}`),
    'fw_commit',
  ]
}

// Closes old SSH ports in the firewall once a login on the new port was proved. `livePort` is
// the port the tab's own connection uses, for the guard when sudo hides $SSH_CONNECTION.
export function closeSshPortsScript(close, livePort) {
  checkPorts(close, false)
  return adminScript([
    livePort ? `LIVE_PORT=${checkPort(livePort)}` : '',
    firewallHelpers,
    ...closeLines(close),
    'true',
  ])
}

export function restoreSshConfigScript(close = []) {
  checkPorts(close)
  return [
    sshdPrelude,
    firewallHelpers,
    '[ -f "$B" ] || fail "No backup to restore"',
    'restore || fail "Could not restore the SSH configuration from $B"',
    'apply',
    'echo "Previous SSH configuration restored"',
    ...close.map((p) => `fw_close ${shellQuote(String(p))}`),
    close.length ? 'fw_commit' : '',
    'true',
  ].filter(Boolean).join('\n')
}

const ROOT_VALUES = ['yes', 'prohibit-password', 'no']

export function sshLoginScript(root, passwords) {
  if (!ROOT_VALUES.includes(root)) throw new Error(`Invalid root login value: ${root}`)
  if (typeof passwords !== 'boolean') throw new Error('Invalid password setting')
  const block = [`PermitRootLogin ${root}`, `PasswordAuthentication ${passwords ? 'yes' : 'no'}`]
  if (!passwords) block.push('KbdInteractiveAuthentication no')
  return [
    sshdPrelude,
    'check_block auth',
    'backup',
    `set_block auth ${shellQuote(block.join('\n'))}`,
    'apply',
    'echo "SSH login settings applied"',
  ].join('\n')
}

// Prints "yes" when the login has a non-empty authorized_keys file; run without sudo.
export const authorizedKeysCheck = '[ -s "$HOME/.ssh/authorized_keys" ] && echo yes; true'

// The server port of the tab's own connection, read without sudo (sudo clears $SSH_CONNECTION).
export const liveSshPortCommand = `echo "$SSH_CONNECTION" | cut -d' ' -f4`
