#!/usr/bin/env bash
# Installs what building, running and testing need, skipping what is already there.
# Runs as root, or through sudo when not root.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

APT_PACKAGES=(
  build-essential
  cmake
  ninja-build
  pkg-config
  nodejs
  npm
  libgtk-3-dev
  libwebkit2gtk-4.1-dev
  libssh-dev
  libsecret-1-dev
  nlohmann-json3-dev
  libbrotli-dev
  libssl-dev
  libargon2-dev
  libcurl4-openssl-dev
  libsodium-dev
  libgtest-dev
  libgmock-dev
  openssh-server
  openssh-client
  sudo
  gnome-keyring
  libsecret-tools
  putty-tools
  dbus
  dbus-x11
  xvfb
  xauth
  x11-utils
  webkit2gtk-driver
  bubblewrap
  xdg-dbus-proxy
  procps
  iproute2
  openssl
  psmisc
  python3-croniter
  minisign
  python3
  systemd-container
  mmdebstrap
  socat
  util-linux
)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${APT_PACKAGES[@]}"; do
  # node and npm may come from elsewhere than Debian; a working command is enough.
  if { [ "$p" = nodejs ] && command -v node >/dev/null; } || { [ "$p" = npm ] && command -v npm >/dev/null; }; then
    continue
  fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

npm_ci() {
  local dir="$1"
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}
npm_ci "$here/ui"
[ -f "$here/tests/e2e/package.json" ] && npm_ci "$here/tests/e2e"
exit 0
