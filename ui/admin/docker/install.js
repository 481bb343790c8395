import { shellQuote } from '../../kit/quote.js'
import { adminScript } from '../common/script.js'
import { installCmd, serviceCmd } from '../../session/commands.js'

// The Docker Engine comes from the vendor's package repository, whose signing
// key is trusted only after its fingerprint matched the pinned one; a key that
// does not match stops the install before anything is written under /etc.
export const DOCKER_REPO_BASE = 'https://download.docker.com/linux'
export const DEB_KEY_FINGERPRINT = '9DC858229FC7DD38854AE2D88D81803C0EBFCD88'
export const RPM_KEY_FINGERPRINT = '060A61C51B558A7F742B77AAC52FEB6B621E9F35'
export const ENGINE_PACKAGES = 'docker-ce docker-ce-cli containerd.io docker-buildx-plugin docker-compose-plugin'

export const APT_KEYRING = '/etc/apt/keyrings/docker.asc'
export const APT_SOURCE = '/etc/apt/sources.list.d/docker.list'
export const RPM_KEY = '/etc/pki/rpm-gpg/docker-ce.asc'
export const RPM_REPO = '/etc/yum.repos.d/docker-ce.repo'

function checkUrl(url, what) {
  if (typeof url !== 'string' || !/^https?:\/\/[A-Za-z0-9._~:/[\]@%+-]+$/.test(url)) {
    throw new Error(`${what} is not a usable address: ${url}`)
  }
  return url.replace(/\/+$/, '')
}

export function normalFingerprint(fpr) {
  const f = String(fpr ?? '').replace(/\s+/g, '').toUpperCase()
  if (!/^[0-9A-F]{40}$/.test(f)) throw new Error('A key fingerprint is 40 hexadecimal digits')
  return f
}

// Which of the vendor's repositories serves this system: apt (debian,
// ubuntu), rpm (centos, fedora, rhel) or none (the distribution's own package).
export function repoFor(sys) {
  const pkg = sys && sys.pkg
  const id = String((sys && sys.osId) || '').toLowerCase()
  const like = String((sys && sys.osLike) || '').toLowerCase().split(/\s+/)
  if (pkg === 'apt') {
    if (id === 'ubuntu' || like.includes('ubuntu')) return { kind: 'apt', distro: 'ubuntu' }
    if (id === 'debian' || like.includes('debian')) return { kind: 'apt', distro: 'debian' }
    return { kind: 'distro' }
  }
  if (pkg === 'dnf' || pkg === 'yum') {
    if (id === 'fedora') return { kind: 'rpm', distro: 'fedora', pkg }
    if (id === 'rhel') return { kind: 'rpm', distro: 'rhel', pkg }
    return { kind: 'rpm', distro: 'centos', pkg }
  }
  return { kind: 'distro' }
}

const FETCH_FN =
  'fetch() { if command -v curl >/dev/null 2>&1; then curl -fsSL "$1" -o "$2"; else wget -qO "$2" "$1"; fi; }'

// Downloads the key into a private temporary directory and proves that it
// holds exactly the pinned primary key (a second key would be trusted too).
function keyCheckLines(keyUrl, fingerprint) {
  return [
    'tmp=$(mktemp -d)',
    "trap 'rm -rf \"$tmp\"' EXIT",
    FETCH_FN,
    'fetch ' + shellQuote(keyUrl) + ' "$tmp/key.asc" || fail "Could not download the Docker signing key"',
    'mkdir -m 700 "$tmp/gnupg"',
    'GNUPGHOME="$tmp/gnupg" gpg --batch --show-keys --with-colons "$tmp/key.asc" >"$tmp/keys.txt" 2>/dev/null ||' +
      ' fail "The downloaded Docker signing key could not be read"',
    'fprs=$(awk -F: \'$1=="pub"||$1=="sub"{k=$1} $1=="fpr"{if(k=="pub")print $10; k=""}\' "$tmp/keys.txt")',
    '[ "$fprs" = ' + shellQuote(fingerprint) + ' ] ||' +
      ' fail ' + shellQuote(`The Docker signing key does not have the expected fingerprint ${fingerprint}; nothing was installed`),
  ]
}

function serviceLines(systemd) {
  return [
    serviceCmd(systemd, 'docker', 'enable') + ' >/dev/null 2>&1 || echo "Note: the docker service could not be enabled at boot"',
    serviceCmd(systemd, 'docker', 'start') + ' || fail "Docker was installed but its service did not start"',
  ]
}

function aptLines(sys, distro, base, keyUrl, fingerprint) {
  const codename = String(sys.codename || '')
  if (!/^[a-z0-9][a-z0-9.-]*$/.test(codename)) throw new Error('The system does not name its release (codename)')
  const repo = base + '/' + distro
  return [
    'export DEBIAN_FRONTEND=noninteractive',
    'if ! command -v gpg >/dev/null 2>&1 || { ! command -v curl >/dev/null 2>&1 && ! command -v wget >/dev/null 2>&1; }; then',
    '  apt-get update && apt-get install -y ca-certificates curl gpg || fail "Could not install curl and gpg"',
    'fi',
    ...keyCheckLines(keyUrl, fingerprint),
    'arch=$(dpkg --print-architecture) || fail "Could not read the package architecture"',
    'install -d -m 0755 /etc/apt/keyrings',
    'install -m 0644 "$tmp/key.asc" ' + APT_KEYRING,
    "printf 'deb [arch=%s signed-by=%s] %s %s stable\\n' \"$arch\" " +
      [APT_KEYRING, repo, codename].map(shellQuote).join(' ') + ' >' + APT_SOURCE,
    // a source apt cannot read would break every later apt-get update
    'apt-get update || { rm -f ' + APT_SOURCE + '; fail "apt-get update failed with the Docker repository; its source entry was removed"; }',
    'apt-get install -y ' + ENGINE_PACKAGES + ' || fail "Installing the Docker Engine packages failed"',
  ]
}

function rpmLines(pkg, distro, base, keyUrl, fingerprint) {
  const repo = base + '/' + distro
  const repoText = [
    '[docker-ce-stable]',
    'name=Docker CE Stable - $basearch',
    'baseurl=' + repo + '/$releasever/$basearch/stable',
    'enabled=1',
    'gpgcheck=1',
    'repo_gpgcheck=0',
    'gpgkey=file://' + RPM_KEY,
  ]
  return [
    'if ! command -v gpg >/dev/null 2>&1; then ' + pkg + ' install -y gnupg2 || fail "Could not install gpg"; fi',
    ...keyCheckLines(keyUrl, fingerprint),
    'install -d -m 0755 /etc/pki/rpm-gpg',
    'install -m 0644 "$tmp/key.asc" ' + RPM_KEY,
    "printf '%s\\n' " + repoText.map(shellQuote).join(' ') + ' >' + RPM_REPO,
    pkg + ' install -y ' + ENGINE_PACKAGES + ' || fail "Installing the Docker Engine packages failed"',
  ]
}

// The install task. `options` names another repository (a test's own) with
// its key address and fingerprint; the vendor's are the default.
export function installScript(sys, options = {}) {
  const repo = repoFor(sys)
  const systemd = !!(sys && sys.systemd)
  const base = checkUrl(options.base ?? DOCKER_REPO_BASE, 'Repository')
  let body
  if (repo.kind === 'apt' || repo.kind === 'rpm') {
    const keyUrl = checkUrl(options.keyUrl ?? `${base}/${repo.distro}/gpg`, 'Key address')
    const fpr = normalFingerprint(options.fingerprint ?? (repo.kind === 'apt' ? DEB_KEY_FINGERPRINT : RPM_KEY_FINGERPRINT))
    body = repo.kind === 'apt' ? aptLines(sys, repo.distro, base, keyUrl, fpr) : rpmLines(repo.pkg, repo.distro, base, keyUrl, fpr)
  } else {
    const name = sys && sys.pkg === 'apt' ? 'docker.io' : 'docker'
    body = [installCmd(sys && sys.pkg, name) + ' || fail "Installing Docker failed"']
  }
  return adminScript(['set -e', ...body, ...serviceLines(systemd)])
}
