// The web servers the page knows. Members that differ between systems are
// functions of the package manager; catalogueFor(pkg) resolves them.
import { shellQuote } from '../../kit/quote.js'
import { adminScript } from '../common/script.js'

const tail = (file) => `tail -n 500 ${file} 2>&1`
const log = (label, file) => ({ label, cmd: tail(file) })

const CADDY_KEY_URL = 'https://dl.cloudsmith.io/public/caddy/stable/gpg.key'
const CADDY_LIST_URL = 'https://dl.cloudsmith.io/public/caddy/stable/debian.deb.txt'
const CADDY_KEYRING = '/usr/share/keyrings/caddy-stable-archive-keyring.gpg'
const CADDY_LIST = '/etc/apt/sources.list.d/caddy-stable.list'

// The set-up script is run as root, so it runs only when it is byte for byte
// the one whose SHA-256 is pinned here. No pin is recorded in this version:
// the install says so and fetches nothing.
export const OLS_SETUP = {
  url: 'https://repo.litespeed.sh',
  sha256: '',
}
export const OLS_CHANGED = 'The OpenLiteSpeed set-up script has changed (checksum mismatch); nothing was run.'
export const OLS_UNAVAILABLE =
  'The OpenLiteSpeed install is not available in this version (no checksum of its set-up script is recorded); nothing was run.'

// Downloads into a fresh private directory (never piped into a shell, where a
// failed or cut download would still run), then checks the pin.
export function olsInstall(installCmd, setup = OLS_SETUP) {
  if (!setup.sha256) return adminScript([`fail ${shellQuote(OLS_UNAVAILABLE)}`])
  const url = shellQuote(setup.url)
  return adminScript([
    'd=$(mktemp -d) || fail "Could not create a temporary directory"',
    `trap 'rm -rf "$d"' EXIT`,
    'if command -v curl >/dev/null 2>&1; then',
    `  curl -fsSL -o "$d/setup.sh" ${url} || fail "Download of the OpenLiteSpeed set-up script failed"`,
    'elif command -v wget >/dev/null 2>&1; then',
    `  wget -qO "$d/setup.sh" ${url} || fail "Download of the OpenLiteSpeed set-up script failed"`,
    'else',
    '  fail "curl or wget is needed to download the OpenLiteSpeed set-up script"',
    'fi',
    `sum=$(sha256sum "$d/setup.sh" | cut -d ' ' -f 1)`,
    `[ "$sum" = ${shellQuote(setup.sha256)} ] || fail ${shellQuote(OLS_CHANGED)}`,
    'bash "$d/setup.sh" || fail "The OpenLiteSpeed set-up script failed"',
    installCmd,
  ])
}

// Key and source list are downloaded to files first: piped into gpg, a failed
// download would leave an empty keyring behind and report success.
function caddyApt() {
  return adminScript([
    'export DEBIAN_FRONTEND=noninteractive',
    'apt-get update || fail "apt-get update failed"',
    'apt-get install -y debian-keyring debian-archive-keyring apt-transport-https curl gnupg || fail "Could not install the tools for the Caddy repository"',
    'd=$(mktemp -d) || fail "Could not create a temporary directory"',
    `trap 'rm -rf "$d"' EXIT`,
    `curl -fsSL -o "$d/key" ${shellQuote(CADDY_KEY_URL)} || fail "Download of the Caddy signing key failed"`,
    `gpg --dearmor --yes -o ${CADDY_KEYRING} "$d/key" || fail "Could not store the Caddy signing key"`,
    `curl -fsSL -o "$d/list" ${shellQuote(CADDY_LIST_URL)} || fail "Download of the Caddy source list failed"`,
    `cp "$d/list" ${CADDY_LIST} || fail "Could not store the Caddy source list"`,
    `chmod o+r ${CADDY_KEYRING} ${CADDY_LIST} || fail "Could not make the Caddy repository files readable"`,
    'apt-get update || fail "apt-get update failed"',
    'apt-get install -y caddy || fail "apt-get install caddy failed"',
  ])
}

function caddyCopr(pkg) {
  return adminScript([
    `${pkg} install -y 'dnf-command(copr)' || fail "Could not install the COPR plugin"`,
    `${pkg} copr enable -y @caddy/caddy || fail "Could not enable the Caddy COPR repository"`,
    `${pkg} install -y caddy || fail "${pkg} install caddy failed"`,
  ])
}

const apt = (pkg) => pkg === 'apt'

function apacheListens(ctl) {
  return (
    `${ctl} -t -D DUMP_INCLUDES 2>/dev/null | sed -n 's/^ *([^)]*) *//p' | tr '\\n' '\\000' | ` +
    "xargs -0 -r grep -hiE '^[[:space:]]*(Listen[[:space:]]|<IfModule|</IfModule)' 2>/dev/null; " +
    `echo '==modules'; ${ctl} -M 2>/dev/null`
  )
}

export const webServerCatalogue = [
  {
    id: 'nginx',
    name: 'Nginx',
    desc: 'High-performance web server and reverse proxy',
    // nginx -v writes its version on standard error
    detect: "command -v nginx >/dev/null 2>&1 && nginx -v 2>&1 | sed -n 's|.*nginx/||p' | head -n 1",
    service: 'nginx',
    pkgs: ['nginx'],
    test: 'nginx -t 2>&1',
    // the listen directives of the configuration as nginx reads it, comments
    // dropped, wherever they stand on their line
    listens: "nginx -T 2>/dev/null | sed 's/#.*//' | grep -oE '(^|[[:space:];{])listen[[:space:]]+[^;]+;'",
    own: ['nginx'],
    errorLog: '/var/log/nginx/error.log',
    configDir: '/etc/nginx',
    logs: [log('error.log', '/var/log/nginx/error.log'), log('access.log', '/var/log/nginx/access.log')],
    sites:
      'for d in /etc/nginx/sites-enabled /etc/nginx/conf.d; do if [ -d "$d" ]; then echo "== $d"; ls -la "$d"; fi; done; ' +
      "echo '== server_name / listen directives'; " +
      "nginx -T 2>/dev/null | awk '$1 ~ /^(server_name|listen|root|proxy_pass)$/ { sub(/^[ \\t]+/, \"\"); print }' | " +
      'sort | uniq -c | sort -rn | head -n 100',
  },
  {
    id: 'apache',
    name: 'Apache HTTP Server',
    desc: 'The classic, module-rich web server',
    detect:
      '{ if command -v apache2 >/dev/null 2>&1; then apache2 -v; elif command -v httpd >/dev/null 2>&1; then httpd -v; fi; } 2>/dev/null | ' +
      "head -n 1 | sed -n 's|.*Apache/\\([^ ]*\\).*|\\1|p'",
    service: (pkg) => (apt(pkg) ? 'apache2' : 'httpd'),
    pkgs: (pkg) => [apt(pkg) || pkg === 'apk' ? 'apache2' : pkg === 'pacman' ? 'apache' : 'httpd'],
    test: (pkg) => (apt(pkg) ? 'apache2ctl configtest 2>&1' : 'httpd -t 2>&1'),
    // Listen lines with their IfModule sections from every included file,
    // then the loaded modules that decide those sections
    listens: (pkg) => apacheListens(apt(pkg) ? 'apache2ctl' : 'httpd'),
    own: ['apache2', 'httpd'],
    errorLog: (pkg) => (apt(pkg) ? '/var/log/apache2/error.log' : '/var/log/httpd/error_log'),
    pidFile: (pkg) => (apt(pkg) ? '/run/apache2/apache2.pid' : '/run/httpd/httpd.pid'),
    configDir: (pkg) => (apt(pkg) ? '/etc/apache2' : '/etc/httpd'),
    logs: (pkg) =>
      apt(pkg)
        ? [log('error.log', '/var/log/apache2/error.log'), log('access.log', '/var/log/apache2/access.log')]
        : [log('error_log', '/var/log/httpd/error_log'), log('access_log', '/var/log/httpd/access_log')],
    sites: (pkg) =>
      apt(pkg)
        ? "apache2ctl -S 2>&1; echo; echo '== Enabled modules'; apache2ctl -M"
        : "httpd -S 2>&1; echo; echo '== Loaded modules'; httpd -M",
  },
  {
    id: 'caddy',
    name: 'Caddy',
    desc: 'Modern web server with automatic HTTPS',
    detect: "command -v caddy >/dev/null 2>&1 && caddy version 2>/dev/null | awk 'NR == 1 { print $1 }'",
    service: 'caddy',
    pkgs: ['caddy'],
    test: 'caddy validate --config /etc/caddy/Caddyfile --adapter caddyfile 2>&1',
    configDir: '/etc/caddy',
    logs: [{ label: 'journal', cmd: 'journalctl -u caddy -n 500 --no-pager 2>&1' }],
    sites: 'cat /etc/caddy/Caddyfile',
    // elsewhere the package manager's own package
    install: (pkg) => (apt(pkg) ? caddyApt() : pkg === 'dnf' || pkg === 'yum' ? caddyCopr(pkg) : null),
  },
  {
    id: 'openlitespeed',
    name: 'OpenLiteSpeed',
    desc: 'Event-driven server with built-in caching and web admin',
    detect:
      'if [ -x /usr/local/lsws/bin/lswsctrl ]; then v=$(head -n 1 /usr/local/lsws/VERSION 2>/dev/null); ' +
      'if [ -n "$v" ]; then printf \'%s\\n\' "$v"; else echo installed; fi; fi',
    service: 'lsws',
    pkgs: ['openlitespeed'],
    test: '/usr/local/lsws/bin/openlitespeed -t 2>&1',
    configDir: '/usr/local/lsws/conf',
    logs: [log('error.log', '/usr/local/lsws/logs/error.log'), log('access.log', '/usr/local/lsws/logs/access.log')],
    sites:
      'ls -la /usr/local/lsws/conf/vhosts/ 2>&1; echo; ' +
      "awk '$1 ~ /^(listener|address|map)$/' /usr/local/lsws/conf/httpd_config.conf",
    install: (pkg, installCmd) => olsInstall(installCmd(['openlitespeed'])),
    note: 'WebAdmin console listens on port 7080. Set its password with /usr/local/lsws/admin/misc/admpass.sh',
  },
  {
    id: 'lighttpd',
    name: 'Lighttpd',
    desc: 'Lightweight server for low-resource machines',
    detect:
      "command -v lighttpd >/dev/null 2>&1 && lighttpd -v 2>/dev/null | head -n 1 | sed -n 's|.*lighttpd/\\([^ ]*\\).*|\\1|p'",
    service: 'lighttpd',
    pkgs: ['lighttpd'],
    test: 'lighttpd -tt -f /etc/lighttpd/lighttpd.conf 2>&1',
    configDir: '/etc/lighttpd',
    logs: [log('error.log', '/var/log/lighttpd/error.log'), log('access.log', '/var/log/lighttpd/access.log')],
  },
]

// The catalogue with every member resolved for one package manager (null
// when the session has none). `installCmd` is the session's. An entry whose
// `install` is null installs its `pkgs` with the package manager.
export function catalogueFor(pkg, installCmd) {
  const at = (v) => (typeof v === 'function' ? v(pkg) : v)
  return webServerCatalogue.map((e) => ({
    id: e.id,
    name: e.name,
    desc: e.desc,
    detect: e.detect,
    service: at(e.service),
    pkgs: at(e.pkgs),
    test: at(e.test),
    listens: e.listens ? at(e.listens) : null,
    own: e.own || [],
    errorLog: e.errorLog ? at(e.errorLog) : '',
    pidFile: e.pidFile ? at(e.pidFile) : '',
    configDir: at(e.configDir),
    logs: at(e.logs),
    sites: e.sites ? at(e.sites) : null,
    install: e.install ? e.install(pkg, installCmd) : null,
    note: e.note || '',
  }))
}
