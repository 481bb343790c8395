import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { scratchAvailable, startServer } from '../../../tests/admin/scratch.js'
import { parseJsonLines } from '../../kit/text.js'
import {
  DETECT_CMD,
  SUDO_CHECK_CMD,
  VERSION_CMD,
  CONTAINERS_CMD,
  IMAGES_CMD,
  NETWORKS_CMD,
  DF_CMD,
  VOLUMES_SCRIPT,
  addToGroupCmd,
  containerActionCmd,
  removeContainerCmd,
  removeContainersCmd,
  removeImageCmd,
  createVolumeCmd,
  removeVolumeCmd,
  createNetworkCmd,
  removeNetworkCmd,
  logsCmd,
  inspectCmd,
  pruneCmd,
  PRUNES,
  PRUNE_PREVIEW_SCRIPT,
} from './scripts.js'
import { detectAnswer, parseVolumes, imageRef, stoppedContainers, pruneTargets, pruneList } from './parse.js'
import { dockerRunner } from './actions.js'
import { installScript, ENGINE_PACKAGES } from './install.js'

// A signed apt repository on the server's loopback, holding stand-in engine
// packages (docker-ce brings a unit that does nothing); prints its key's
// fingerprint.
const LOCAL_REPO_SETUP = String.raw`set -e
export DEBIAN_FRONTEND=noninteractive
command -v gpg >/dev/null && command -v python3 >/dev/null || apt-get install -y gpg python3-minimal >/dev/null 2>&1
export GNUPGHOME=/root/repo-gnupg
rm -rf $GNUPGHOME /srv/repo; mkdir -m 700 $GNUPGHOME
gpg --batch --passphrase '' --quick-gen-key 'Local Repo <repo@localhost>' ed25519 sign never 2>/dev/null
R=/srv/repo/debian; D=$R/dists/bookworm/stable/binary-amd64
mkdir -p $R/pool $D
for p in docker-ce docker-ce-cli containerd.io docker-buildx-plugin docker-compose-plugin; do
  w=$(mktemp -d); mkdir $w/DEBIAN
  printf 'Package: %s
Version: 1.0
Architecture: all
Maintainer: t <t@localhost>
Description: stand-in
' $p >$w/DEBIAN/control
  if [ $p = docker-ce ]; then
    mkdir -p $w/lib/systemd/system
    printf '[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=/bin/true
[Install]
WantedBy=multi-user.target
' >$w/lib/systemd/system/docker.service
  fi
  dpkg-deb -b $w $R/pool/$p.deb >/dev/null; rm -rf $w
  { dpkg-deb -f $R/pool/$p.deb; echo "Filename: pool/$p.deb"; echo "Size: $(stat -c %s $R/pool/$p.deb)"; echo "SHA256: $(sha256sum <$R/pool/$p.deb | cut -d' ' -f1)"; echo; } >>$D/Packages
done
cd $R/dists/bookworm
{ printf 'Suite: bookworm
Codename: bookworm
Components: stable
Architectures: amd64
Date: %s
SHA256:
' "$(date -Ru)"
  printf ' %s %s stable/binary-amd64/Packages
' $(sha256sum <stable/binary-amd64/Packages | cut -d' ' -f1) $(stat -c %s stable/binary-amd64/Packages); } >Release
gpg --batch --clearsign -o InRelease Release
gpg --armor --export >/srv/repo/key.asc
cd /srv/repo; python3 -m http.server 8999 --bind 127.0.0.1 >/dev/null 2>&1 </dev/null & echo $! >/run/qv-repo.pid
for i in $(seq 50); do python3 -c 'import urllib.request; urllib.request.urlopen("http://127.0.0.1:8999/key.asc")' 2>/dev/null && break; sleep 0.1; done
gpg --with-colons --list-keys | awk -F: '$1=="fpr"{print $10; exit}'`

const run = promisify(execFile)

// A long set-up step (package installs) as root through OpenSSH without
// blocking the test worker, which must keep answering its runner meanwhile.
async function shLong(server, command) {
  const args = ['-i', server.key, '-o', `UserKnownHostsFile=${server.knownHosts}`, '-o', 'StrictHostKeyChecking=yes',
    '-o', 'BatchMode=yes', '-p', String(server.port), `root@${server.host}`, command]
  return (await run('ssh', args, { maxBuffer: 16 << 20 })).stdout
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// The page's commands through the core, as a sudo login outside the docker
// group (so every docker command goes through sudo, as on a fresh server).
// Containers cannot start on a scratch server; they are made with create.
describe.skipIf(!scratchAvailable())('docker engine on a server', () => {
  let server, session, docker
  const sudo = (cmd) => session.run(cmd, { sudo: true })
  const containers = async () => parseJsonLines(await sudo(CONTAINERS_CMD))
  const names = (list, key = 'Names') => list.map((x) => x[key]).sort()

  beforeAll(async () => {
    server = await startServer('docker')
    session = await server.session('qvadmin')
    docker = dockerRunner(session, () => true)
  })
  afterAll(() => server?.stop())

  it('finds no docker, then installs the engine from a signed repository only with the pinned key', async () => {
    expect(detectAnswer(await session.run(DETECT_CMD))).toBe('MISSING')
    const fpr = (await shLong(server, LOCAL_REPO_SETUP)).trim()
    expect(fpr).toMatch(/^[0-9A-F]{40}$/)
    const repo = { base: 'http://127.0.0.1:8999', keyUrl: 'http://127.0.0.1:8999/key.asc' }
    const etcApt = () => server.sh('find /etc/apt -type f -exec md5sum {} + | sort; ls -la /etc/apt/keyrings 2>&1')

    try {
      const before = etcApt()
      // the vendor's key fingerprint, which the local key does not have
      const vendor = installScript(session.sys, repo)
      const wrong = await session.job('Install Docker', vendor, { sudo: true })
      expect(wrong.status).toBe('error')
      expect(wrong.output.trim().split('\n').pop()).toMatch(/does not have the expected fingerprint 9DC8.*nothing was installed/)
      expect(etcApt()).toBe(before)
      expect(server.ssh('dpkg -s docker-ce').code).not.toBe(0)

      const right = await session.job('Install Docker', installScript(session.sys, { ...repo, fingerprint: fpr }), { sudo: true })
      expect(right.status).toBe('success')
      expect(server.sh('cat /etc/apt/sources.list.d/docker.list')).toBe(
        'deb [arch=amd64 signed-by=/etc/apt/keyrings/docker.asc] http://127.0.0.1:8999/debian bookworm stable\n',
      )
      expect(server.sh("dpkg-query -W -f '${Package} ${Status}\\n' " + ENGINE_PACKAGES).trim().split('\n').sort()).toEqual(
        ENGINE_PACKAGES.split(' ').map((p) => `${p} install ok installed`).sort(),
      )
      expect(server.sh('systemctl is-active docker; systemctl is-enabled docker')).toBe('active\nenabled\n')
      expect(server.sh('ls -A /tmp')).not.toMatch(/tmp\./)
      expect(await server.alive(session)).toBe(true)
    } finally {
      // the real engine for the rest of the tests
      await shLong(server, `systemctl stop docker; DEBIAN_FRONTEND=noninteractive apt-get purge -y ${ENGINE_PACKAGES} >/dev/null 2>&1
        rm -f /etc/apt/sources.list.d/docker.list /etc/apt/keyrings/docker.asc; kill $(cat /run/qv-repo.pid)`)
    }
  })

  it('detects the installed engine through sudo', async () => {
    await shLong(server, 'DEBIAN_FRONTEND=noninteractive apt-get install -y docker.io >/dev/null 2>&1')
    expect(detectAnswer(await session.run(DETECT_CMD))).toBe('NEED')
    expect((await session.sudo(SUDO_CHECK_CMD)).trim()).toBe('OK')
    expect((await sudo(VERSION_CMD)).trim()).toMatch(/^\d+\.\d+\.\d+/)
  })

  it('sees a stopped daemon with and without sudo, and starts it', async () => {
    server.sh('systemctl stop docker.socket docker')
    expect(detectAnswer(await session.run(DETECT_CMD))).toBe('NEED')
    expect((await session.sudo(SUDO_CHECK_CMD)).trim()).toBe('STOPPED')
    await session.sudo(session.serviceCmd('docker', 'start'))
    expect((await session.sudo(SUDO_CHECK_CMD)).trim()).toBe('OK')
  })

  it('lists, inspects and removes images, volumes, networks and containers', async () => {
    server.sh(`tar -C / -ch bin/dash lib/x86_64-linux-gnu/libc.so.6 lib64/ld-linux-x86-64.so.2 2>/dev/null | docker import - qvtest:1 >/dev/null
      tar -C / -ch bin/dash lib/x86_64-linux-gnu/libc.so.6 lib64/ld-linux-x86-64.so.2 2>/dev/null | docker import - >/dev/null`)
    const images = parseJsonLines(await sudo(IMAGES_CMD))
    expect(images.map(imageRef)).toContain('qvtest:1')
    const none = images.find((i) => i.Repository === '<none>')
    expect(imageRef(none)).toBe(none.ID)

    // no volumes: the inspect step is left out
    expect(parseVolumes(await sudo(VOLUMES_SCRIPT))).toEqual({ volumes: [], used: new Set() })

    await sudo(createVolumeCmd('qvdata'))
    await sudo(createVolumeCmd('spare'))
    await sudo(createNetworkCmd({ name: 'backend', driver: 'bridge', subnet: '172.30.0.0/16', gateway: '172.30.0.1' }))
    server.sh('docker create --name web -v qvdata:/data --network backend qvtest:1 /bin/dash >/dev/null')
    server.sh(`docker create --name anon ${none.ID} /bin/dash >/dev/null`)

    const vols = parseVolumes(await sudo(VOLUMES_SCRIPT))
    expect(names(vols.volumes, 'Name')).toEqual(['qvdata', 'spare'])
    expect([...vols.used]).toEqual(['qvdata'])
    expect(vols.volumes.find((v) => v.Name === 'qvdata').Mountpoint).toBe('/var/lib/docker/volumes/qvdata/_data')

    const nets = parseJsonLines(await sudo(NETWORKS_CMD))
    expect(names(nets, 'Name')).toEqual(['backend', 'bridge', 'host', 'none'])
    const backend = nets.find((n) => n.Name === 'backend')
    expect(JSON.parse(await sudo(inspectCmd('network', backend.ID)))[0].IPAM.Config[0].Subnet).toBe('172.30.0.0/16')
    expect(JSON.parse(await sudo(inspectCmd('volume', 'qvdata')))[0].Name).toBe('qvdata')
    expect(JSON.parse(await sudo(inspectCmd('image', none.ID)))[0].Id).toContain(none.ID)

    const list = await containers()
    expect(names(list)).toEqual(['anon', 'web'])
    const web = list.find((c) => c.Names === 'web')
    expect(web.ID).toHaveLength(64)
    expect(JSON.parse(await sudo(inspectCmd('container', web.ID)))[0].Name).toBe('/web')
    expect(await sudo(logsCmd(web.ID))).toBe('')

    const df = parseJsonLines(await sudo(DF_CMD))
    expect(df.find((r) => r.Type === 'Images').TotalCount).toBe('2')

    // hostile names reach docker as one literal argument and create nothing
    for (const bad of ["x'y", '$(id)', 'my vol']) {
      await expect(sudo(createVolumeCmd(bad))).rejects.toThrow(/invalid characters/)
    }
    expect(server.sh('docker volume ls -q').trim().split('\n').sort()).toEqual(['qvdata', 'spare'])

    // an image and a volume that a container uses are refused
    await expect(sudo(removeImageCmd('qvtest:1'))).rejects.toThrow(/conflict|being used/)
    await expect(sudo(removeVolumeCmd('qvdata'))).rejects.toThrow(/in use/)

    await sudo(removeContainerCmd(web.ID))
    await sudo(removeVolumeCmd('qvdata'))
    await sudo(removeNetworkCmd(backend.ID))
    expect(names(await containers())).toEqual(['anon'])
    expect(server.sh('docker volume ls -q').trim()).toBe('spare')
    expect(server.sh("docker network ls --format '{{.Name}}'")).not.toContain('backend')
  })

  it('reports the engine refusing a start, and stop and remove of stopped containers work', async () => {
    const [anon] = await containers()
    await expect(sudo(containerActionCmd('start', anon.ID))).rejects.toThrow(/cgroup|OCI runtime/)
    await sudo(containerActionCmd('stop', anon.ID))
    server.sh('docker create --name second qvtest:1 /bin/dash >/dev/null')
    const stopped = stoppedContainers(await containers())
    expect(stopped).toHaveLength(2)
    await sudo(removeContainersCmd(stopped.map((c) => c.ID)))
    expect(await containers()).toEqual([])
  })

  it('runs a container with its environment from a private file that is gone afterwards', async () => {
    const before = new Set(server.sh('ls -A /home/qvadmin/.cache/quorvane 2>/dev/null || true').split('\n'))
    // docker run creates the container and then fails to start it on this server
    await docker.runContainer({
      image: 'qvtest:1',
      name: 'envtest',
      env: ' DB_PASSWORD=hunter2 \n\nMODE=a b $(id)',
      restart: 'no',
      extra: '--memory 64m',
      cmd: '/bin/dash -c true',
    })
    const job = session.jobs[0]
    expect(job.title).toBe('docker run qvtest:1')
    expect(job.status).toBe('error')
    const env = JSON.parse(server.sh("docker inspect --format '{{json .Config.Env}}' envtest"))
    expect(env).toEqual(expect.arrayContaining(['DB_PASSWORD=hunter2', 'MODE=a b $(id)']))
    expect(server.sh("docker inspect --format '{{.HostConfig.Memory}}' envtest").trim()).toBe(String(64 << 20))
    let left = []
    for (let i = 0; i < 50; i++) {
      left = server.sh('ls -A /home/qvadmin/.cache/quorvane').split('\n').filter((f) => f && !before.has(f))
      if (!left.length) break
      await sleep(100)
    }
    expect(left).toEqual([])
  })

  it('prunes what its confirmation listed: a named volume with data survives "Unused volumes" on engine 20.10', async () => {
    expect(server.sh(VERSION_CMD)).toMatch(/^20\.10\./)
    server.sh('echo kept > "$(docker volume inspect -f \'{{.Mountpoint}}\' spare)/file"')
    const anon = server.sh('docker volume create').trim()
    expect(anon).toMatch(/^[0-9a-f]{64}$/)
    const version = (await sudo(VERSION_CMD)).trim()
    for (const id of ['containers', 'images', 'volumes', 'networks']) {
      const prune = PRUNES.find((p) => p.id === id)
      const targets = pruneTargets(await sudo(PRUNE_PREVIEW_SCRIPT), version, prune.parts.includes('containers'))
      if (id === 'volumes') expect(targets.volumes).toEqual([anon])
      if (!pruneList(prune, targets).length) continue
      const cmd = pruneCmd(id, targets.volumes)
      expect(await docker.task(cmd, cmd, 'Prune complete')).toBe(true)
    }
    expect(await containers()).toEqual([])
    expect(parseJsonLines(await sudo(IMAGES_CMD))).toEqual([])
    expect(server.sh('docker volume ls -q').trim()).toBe('spare')
    expect(server.sh('cat "$(docker volume inspect -f \'{{.Mountpoint}}\' spare)/file"')).toBe('kept\n')
  })

  it('puts the login in the docker group, so a new connection needs no sudo', async () => {
    await session.sudo(addToGroupCmd('qvadmin'))
    expect(server.sh('id -nG qvadmin').split(/\s+/)).toContain('docker')
    const fresh = await server.session('qvadmin')
    expect(detectAnswer(await fresh.run(DETECT_CMD))).toBe('OK')
    expect(parseJsonLines(await fresh.run(NETWORKS_CMD)).length).toBe(3)
    expect(await server.alive(session)).toBe(true)
  })
})
