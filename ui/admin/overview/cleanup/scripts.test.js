import { execFileSync, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { describe, expect, it } from 'vitest'
import { fixture } from '../../common/fixture.js'
import { ROTATED_FIND, cleanupItems, cleanupScript, preselected, probeFree, readProbe } from './scripts.js'

const PROBE = readProbe(fixture(import.meta.url, 'debian12-probe.txt'))
const ids = (items) => items.map((it) => it.id)

describe('probe reader and items', () => {
  it('reads the measures of a real probe', () => {
    const items = cleanupItems('apt', PROBE, true)
    expect(ids(items)).toEqual(['pkgcache', 'autoremove', 'journal', 'rotated', 'tmp', 'crash'])
    expect(items.find((it) => it.id === 'autoremove')).toMatchObject({ count: 0, bytes: null })
    expect(items.every((it) => it.id === 'autoremove' || typeof it.bytes === 'number')).toBe(true)
    expect(probeFree(PROBE)).toBeGreaterThan(0)
  })

  it.each([
    ['zypper', true, ['pkgcache', 'journal', 'rotated', 'tmp', 'crash']],
    ['apk', false, ['pkgcache', 'rotated', 'tmp', 'crash']],
    ['pacman', true, ['pkgcache', 'journal', 'rotated', 'tmp', 'crash']],
    ['dnf', true, ['pkgcache', 'autoremove', 'journal', 'rotated', 'tmp', 'crash']],
    [null, false, ['rotated', 'tmp', 'crash']],
  ])('%s (systemd %s) shows %j', (pkg, systemd, want) => {
    expect(ids(cleanupItems(pkg, PROBE, systemd))).toEqual(want)
  })

  it('reads missing or empty values as unknown, and preselects by size', () => {
    const values = readProbe('pkgcache=0\njournal=\nrotated=12\ntmp=500\nautoremove=0\nnoise line\n')
    expect(values.crash).toBeUndefined()
    expect(probeFree(values)).toBe(null)
    const items = cleanupItems('apt', values, true)
    expect(items.find((it) => it.id === 'journal').bytes).toBe(null)
    expect([...preselected(items)]).toEqual(['autoremove', 'journal', 'rotated', 'crash'])
  })
})

describe('cleanupScript', () => {
  const run = (items, pathDir) => {
    const env = pathDir ? { ...process.env, PATH: `${pathDir}:${process.env.PATH}` } : process.env
    return spawnSync('dash', ['-c', cleanupScript(items)], { encoding: 'utf8', env })
  }
  const item = (label, cmd) => ({ id: label, label, cmd })

  it('goes on after a failing item and names how many failed', () => {
    const r = run([item('One', 'false'), item("Two's", 'echo two')])
    expect(r.status).toBe(0)
    expect(r.stdout).toMatch(/^==> One\n\(failed\)\n==> Two's\ntwo\n\nFreed on \/: -?\d+ MiB; 1 failed\n$/)
  })

  it('fails when every item failed', () => {
    const r = run([item('One', 'false')])
    expect(r.status).toBe(1)
    expect(r.stderr).toMatch(/^Freed on \/: -?\d+ MiB; every item failed\n$/)
  })

  it('says the freed space is unknown when df prints nothing', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-df-'))
    fs.writeFileSync(path.join(dir, 'df'), '#!/bin/sh\nexit 1\n', { mode: 0o755 })
    const r = run([item('One', 'true')], dir)
    expect(r.status).toBe(0)
    expect(r.stdout.trim().split('\n').pop()).toBe('Freed on /: unknown')
  })

  it('deletes only rotated logs', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-logs-'))
    for (const f of ['a.log', 'a.log.1', 'b.gz', 'c.xz', 'd.old', 'e.log.10', 'keep.txt']) fs.writeFileSync(path.join(dir, f), 'x')
    execFileSync('dash', ['-c', `${ROTATED_FIND.replace('/var/log', dir)} -delete`])
    expect(fs.readdirSync(dir).sort()).toEqual(['a.log', 'e.log.10', 'keep.txt'])
  })
})
