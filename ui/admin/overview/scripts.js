// Shell texts of the Overview page. Constants only: nothing here takes a value from the page.

// The address this application's connection comes from, as the server sees it.
export const clientIpCommand = `echo "$SSH_CLIENT" | cut -d' ' -f1`

// Changes with every boot: the kernel's boot id, else the boot time.
export const bootIdCommand = "cat /proc/sys/kernel/random/boot_id 2>/dev/null || awk '/^btime/ {print $2}' /proc/stat"

// Live usage, one section per reading. Run often, so kept to one line of cheap commands.
export const vitalsProbe = [
  'echo ==UP; cat /proc/uptime',
  'echo ==LOAD; cat /proc/loadavg',
  "echo ==CPU; nproc; grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2-; head -1 /proc/stat",
  'echo ==KERNEL; uname -r',
  "echo ==MEM; grep -E '^(MemTotal|MemAvailable|SwapTotal|SwapFree):' /proc/meminfo",
  'echo ==DISK; df -P -B1 -x tmpfs -x devtmpfs -x overlay -x squashfs -x efivarfs 2>/dev/null | tail -n +2',
  "echo ==IP; { hostname -I 2>/dev/null || ip -o -4 addr show scope global 2>/dev/null | awk '{print $4}' | cut -d/ -f1; } | tr ' ' '\\n'",
  'echo ==PROCS; ls -d /proc/[0-9]* 2>/dev/null | wc -l',
  'echo ==USERS; who 2>/dev/null | wc -l',
].join('; ')

// The maintenance and hardening status behind the quick actions. Every section is printed even
// when its tools are missing, and the script always ends in success: a missing tool is an empty
// section, not a failure.
export const statusProbe = [
  'exec 2>/dev/null',
  // sshd -T needs its privilege-separation directory, which socket-activated sshd makes only on demand
  'if [ "$(id -u)" = 0 ] && [ ! -d /run/sshd ]; then mkdir -m 755 /run/sshd; fi',
  'echo ==sshT',
  "{ sshd -T || /usr/sbin/sshd -T; } | grep -iE '^(port|permitrootlogin|passwordauthentication) '",
  'echo ==sshcfg',
  "cat /etc/ssh/sshd_config /etc/ssh/sshd_config.d/*.conf | grep -iE '^[[:space:]]*(port|permitrootlogin|passwordauthentication)[[:space:]]'",
  'echo ==sshsock',
  'if [ -d /run/systemd/system ]; then systemctl is-active ssh.socket; fi',
  'echo ==tz',
  "timedatectl show -p Timezone --value || cat /etc/timezone || readlink /etc/localtime | sed 's|.*/zoneinfo/||'",
  'echo ==ntp',
  'timedatectl show -p NTP --value',
  'timedatectl show -p NTPSynchronized --value',
  'echo ==swap',
  "swapon --show=NAME,SIZE,USED,TYPE --bytes --noheadings || awk 'NR > 1 { printf \"%s %.0f %.0f %s\\n\", $1, $3 * 1024, $4 * 1024, $2 }' /proc/swaps",
  'echo ==swappiness',
  'cat /proc/sys/vm/swappiness',
  'echo ==reboot',
  'if [ -f /var/run/reboot-required ]; then',
  '  echo yes; cat /var/run/reboot-required.pkgs',
  'elif command -v needs-restarting >/dev/null; then',
  '  needs-restarting -r >/dev/null || echo yes',
  'elif rpm -q kernel >/dev/null; then',
  "  k=$(rpm -q --qf '%{VERSION}-%{RELEASE}.%{ARCH}\\n' kernel | sort -V | tail -n 1)",
  '  if [ -n "$k" ] && [ "$k" != "$(uname -r)" ]; then echo yes; fi',
  'fi',
  'echo ==sched',
  'cat /run/systemd/shutdown/scheduled',
  'echo ==updates',
  // a failed simulation prints nothing: an empty section reads "not checked", never "up to date"
  'if command -v apt-get >/dev/null && u=$(apt-get -s -o Debug::NoLocking=1 upgrade --with-new-pkgs); then',
  "  printf '%s\\n' \"$u\" | grep -c '^Inst '",
  "  printf '%s\\n' \"$u\" | grep '^Inst ' | grep -ci securi",
  '  stat -c %Y /var/lib/apt/lists',
  'fi',
  'echo ==auto',
  'if command -v apt-get >/dev/null; then',
  "  if dpkg-query -W -f='${Status}' unattended-upgrades | grep -q ' installed$'; then",
  // apt-config shell prints V='value' and nothing when the key is unset
  "    echo \"apt=$(apt-config shell V APT::Periodic::Unattended-Upgrade | sed -n \"s/^V='\\(.*\\)'$/\\1/p\")\"",
  '  else echo missing; fi',
  'elif command -v dnf >/dev/null || command -v dnf5 >/dev/null; then',
  '  echo "install=$(systemctl is-enabled dnf-automatic-install.timer)"',
  '  echo "timer=$(systemctl is-enabled dnf-automatic.timer)"',
  "  echo \"apply=$(sed -n 's/^[[:space:]]*apply_updates[[:space:]]*=[[:space:]]*//p' /etc/dnf/automatic.conf | head -n 1)\"",
  '  rpm -q dnf-automatic >/dev/null || rpm -q dnf5-plugin-automatic >/dev/null || echo missing',
  'else echo unsupported; fi',
  'echo ==fw',
  "if command -v ufw >/dev/null && ufw status | grep -q 'Status: active'; then echo ufw",
  'elif firewall-cmd --state >/dev/null; then echo firewalld',
  "elif iptables -S INPUT | grep -qE '^-P INPUT (DROP|REJECT)|-j (DROP|REJECT)'; then echo iptables",
  'fi',
  'echo ==selinux',
  'getenforce',
  'echo ==f2b',
  'if command -v fail2ban-client >/dev/null; then',
  '  if fail2ban-client ping >/dev/null; then',
  // fail2ban 1.0 puts a tab before the count
  "    echo on; fail2ban-client status sshd | sed -n 's/.*Currently banned:[[:space:]]*\\([0-9][0-9]*\\).*/\\1/p'",
  '  else echo off; fi',
  'else echo missing; fi',
  'echo ==tools',
  'for t in timedatectl hostnamectl fallocate mkswap swapon journalctl unattended-upgrade semanage; do',
  '  if command -v "$t" >/dev/null; then echo "$t"; fi',
  'done',
  'true',
].join('\n')
