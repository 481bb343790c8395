#!/bin/bash
# Throw-away Debian 12 servers for the tests of the administration scripts: the scripts run as
# root on these, over real SSH, and never on the machine that runs the tests.
#
# A server is a systemd-nspawn container that boots systemd as PID 1 from a copy-on-write
# overlay of one pristine root, inside a network namespace of its own, reached from the host
# over a veth pair (server 10.214.N.2, host end 10.214.N.1). Each start is pristine; stop
# throws everything away. Run as root.
#
#   scratch-server.sh build            the pristine root (once; later calls return at once)
#   scratch-server.sh start NAME       boot a fresh server; prints `export SCRATCH_...=` lines
#   scratch-server.sh stop NAME        power it off and delete its overlay, netns, relays, cgroups
#   scratch-server.sh exec NAME CMD... run CMD inside NAME from the host, without SSH
#   scratch-server.sh run CMD ARGS...  a fresh server, CMD with SCRATCH_* exported, then stop;
#                                      CMD's exit status
#   scratch-server.sh list             names of the servers that run
#
# The variables: SCRATCH_NAME, SCRATCH_HOST, SCRATCH_CLIENT (the host's address as the server
# sees it), SCRATCH_PORT (22), SCRATCH_USER (root),
# SCRATCH_KEY (an ed25519 key in root's authorized_keys), SCRATCH_KNOWN_HOSTS (the server's host
# keys on any port), SCRATCH_PASSWORD (root's) and SCRATCH_SSH (a ready ssh command line).
#
# Environment: QV_TESTBED_CACHE      roots and running servers (/var/cache/quorvane-scratch;
#                                    not on an overlayfs)
#              QV_TESTBED_MIRROR     an http Debian mirror (default: the one the host's apt uses)
#              QV_TESTBED_BOOT_TIMEOUT  seconds a server may take to answer on port 22 (180)
set -euo pipefail

SELF=$(readlink -f "$0")
CACHE=${QV_TESTBED_CACHE:-/var/cache/quorvane-scratch}
RUN=$CACHE/run
# 10.214/16 belongs to this test bed alone: other tools on the same machine may use 10.213.
NET=10.214
RELAY_PORT=3142
SUITE=bookworm
PACKAGES=systemd-sysv,libpam-systemd,dbus,openssh-server,iproute2,procps,ca-certificates,less,cron,sudo,nano
# A root is named after what it is made of: a changed package list gets a new root beside the
# old one, which the servers that still run keep using.
ROOT=$CACHE/root-$(printf '%s %s 1' "$SUITE" "$PACKAGES" | sha256sum | cut -c1-12)

die() { echo "scratch-server: $*" >&2; exit 1; }

# The host tools the test bed needs, installed when missing (as scripts/install-deps.sh does).
need_tools() {
  local missing=() pair
  for pair in systemd-nspawn:systemd-container mmdebstrap:mmdebstrap socat:socat \
    ssh-keygen:openssh-client ip:iproute2 flock:util-linux nsenter:util-linux; do
    command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}")
  done
  [ ${#missing[@]} = 0 ] && return 0
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The first source URI of the host's apt whose path matches $1.
apt_uri() {
  local f files=()
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk -v re="$1" '!/^[[:space:]]*#/ { for (i = 1; i <= NF; i++) if ($i ~ re) { print $i; exit } }' "${files[@]}"
}

# "URL SUITE" lines: the main archive, its updates, and the security archive.
mirrors() {
  local main sec
  main=${QV_TESTBED_MIRROR:-$(apt_uri '^http://.*/debian/?$')}
  [ -n "$main" ] || die "no http Debian mirror in the host's apt sources; set QV_TESTBED_MIRROR"
  main=${main%/}
  sec=$(apt_uri '^http://.*/debian-security/?$')
  sec=${sec:-${main%/debian}/debian-security}
  printf '%s %s\n%s %s-updates\n%s %s-security\n' "$main" "$SUITE" "$main" "$SUITE" "${sec%/}" "$SUITE"
}

cmd_build() {
  need_tools
  [ -e "$ROOT.ok" ] && return 0
  mkdir -p "$CACHE"
  exec 9>"$CACHE/build.lock"
  flock 9
  if [ ! -e "$ROOT.ok" ]; then
    local tmp=$ROOT.tmp url suite sources=()
    rm -rf --one-file-system "$tmp"
    while read -r url suite; do sources+=("deb $url $suite main"); done < <(mirrors)
    mmdebstrap --quiet --variant=minbase --include="$PACKAGES" --skip=cleanup/apt/lists \
      "$SUITE" "$tmp" "${sources[@]}" || die "no root: mmdebstrap failed with ${sources[*]}"
    # Every server makes its own machine-id at its first boot. There is no DNS and no route
    # out: apt reaches the mirror through the relay that start sets up.
    : >"$tmp/etc/machine-id"
    echo scratch >"$tmp/etc/hostname"
    echo '# no DNS on scratch servers' >"$tmp/etc/resolv.conf"
    # The host's apt date checks: a frozen mirror's Release files may look expired.
    apt-config dump | { grep -E '^Acquire::Check-(Valid-Until|Date) ' || :; } \
      >"$tmp/etc/apt/apt.conf.d/00scratch-host"
    rm -rf --one-file-system "$ROOT"
    mv "$tmp" "$ROOT"
    touch "$ROOT.ok"
  fi
  exec 9>&-
}

valid_name() { [[ $1 =~ ^[a-z0-9][a-z0-9-]{0,30}$ ]] || die "bad name '$1' (a-z 0-9 -, at most 31)"; }

cgroup_roots() {
  local h
  for h in /sys/fs/cgroup/systemd /sys/fs/cgroup/unified /sys/fs/cgroup; do
    if [ "$(stat -fc %T "$h" 2>/dev/null)" = cgroup2fs ] || [ -e "$h/release_agent" ]; then echo "$h"; fi
  done
}

# Runs in a private mount namespace (see start), so the overlay goes with it. nspawn exits 133
# when the server reboots itself: it boots again on the same overlay.
cmd__boot() {
  local name=$1 d=$RUN/$1 rc stop="" h
  mount -t overlay overlay -o "lowerdir=$(cat "$d/root"),upperdir=$d/upper,workdir=$d/work" "$d/merged"
  # nspawn makes its supervisor and payload cgroups under the one it starts in: each server
  # starts in its own, or they would share one tree.
  for h in $(cgroup_roots); do
    mkdir -p "$h/qvs-$name"
    echo $$ >"$h/qvs-$name/cgroup.procs"
  done
  chroot "$d/merged" chpasswd <<<"root:$(cat "$d/password")"
  # nspawn shows its propagation folder inside as /run/host/incoming. Where the host's /run is
  # no tmpfs (as on some CI machines) it would look like a disk of the server: a tmpfs of this
  # namespace alone keeps it what it is on a usual host.
  local incoming=/run/systemd/nspawn/propagate/qvs-$name
  mkdir -p "$incoming"
  mount -t tmpfs -o size=1m,mode=0755 tmpfs "$incoming"
  trap 'stop=1; [ -z "${child:-}" ] || kill -TERM "$child" 2>/dev/null' TERM INT
  while :; do
    # --private-network beside the namespace, or /proc/sys/net stays read-only and
    # CAP_NET_ADMIN is dropped (iptables, ufw and sysctl net.* would fail). Docker cannot keep
    # its layers on an overlay: it gets a plain directory.
    systemd-nspawn -q -D "$d/merged" -M "qvs-$name" --register=no --keep-unit \
      --network-namespace-path="/run/netns/qvs-$name" --private-network \
      --bind="$d/docker:/var/lib/docker" --link-journal=no --resolv-conf=off --timezone=off \
      --console=passive -b &
    child=$!
    echo "$child" >"$d/nspawn.pid"
    rc=0
    wait "$child" || rc=$?
    while kill -0 "$child" 2>/dev/null; do rc=0; wait "$child" || rc=$?; done
    [ "$rc" = 133 ] && [ -z "$stop" ] || break
    echo "--- reboot ---"
  done
}

# Prints the index of a free 10.214.N.0/30 and takes it (under the run lock).
take_network() {
  local name=$1 i addrs
  addrs=$(ip -o -4 addr)
  for i in $(seq 1 254); do
    [[ $addrs == *" $NET.$i.1/"* ]] || break
  done
  [[ $addrs != *" $NET.$i.1/"* ]] || die "no free address in $NET.0.0/16"
  ip netns add "qvs-$name"
  ip link add "qvs$i" type veth peer name eth0 netns "qvs-$name"
  ip addr add "$NET.$i.1/30" dev "qvs$i"
  ip link set "qvs$i" up
  ip -n "qvs-$name" link set lo up
  ip -n "qvs-$name" addr add "$NET.$i.2/30" dev eth0
  ip -n "qvs-$name" link set eth0 up
  echo "$i"
}

# apt on the server reaches each mirror host only through a relay on the host end of its veth;
# the server has no route out. Prints apt's proxy settings.
start_relays() {
  local d=$1 i=$2 port=$RELAY_PORT url suite host target seen=" "
  while read -r url suite; do
    host=${url#http://}
    host=${host%%/*}
    [[ $seen == *" $host "* ]] && continue
    seen+="$host "
    target=$host
    [[ $host == *:* ]] || target=$host:80
    setsid socat "TCP-LISTEN:$port,bind=$NET.$i.1,fork,reuseaddr" "TCP:$target" \
      </dev/null >/dev/null 2>&1 &
    echo $! >>"$d/relay.pids"
    echo "Acquire::http::Proxy::${host%%:*} \"http://$NET.$i.1:$port/\";"
    port=$((port + 1))
  done < <(mirrors)
}

cmd_start() {
  local name=$1 d=$RUN/$1 i ip k
  valid_name "$name"
  cmd_build
  mkdir -p "$RUN"
  exec 8>"$RUN/.lock"
  flock 8
  [ ! -e "$d" ] || die "$name exists (stop it first)"
  mkdir -p "$d"/{upper,work,merged,docker}
  echo "$ROOT" >"$d/root"
  i=$(take_network "$name") || { rm -rf "$d"; exit 1; }
  echo "$i" >"$d/index"
  exec 8>&-
  ip=$NET.$i.2
  # From here on a failure leaves nothing behind.
  booted=
  # shellcheck disable=SC2064 # the name is fixed now: the trap may run after this function
  trap "[ -n \"\$booted\" ] || [ ! -d $(printf %q "$d") ] || cmd_stop $name >/dev/null 2>&1" EXIT

  mkdir -p "$d/upper/etc/apt/apt.conf.d" "$d/upper/root/.ssh"
  start_relays "$d" "$i" >"$d/upper/etc/apt/apt.conf.d/00scratch-proxy"
  echo "$name" >"$d/upper/etc/hostname"
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost\n' "$name" >"$d/upper/etc/hosts"
  ssh-keygen -q -t ed25519 -N '' -C "scratch-$name" -f "$d/key"
  install -m 600 "$d/key.pub" "$d/upper/root/.ssh/authorized_keys"
  chmod 700 "$d/upper/root" "$d/upper/root/.ssh"
  head -c 12 /dev/urandom | base64 | tr '+/' 'xy' >"$d/password"
  for k in "$ROOT"/etc/ssh/ssh_host_*_key.pub; do
    echo "$ip,[$ip]:* $(cut -d' ' -f1,2 "$k")"
  done >"$d/known_hosts"

  setsid unshare -m --propagation private bash "$SELF" _boot "$name" >"$d/console.log" 2>&1 </dev/null &
  echo $! >"$d/pid"

  # Up when sshd greets on port 22 (or the boot gave up).
  local t0=$SECONDS banner=
  while [ $((SECONDS - t0)) -lt "${QV_TESTBED_BOOT_TIMEOUT:-180}" ]; do
    kill -0 "$(cat "$d/pid")" 2>/dev/null || break
    banner=$(timeout 2 bash -c "exec 3<>/dev/tcp/$ip/22 && head -c 7 <&3" 2>/dev/null) || :
    [ "$banner" = SSH-2.0 ] && break
    sleep 0.2
  done
  if [ "$banner" != SSH-2.0 ]; then
    tail -20 "$d/console.log" >&2
    die "$name did not boot"
  fi
  booted=1

  cat >"$d/env" <<END
SCRATCH_NAME=$name
SCRATCH_HOST=$ip
SCRATCH_CLIENT=$NET.$i.1
SCRATCH_PORT=22
SCRATCH_USER=root
SCRATCH_KEY=$d/key
SCRATCH_KNOWN_HOSTS=$d/known_hosts
SCRATCH_PASSWORD=$(cat "$d/password")
SCRATCH_SSH="ssh -i $d/key -o UserKnownHostsFile=$d/known_hosts -o StrictHostKeyChecking=yes -o BatchMode=yes -p 22 root@$ip"
END
  sed 's/^/export /' "$d/env"
}

# True when pid $1 is still a process of this test bed: its command line holds one of the
# other arguments. A pid file can outlive its process, and the pid be reused.
ours() {
  local cmd pattern
  cmd=$(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null) || return 1
  shift
  for pattern in "$@"; do [[ $cmd == *"$pattern"* ]] && return 0; done
  return 1
}

cmd_stop() {
  local name=$1 d=$RUN/$1 pids=() p h
  valid_name "$name"
  [ -d "$d" ] || die "no server $name"
  for p in $(cat "$d/pid" "$d/nspawn.pid" 2>/dev/null); do
    if ours "$p" " -M qvs-$name " " _boot $name"; then pids+=("$p"); fi
  done
  if [ ${#pids[@]} -gt 0 ]; then
    kill -TERM "${pids[@]}" 2>/dev/null || :  # nspawn powers the server off cleanly
    for _ in $(seq 1 300); do
      kill -0 "${pids[@]}" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "${pids[@]}" 2>/dev/null || :
  fi
  if [ -e "$d/index" ]; then
    for p in $(cat "$d/relay.pids" 2>/dev/null); do
      if ours "$p" "bind=$NET.$(cat "$d/index").1,"; then kill -TERM -- "-$p" 2>/dev/null || :; fi
    done
  fi
  ip netns del "qvs-$name" 2>/dev/null || :
  rmdir "/run/systemd/nspawn/propagate/qvs-$name" 2>/dev/null || :
  for h in $(cgroup_roots); do
    if [ -d "$h/qvs-$name" ]; then find "$h/qvs-$name" -depth -type d -exec rmdir {} + 2>/dev/null || :; fi
  done
  if mountpoint -q "$d/merged"; then umount -l "$d/merged"; fi
  rm -rf --one-file-system "$d"
}

cmd_exec() {
  local name=$1 leader
  shift
  valid_name "$name"
  leader=$(cat "$RUN/$name/nspawn.pid" 2>/dev/null) || :
  [ -n "$leader" ] && ours "$leader" " -M qvs-$name " || die "$name is not running"
  leader=$(pgrep -P "$leader" | head -1)
  nsenter -t "$leader" -m -u -i -n -p -C -- /usr/bin/env -i \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb \
    LANG=C.UTF-8 "$@"
}

cmd_run() {
  local name=run-$$ rc=0
  # shellcheck disable=SC2064 # the name is fixed now: the trap runs after this function
  trap "[ ! -d $(printf %q "$RUN/$name") ] || cmd_stop $name" EXIT
  eval "$(cmd_start "$name")"
  "$@" || rc=$?
  return $rc
}

cmd_list() {
  local d
  for d in "$RUN"/*/; do [ -d "$d" ] && basename "$d"; done
  return 0
}

[ "$(id -u)" = 0 ] || die "must run as root"
case ${1:-} in
  build) cmd_build ;;
  start | stop) [ $# = 2 ] || die "usage: $0 $1 NAME"; "cmd_$1" "$2" ;;
  exec) [ $# -ge 3 ] || die "usage: $0 exec NAME CMD..."; shift; cmd_exec "$@" ;;
  run) [ $# -ge 2 ] || die "usage: $0 run CMD..."; shift; cmd_run "$@" ;;
  list) cmd_list ;;
  _boot) cmd__boot "$2" ;;
  *) sed -n '2,/^set -e/p' "$SELF" | sed '$d'; exit 2 ;;
esac
