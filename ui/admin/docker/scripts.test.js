import { describe, expect, it } from 'vitest'
import {
  dockerValue,
  terminalPrefix,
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
  shellTerminalCmd,
  followLogsCmd,
  envLines,
  envFileText,
  runCmd,
  pullCmd,
  pruneCmd,
  pruneShown,
  PRUNES,
} from './scripts.js'

const HOSTILE = [
  ['my image', "'my image'"],
  ["x'y", "'x'\\''y'"],
  ['$(id)', "'$(id)'"],
]

describe('docker command builders', () => {
  // each builder with the value that it quotes, for every hostile value
  const BUILDERS = [
    ['start', (v) => containerActionCmd('start', v), (x) => `docker start ${x}`],
    ['pause', (v) => containerActionCmd('pause', v), (x) => `docker pause ${x}`],
    ['rm -f', removeContainerCmd, (x) => `docker rm -f ${x}`],
    ['rm many', (v) => removeContainersCmd(['abc', v]), (x) => `docker rm 'abc' ${x}`],
    ['rmi', removeImageCmd, (x) => `docker rmi ${x}`],
    ['volume create', createVolumeCmd, (x) => `docker volume create ${x}`],
    ['volume rm', removeVolumeCmd, (x) => `docker volume rm ${x}`],
    ['network rm', removeNetworkCmd, (x) => `docker network rm ${x}`],
    ['network create', (v) => createNetworkCmd({ name: v }), (x) => `docker network create --driver 'bridge' ${x}`],
    ['logs', logsCmd, (x) => `docker logs --tail 1000 --timestamps ${x} 2>&1`],
    ['inspect', (v) => inspectCmd('image', v), (x) => `docker image inspect ${x}`],
    ['pull', pullCmd, (x) => `docker pull ${x}`],
    ['usermod', addToGroupCmd, (x) => `usermod -aG docker -- ${x}`],
    ['follow', (v) => followLogsCmd(v, 'sudo '), (x) => `sudo docker logs -f --tail 200 ${x}`],
    [
      'shell',
      (v) => shellTerminalCmd(v),
      (x) => `docker exec -it ${x} sh -c 'if command -v bash >/dev/null; then exec bash; else exec sh; fi'`,
    ],
  ]
  for (const [name, build, want] of BUILDERS) {
    it.each(HOSTILE)(`${name} quotes %s`, (value, quoted) => {
      expect(build(value)).toBe(want(quoted))
    })
    it.each(['', '  ', '-rf', '--privileged', 'a\nb', null, undefined, {}])(`${name} refuses %j`, (bad) => {
      expect(() => build(bad)).toThrow()
    })
  }

  it('refuses unknown actions, kinds, drivers and prunes', () => {
    expect(() => containerActionCmd('kill; id', 'abc')).toThrow(/Unknown action/)
    expect(() => inspectCmd('secret', 'abc')).toThrow(/Unknown kind/)
    expect(() => createNetworkCmd({ name: 'n', driver: 'host' })).toThrow(/Unknown driver/)
    expect(() => pruneCmd('system prune -a --volumes -f; id')).toThrow(/Unknown prune/)
    expect(() => pruneCmd('volumes', ['-f'])).toThrow(/must not start/)
    expect(() => pruneCmd('volumes', [])).toThrow(/Nothing to prune/)
    expect(() => removeContainersCmd([])).toThrow()
  })

  it('builds the network form with subnet and gateway when given', () => {
    expect(createNetworkCmd({ name: ' back ', driver: 'macvlan', subnet: '172.30.0.0/16', gateway: '172.30.0.1' })).toBe(
      "docker network create --driver 'macvlan' --subnet '172.30.0.0/16' --gateway '172.30.0.1' 'back'",
    )
    expect(createNetworkCmd({ name: 'n', subnet: ' ', gateway: '' })).toBe("docker network create --driver 'bridge' 'n'")
    expect(() => createNetworkCmd({ name: 'n', subnet: '-x' })).toThrow()
  })

  it('prefixes terminal commands with sudo only for a login that is not root', () => {
    expect([terminalPrefix(true, false), terminalPrefix(true, true), terminalPrefix(false, false)]).toEqual(['sudo ', '', ''])
  })

  it('runs every prune of the table and nothing else; volumes go by the names listed', () => {
    const anon = ['3f2039e396366ee4bfb8800c990e9a0f330795ac02a4604fdaf84983d596579c', 'a b']
    expect(PRUNES.map((p) => pruneCmd(p.id, anon))).toEqual([
      'docker container prune -f',
      'docker image prune -f',
      'docker image prune -a -f',
      "docker volume rm '3f2039e396366ee4bfb8800c990e9a0f330795ac02a4604fdaf84983d596579c' 'a b'",
      'docker network prune -f',
      'docker builder prune -f',
      'docker system prune -f',
      "docker system prune -a -f && docker volume rm '3f2039e396366ee4bfb8800c990e9a0f330795ac02a4604fdaf84983d596579c' 'a b'",
    ])
    expect(pruneCmd('everything', [])).toBe('docker system prune -a -f')
    // no prune hands volumes to an engine that would take named ones too
    expect(PRUNES.filter((p) => /volume prune|--volumes/.test(pruneShown(p)))).toEqual([])
  })

  it('accepts numbers and plain names unchanged', () => {
    expect(dockerValue('web-1.a_b')).toBe('web-1.a_b')
    expect(dockerValue(42)).toBe('42')
  })
})

describe('run form', () => {
  const FULL = {
    image: 'my image',
    name: "x'y",
    ports: '8080:80, 443:443  127.0.0.1:53:53/udp',
    volumes: ' /srv/data:/data \n\n mydata:/var/lib/app\n',
    env: 'DB_PASSWORD=hunter2',
    restart: 'unless-stopped',
    network: '$(id)',
    extra: '--memory 512m --cpus 1',
    cmd: 'sh -c "sleep 100"',
  }

  it('orders the arguments, quotes values and passes extra arguments and command as typed', () => {
    expect(runCmd(FULL, '/home/a/.cache/quorvane/f1')).toBe(
      "docker run -d --name 'x'\\''y' -p '8080:80' -p '443:443' -p '127.0.0.1:53:53/udp'" +
        " -v '/srv/data:/data' -v 'mydata:/var/lib/app' --env-file '/home/a/.cache/quorvane/f1'" +
        " --restart unless-stopped --network '$(id)' --memory 512m --cpus 1 'my image' sh -c \"sleep 100\"",
    )
  })

  it('never puts an environment value on the command line', () => {
    expect(runCmd(FULL, '/tmp/f')).not.toContain('hunter2')
    expect(runCmd(FULL, '')).not.toContain('--env-file')
  })

  it.each([
    [{ image: 'nginx' }, "docker run -d 'nginx'"],
    [{ image: 'nginx', restart: 'no' }, "docker run -d 'nginx'"],
    [{ image: 'nginx', restart: 'always', name: ' ', ports: ' , ' }, "docker run -d --restart always 'nginx'"],
  ])('leaves out what is not given: %j', (form, want) => {
    expect(runCmd(form)).toBe(want)
  })

  it.each([
    [{ image: '' }, /Image is empty/],
    [{ image: 'nginx', restart: 'sometimes' }, /restart policy/],
    [{ image: 'nginx', ports: '-v/:/host' }, /Port mapping/],
    [{ image: 'nginx', volumes: '--privileged' }, /Volume mapping/],
    [{ image: 'nginx', extra: 'a\nreboot' }, /one line/],
    [{ image: 'nginx', cmd: 'a\rb' }, /one line/],
  ])('refuses %j', (form, message) => {
    expect(() => runCmd(form)).toThrow(message)
  })

  it('writes trimmed environment lines and skips blanks and comments', () => {
    expect(envLines(' A=1 \n\n\tC\n# note\nD=x=y \nE=$(id) \'q\'')).toEqual(['A=1', 'C', 'D=x=y', "E=$(id) 'q'"])
    expect(envFileText(' A=1 \n\nB=2')).toBe('A=1\nB=2\n')
    expect(envFileText(' \n ')).toBe('')
  })

  it.each([
    ['A=1\nBAD KEY=1', /line 2: variable 'BAD KEY' contains whitespace/],
    ['=value', /line 1: the variable name is missing/],
    ['A=1\n\nB\u0001=2', /line 3 contains a control character/],
  ])('refuses the environment %j, naming the line', (text, message) => {
    expect(() => envLines(text)).toThrow(message)
  })
})
