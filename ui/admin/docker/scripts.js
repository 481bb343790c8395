import { shellQuote } from '../../kit/quote.js'
import { adminScript } from '../common/script.js'

// Every command the Docker page runs. Values are checked first (a bad one
// throws), then single-quoted; a value may hold blanks, quotes or `$(...)`,
// docker itself refuses what it cannot use. A leading "-" would be read as an
// option, so it is refused here.

export function dockerValue(value, what = 'Value') {
  const s = typeof value === 'number' ? String(value) : value
  if (typeof s !== 'string' || s.trim() === '') throw new Error(`${what} is empty`)
  if (/[\u0000-\u001f\u007f]/.test(s)) throw new Error(`${what} contains a control character`)
  if (s.startsWith('-')) throw new Error(`${what} must not start with "-"`)
  return s
}

const q = (value, what) => shellQuote(dockerValue(value, what))

// A form field as trimmed text; empty when not given.
function field(value, what) {
  if (value === null || value === undefined) return ''
  if (typeof value !== 'string' && typeof value !== 'number') throw new Error(`${what} is not text`)
  return String(value).trim()
}

function oneOf(value, list, what) {
  if (!list.includes(value)) throw new Error(`Unknown ${what}: ${value}`)
  return value
}

// --- detection ------------------------------------------------------------

export const DETECT_CMD =
  'if ! command -v docker >/dev/null 2>&1; then echo MISSING; elif docker info >/dev/null 2>&1; then echo OK; else echo NEED; fi'
export const SUDO_CHECK_CMD = 'docker info >/dev/null 2>&1 && echo OK || echo STOPPED'
export const VERSION_CMD = "docker version --format '{{.Server.Version}}'"

// What a terminal command starts with: sudo only for a login that is not root.
export function terminalPrefix(useSudo, isRoot) {
  return useSudo && !isRoot ? 'sudo ' : ''
}

export function addToGroupCmd(user) {
  return 'usermod -aG docker -- ' + q(user, 'User name')
}

// --- lists ----------------------------------------------------------------

export const CONTAINERS_CMD = "docker ps -a --no-trunc --format '{{json .}}'"
export const STATS_CMD = "docker stats --no-stream --format '{{json .}}'"
export const IMAGES_CMD = "docker images --format '{{json .}}'"
export const NETWORKS_CMD = "docker network ls --format '{{json .}}'"
export const DF_CMD = "docker system df --format '{{json .}}'"
export const USED_MARK = '==USED'

// Names go to xargs NUL-separated, so no name is split or unquoted by it;
// a long list may take several inspect runs, each printing its own array.
export const VOLUMES_SCRIPT = adminScript([
  'names=$(docker volume ls -q) || fail "Could not list volumes"',
  'if [ -n "$names" ]; then',
  "  printf '%s\\n' \"$names\" | tr '\\n' '\\000' | xargs -0 docker volume inspect || fail \"Could not inspect volumes\"",
  'else',
  "  echo '[]'",
  'fi',
  'echo',
  'echo ' + USED_MARK,
  'ids=$(docker ps -a -q) || fail "Could not list containers"',
  'if [ -n "$ids" ]; then',
  "  printf '%s\\n' \"$ids\" | xargs docker inspect --format '{{range .Mounts}}{{if .Name}}{{println .Name}}{{end}}{{end}}' || fail \"Could not inspect containers\"",
  'fi',
])

// --- simple actions -------------------------------------------------------

export const CONTAINER_ACTIONS = ['start', 'stop', 'restart', 'pause', 'unpause']

export function containerActionCmd(action, id) {
  return 'docker ' + oneOf(action, CONTAINER_ACTIONS, 'action') + ' ' + q(id, 'Container ID')
}

export function removeContainerCmd(id) {
  return 'docker rm -f ' + q(id, 'Container ID')
}

export function removeContainersCmd(ids) {
  if (!Array.isArray(ids) || !ids.length) throw new Error('No containers to remove')
  return 'docker rm ' + ids.map((id) => q(id, 'Container ID')).join(' ')
}

export function removeImageCmd(ref) {
  return 'docker rmi ' + q(ref, 'Image')
}

export function createVolumeCmd(name) {
  return 'docker volume create ' + q(name, 'Volume name')
}

export function removeVolumeCmd(name) {
  return 'docker volume rm ' + q(name, 'Volume name')
}

export const NETWORK_DRIVERS = ['bridge', 'overlay', 'macvlan', 'ipvlan']

export function createNetworkCmd({ name, driver = 'bridge', subnet = '', gateway = '' }) {
  const args = ['docker network create --driver', shellQuote(oneOf(driver, NETWORK_DRIVERS, 'driver'))]
  if (field(subnet, 'Subnet')) args.push('--subnet', q(field(subnet), 'Subnet'))
  if (field(gateway, 'Gateway')) args.push('--gateway', q(field(gateway), 'Gateway'))
  args.push(q(field(name, 'Network name'), 'Network name'))
  return args.join(' ')
}

export function removeNetworkCmd(id) {
  return 'docker network rm ' + q(id, 'Network ID')
}

// --- output windows and terminals -----------------------------------------

export function logsCmd(id) {
  return 'docker logs --tail 1000 --timestamps ' + q(id, 'Container ID') + ' 2>&1'
}

export const INSPECT_KINDS = ['container', 'image', 'volume', 'network']

export function inspectCmd(kind, id) {
  return 'docker ' + oneOf(kind, INSPECT_KINDS, 'kind') + ' inspect ' + q(id, 'ID')
}

const SHELL_PICK = "sh -c 'if command -v bash >/dev/null; then exec bash; else exec sh; fi'"

export function shellTerminalCmd(id, prefix = '') {
  return prefix + 'docker exec -it ' + q(id, 'Container ID') + ' ' + SHELL_PICK
}

export function followLogsCmd(id, prefix = '') {
  return prefix + 'docker logs -f --tail 200 ' + q(id, 'Container ID')
}

// --- run, pull ------------------------------------------------------------

export const RESTART_POLICIES = ['no', 'always', 'unless-stopped', 'on-failure']

// The environment lines that go into the env file: trimmed, blanks dropped.
// The client reads "KEY=value" literally and refuses a name with blanks, so
// such a line is refused here, naming it.
export function envLines(text) {
  const lines = []
  String(text ?? '')
    .split('\n')
    .forEach((raw, i) => {
      const line = raw.trim()
      if (!line) return
      if (line.startsWith('#')) return
      const key = line.split('=')[0]
      if (key === '') throw new Error(`Environment line ${i + 1}: the variable name is missing`)
      if (/\s/.test(key)) throw new Error(`Environment line ${i + 1}: variable '${key}' contains whitespace`)
      if (/[\u0000-\u001f\u007f]/.test(line)) throw new Error(`Environment line ${i + 1} contains a control character`)
      lines.push(line)
    })
  return lines
}

// The env file's text, or '' when there is nothing to pass.
export function envFileText(text) {
  const lines = envLines(text)
  return lines.length ? lines.join('\n') + '\n' : ''
}

function splitPorts(text) {
  return String(text ?? '')
    .split(/[\s,]+/)
    .filter(Boolean)
}

function trimmedLines(text) {
  return String(text ?? '')
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean)
}

// The "docker run" command of the run form. Environment values never reach
// the command line: they come from the env file at envFile. The extra
// arguments and the command are the user's own shell text, passed as typed.
export function runCmd(form, envFile = '') {
  const args = ['docker', 'run', '-d']
  const name = field(form.name, 'Name')
  if (name) args.push('--name', q(name, 'Name'))
  for (const p of splitPorts(form.ports)) args.push('-p', q(p, 'Port mapping'))
  for (const v of trimmedLines(form.volumes)) args.push('-v', q(v, 'Volume mapping'))
  if (envFile) args.push('--env-file', q(envFile, 'Env file'))
  const restart = form.restart || 'no'
  oneOf(restart, RESTART_POLICIES, 'restart policy')
  if (restart !== 'no') args.push('--restart', restart)
  const network = field(form.network, 'Network')
  if (network) args.push('--network', q(network, 'Network'))
  const extra = field(form.extra, 'Extra arguments')
  if (/[\r\n]/.test(extra)) throw new Error('Extra arguments must be one line')
  if (extra) args.push(extra)
  args.push(q(field(form.image, 'Image'), 'Image'))
  const cmd = field(form.cmd, 'Command')
  if (/[\r\n]/.test(cmd)) throw new Error('Command must be one line')
  if (cmd) args.push(cmd)
  return args.join(' ')
}

export function pullCmd(image) {
  return 'docker pull ' + q(field(image, 'Image'), 'Image')
}

// --- prune ----------------------------------------------------------------

// What the prunes would remove, read before asking: each container with its
// state, image and named mounts; every image; every volume; each custom
// network with its count of attached containers; the disk usage rows.
export const PRUNE_PREVIEW_SCRIPT = adminScript([
  "echo '==containers'",
  'ids=$(docker ps -a -q --no-trunc) || fail "Could not list containers"',
  'if [ -n "$ids" ]; then',
  "  printf '%s\\n' \"$ids\" | xargs docker inspect --format '{{.State.Status}}\t{{.Name}}\t{{.Image}}\t{{range .Mounts}}{{if .Name}}{{.Name}} {{end}}{{end}}' || fail \"Could not inspect containers\"",
  'fi',
  "echo '==images'",
  "docker images --no-trunc --format '{{json .}}' || fail \"Could not list images\"",
  "echo '==volumes'",
  'names=$(docker volume ls -q) || fail "Could not list volumes"',
  'if [ -n "$names" ]; then',
  "  printf '%s\\n' \"$names\" | tr '\\n' '\\000' | xargs -0 docker volume inspect || fail \"Could not inspect volumes\"",
  'fi',
  "echo '==networks'",
  'nets=$(docker network ls -q --no-trunc --filter type=custom) || fail "Could not list networks"',
  'if [ -n "$nets" ]; then',
  "  printf '%s\\n' \"$nets\" | xargs docker network inspect --format '{{.Name}}\t{{len .Containers}}' || fail \"Could not inspect networks\"",
  'fi',
  "echo '==usage'",
  "docker system df --format '{{json .}}' || fail \"Could not read the disk usage\"",
])

// Each prune names the parts of the preview it removes (parse.js pruneTargets).
// Volumes are removed by name, the anonymous unused ones the confirmation
// listed: before engine 23, "volume prune" and "system prune --volumes" also
// delete named volumes, data and all.
export const PRUNES = [
  { id: 'containers', label: 'Stopped containers', args: 'container prune -f', parts: ['containers'], description: 'Remove all stopped containers' },
  { id: 'dangling', label: 'Dangling images', args: 'image prune -f', parts: ['dangling'], description: 'Remove untagged images' },
  { id: 'images', label: 'All unused images', args: 'image prune -a -f', parts: ['images'], description: 'Remove images not used by any container' },
  {
    id: 'volumes',
    label: 'Unused volumes',
    args: '',
    volumes: true,
    parts: ['volumes'],
    description: 'Remove anonymous volumes not used by any container',
  },
  { id: 'networks', label: 'Unused networks', args: 'network prune -f', parts: ['networks'], description: 'Remove networks not used by any container' },
  { id: 'build', label: 'Build cache', args: 'builder prune -f', parts: ['build'], description: 'Remove dangling build cache' },
  {
    id: 'system',
    label: 'System (safe)',
    args: 'system prune -f',
    parts: ['containers', 'networks', 'dangling', 'build'],
    description: 'Stopped containers, unused networks, dangling images and build cache',
  },
  {
    id: 'everything',
    label: 'System (everything)',
    args: 'system prune -a -f',
    volumes: true,
    parts: ['containers', 'networks', 'images', 'volumes', 'build'],
    description: 'Everything unused, including all unused images and anonymous volumes',
  },
]

// The command a card shows.
export function pruneShown(prune) {
  const vols = 'volume rm <unused anonymous volumes>'
  if (!prune.volumes) return 'docker ' + prune.args
  return prune.args ? `docker ${prune.args} && docker ${vols}` : 'docker ' + vols
}

// The command of a prune; `volumes` are the names the confirmation listed.
export function pruneCmd(id, volumes = []) {
  const prune = PRUNES.find((p) => p.id === id)
  if (!prune) throw new Error('Unknown prune: ' + id)
  const steps = []
  if (prune.args) steps.push('docker ' + prune.args)
  if (prune.volumes && volumes.length) steps.push('docker volume rm ' + volumes.map((v) => q(v, 'Volume name')).join(' '))
  if (!steps.length) throw new Error('Nothing to prune')
  return steps.join(' && ')
}
