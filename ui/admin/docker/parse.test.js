import { describe, expect, it } from 'vitest'
import zlib from 'node:zlib'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { fixture } from '../common/fixture.js'
import {
  parseJsonLines,
  detectAnswer,
  parseVolumes,
  parseArrays,
  imageRef,
  shortId,
  statsFor,
  withStats,
  cpuMem,
  portsText,
  composeProject,
  stoppedContainers,
  runningCount,
  anonymousVolume,
  pruneTargets,
  pruneList,
  filterList,
  stateClass,
} from './parse.js'

const ps = parseJsonLines(fixture(import.meta.url, 'debian12-ps.txt'))
const images = parseJsonLines(fixture(import.meta.url, 'debian12-images.txt'))
const networks = parseJsonLines(fixture(import.meta.url, 'debian12-networks.txt'))

describe('docker listings captured on Debian 12', () => {
  it('reads containers with full IDs, compose labels and published ports', () => {
    expect(ps.map((c) => [c.Names, c.State, c.ID.length])).toEqual([
      ['vigilant_torvalds', 'created', 64],
      ['worker', 'created', 64],
      ['web', 'created', 64],
    ])
    const web = ps[2]
    expect(composeProject(web)).toBe('shop')
    expect(composeProject(ps[1])).toBe('')
    expect(portsText(web.Ports)).toBe('5432→5432/tcp, 9000-9001→9000-9001/udp, 8080→80/tcp')
    expect(portsText(ps[1].Ports)).toBe('—')
  })

  it('matches the stats of every container to it, by name or by ID prefix', () => {
    const stats = parseJsonLines(fixture(import.meta.url, 'debian12-stats-all.txt'))
    const byName = withStats(ps, stats)
    expect(byName.map((c) => c.stats && c.stats.Name)).toEqual(['vigilant_torvalds', 'worker', 'web'])
    expect(cpuMem(byName[2])).toBe('0.00% / 0B')
    // renamed since the stats ran: the ID prefix still finds them
    const renamed = ps.map((c) => ({ ...c, Names: c.Names + '-new' }))
    expect(withStats(renamed, stats).map((c) => c.stats && c.stats.ID)).toEqual(stats.map((s) => s.ID))
  })

  it('reads images, a "<none>" one by its ID', () => {
    expect(images.map(imageRef)).toEqual(['e109ed542061', 'qvtest:1'])
    expect(images.map((i) => [i.Size, i.CreatedSince !== ''])).toEqual([
      ['2.26MB', true],
      ['2.35MB', true],
    ])
  })

  it('reads networks, the built-in ones among them', () => {
    expect(networks.map((n) => [n.Name, n.Driver, n.Scope])).toEqual([
      ['backend', 'bridge', 'local'],
      ['bridge', 'bridge', 'local'],
      ['host', 'host', 'local'],
      ['none', 'null', 'local'],
    ])
  })

  it('reads the disk usage rows', () => {
    const df = parseJsonLines(fixture(import.meta.url, 'debian12-system-df.txt'))
    expect(df.map((r) => r.Type)).toEqual(['Images', 'Containers', 'Local Volumes', 'Build Cache'])
    expect(df[0]).toMatchObject({ TotalCount: '2', Active: '2', Size: '4.613MB', Reclaimable: '0B (0%)' })
  })

  it('reads volumes and the ones containers mount', () => {
    const { volumes, used } = parseVolumes(fixture(import.meta.url, 'debian12-volumes.txt'))
    expect(volumes.map((v) => [v.Name, v.Driver, v.Mountpoint])).toEqual([
      ['other', 'local', '/var/lib/docker/volumes/other/_data'],
      ['qvdata', 'local', '/var/lib/docker/volumes/qvdata/_data'],
      ['unused1', 'local', '/var/lib/docker/volumes/unused1/_data'],
    ])
    expect([...used].sort()).toEqual(['other', 'qvdata'])
  })

  it('reads the several arrays that xargs gives for 3,000 volumes', () => {
    const gz = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'debian12-volumes-3000.txt.gz'))
    const text = zlib.gunzipSync(gz).toString('utf8')
    expect(text.split('\n').filter((l) => l === '[').length).toBe(2)
    const { volumes } = parseVolumes(text)
    expect(volumes).toHaveLength(3003)
    expect(new Set(volumes.map((v) => v.Name)).size).toBe(3003)
  })
})

describe('volume output splitter', () => {
  it.each([
    ['empty part', '\n==USED\n', 0, []],
    ['no array, nothing at all', '', 0, []],
    ['one array', '[{"Name":"a"}]\n\n==USED\na\n\n', 1, ['a']],
    ['two arrays', '[{"Name":"a"},\n{"Name":"b]"}]\n[{"Name":"c"}]\n\n==USED\n c \n', 3, ['c']],
    ['the empty list', '[]\n\n==USED\n', 0, []],
  ])('%s', (_, text, count, used) => {
    const r = parseVolumes(text)
    expect(r.volumes).toHaveLength(count)
    expect([...r.used]).toEqual(used)
  })

  it.each(['Error: no such volume', '[{"Name":"a"}', '{"Name":"a"}'])('refuses %j', (text) => {
    expect(() => parseArrays(text)).toThrow()
  })
})

describe('page helpers', () => {
  it.each([
    ['0.0.0.0:8080->80/tcp, [::]:8080->80/tcp', '8080→80/tcp'],
    ['0.0.0.0:8080->80/tcp, :::8080->80/tcp', '8080→80/tcp'],
    ['0.0.0.0:9000-9001->9000-9001/udp', '9000-9001→9000-9001/udp'],
    ['80/tcp', '80/tcp'],
    ['80/tcp, 0.0.0.0:443->443/tcp', '80/tcp, 443→443/tcp'],
    ['', '—'],
    [undefined, '—'],
  ])('ports %j → %j', (ports, want) => {
    expect(portsText(ports)).toBe(want)
  })

  it.each([
    [{ Repository: '<none>', Tag: '<none>', ID: 'e109ed542061' }, 'e109ed542061'],
    [{ Repository: 'nginx', Tag: 'latest', ID: 'abc' }, 'nginx:latest'],
    [{ Repository: 'r.example/x', Tag: '<none>', ID: 'abc' }, 'r.example/x:<none>'],
  ])('image ref of %j', (img, want) => {
    expect(imageRef(img)).toBe(want)
  })

  it('matches stats by name or ID prefix, never by an empty ID', () => {
    const c = { ID: 'ba1ee9446f1f6b749e', Names: 'web' }
    expect(statsFor(c, [{ ID: '', Name: 'other' }])).toBe(null)
    expect(statsFor(c, [{ Name: 'x', ID: 'ba1ee9446f1f' }])).toMatchObject({ Name: 'x' })
    expect(statsFor(c, [{ Name: 'web', ID: '000' }])).toMatchObject({ ID: '000' })
    expect(statsFor(c, [{ Name: '', ID: '1ee9' }])).toBe(null)
    expect(cpuMem({ stats: null })).toBe('—')
  })

  it('selects for Remove stopped only the states that docker rm takes', () => {
    const states = ['running', 'paused', 'restarting', 'exited', 'created', 'dead', 'removing']
    const list = states.map((State, i) => ({ ID: String(i), State }))
    expect(stoppedContainers(list).map((c) => c.State)).toEqual(['exited', 'created', 'dead'])
    expect(runningCount(list)).toBe(1)
  })

  it('filters each sub-tab by its own fields, ignoring case', () => {
    expect(filterList('containers', ps, 'QVTEST').map((c) => c.Names)).toEqual(['worker', 'web'])
    expect(filterList('containers', ps, ps[0].ID.slice(5, 15)).map((c) => c.Names)).toEqual(['vigilant_torvalds'])
    expect(filterList('images', images, '<none>')).toHaveLength(1)
    expect(filterList('networks', networks, 'null').map((n) => n.Name)).toEqual(['none'])
    expect(filterList('networks', networks, 'local')).toHaveLength(0)
    expect(filterList('networks', networks, '')).toHaveLength(4)
  })

  it('reads the detection answers and the short forms', () => {
    expect(['MISSING\n', ' OK\n', 'NEED', '', 'junk'].map(detectAnswer)).toEqual(['MISSING', 'OK', 'NEED', 'NEED', 'NEED'])
    expect(shortId('sha256:e109ed5420616d3c7ae7')).toBe('e109ed542061')
    expect(['running', 'paused', 'restarting', 'exited', 'dead', 'created'].map(stateClass)).toEqual([
      'success',
      'warn',
      'warn',
      'danger',
      'danger',
      '',
    ])
  })
})

describe('prune preview', () => {
  // docker.io 20.10: two unused anonymous volumes, two mounted by the created
  // containers keep1 and gone1 (with named1), a plain named and a tmpfs one
  const PREVIEW = fixture(import.meta.url, 'debian12-prune-preview.txt')
  const ANON_UNUSED = [
    '3f2039e396366ee4bfb8800c990e9a0f330795ac02a4604fdaf84983d596579c',
    'a51c6f58a3f5d08239f2271c6f60faf0c6e4f093df26cb6128120aaf3601087a',
  ]
  const ANON_OF_STOPPED = [
    '0208fe044c499cf76007fc4a6144f3dc8c1d716b666fbeb88174b1a1d22b44f8',
    'abecfdda8e043b6e9d7ceef6e6a6f2068c0081fc9b2f02471b749789591810b5',
  ]

  it('finds what each part removes, never a named volume', () => {
    const t = pruneTargets(PREVIEW, '20.10.24+dfsg1')
    expect(t.containers.sort()).toEqual(['gone1', 'keep1'])
    expect(t.volumes.sort()).toEqual(ANON_UNUSED)
    expect(t.dangling).toEqual(['cff8a5a371ce'])
    expect(t.images).toEqual(['cff8a5a371ce'])
    expect(t.networks).toEqual(['net1'])
    expect(t.build).toEqual([])
  })

  it('counts what only stopped containers use as unused when they go first', () => {
    const t = pruneTargets(PREVIEW, '20.10.24+dfsg1', true)
    expect(t.volumes.sort()).toEqual([...ANON_OF_STOPPED, ...ANON_UNUSED].sort())
    expect(t.images.sort()).toEqual(['cff8a5a371ce', 'local/base:1'])
  })

  it.each([
    ['20.10.24+dfsg1', { Name: 'f'.repeat(64), Labels: {} }, true],
    ['20.10.24+dfsg1', { Name: 'data', Labels: {} }, false],
    ['20.10.24+dfsg1', { Name: 'F'.repeat(64), Labels: null }, false],
    ['24.0.7', { Name: 'f'.repeat(64), Labels: {} }, false],
    ['24.0.7', { Name: 'f'.repeat(64), Labels: { 'com.docker.volume.anonymous': '' } }, true],
    ['', { Name: 'f'.repeat(64), Labels: {} }, true],
  ])('engine %s: volume %o anonymous is %s', (version, volume, want) => {
    expect(anonymousVolume(volume, version)).toBe(want)
  })

  it('names count and first names per part, and nothing for an empty prune', () => {
    const t = pruneTargets(PREVIEW, '20.10.24+dfsg1', true)
    const everything = { parts: ['containers', 'networks', 'images', 'volumes', 'build'] }
    const lines = pruneList(everything, t)
    expect(lines[0]).toMatch(/^2 stopped containers: (gone1, keep1|keep1, gone1)$/)
    expect(lines[1]).toBe('1 unused network: net1')
    expect(lines[3]).toMatch(/^4 unused anonymous volumes: [0-9a-f]{64}, /)
    const many = { ...t, volumes: Array.from({ length: 8 }, (_, i) => 'v' + i) }
    expect(pruneList({ parts: ['volumes'] }, many)).toEqual(['8 unused anonymous volumes: v0, v1, v2, v3, v4, and 3 more'])
    expect(pruneList({ parts: ['build'] }, { build: ['up to 1GB of 3 entries'] })).toEqual(['Build cache: up to 1GB of 3 entries'])
    expect(pruneList({ parts: ['volumes', 'build'] }, { volumes: [], build: [] })).toEqual([])
  })

  it('refuses output without its sections', () => {
    expect(() => pruneTargets('==containers\n==images\n', '20.10')).toThrow(/Unexpected/)
  })
})
