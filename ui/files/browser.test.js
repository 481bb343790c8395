import { describe, it, expect } from 'vitest'
import {
  createBrowserState, loadDirectory, refresh, goBack, goForward, goUp, goHome, visibleEntries, sortEntries, setSort,
  clickSelect, selectedEntries, crumbs, expandHome, SUDO_TIP,
} from './browser.js'
import { scriptedSession, ok, failed, listingOf, fixture, listedFolder, asListingOutput } from './testSession.js'

const folderOf = listedFolder

// A server whose folders all exist and hold one file named after them.
function tree(extra = {}) {
  return scriptedSession((cmd, sudo) => {
    const f = folderOf(cmd)
    if (extra[f]) return extra[f](sudo)
    return ok(listingOf(f, [{ name: 'in' + f.replace(/\//g, '_') }]))
  })
}

describe('loading folders', () => {
  it('lists, remembers history, and goes back, forward, up and home', async () => {
    const s = tree()
    const st = createBrowserState(s)
    await loadDirectory(st, s, '~')
    expect(st.cwd).toBe('/home/bob')
    await loadDirectory(st, s, '~/www')
    expect(st.cwd).toBe('/home/bob/www')
    expect(st.back).toEqual(['/home/bob'])
    await goUp(st, s)
    expect(st.cwd).toBe('/home/bob')
    expect(st.back).toEqual(['/home/bob', '/home/bob/www'])
    await goBack(st, s)
    expect(st.cwd).toBe('/home/bob/www')
    expect(st.forward).toEqual(['/home/bob'])
    await goForward(st, s)
    expect(st.cwd).toBe('/home/bob')
    expect(st.forward).toEqual([])
    await refresh(st, s)
    expect(st.back).toEqual(['/home/bob', '/home/bob/www'])
    await loadDirectory(st, s, '/etc')
    await goHome(st, s)
    expect(st.cwd).toBe('/home/bob')
    expect(st.entries.map((e) => e.name)).toEqual(['in_home_bob'])
  })

  it('"~" without a home is "/"', () => {
    const s = tree()
    s.info = { isRoot: false, home: '' }
    expect(expandHome('~', s)).toBe('/')
    expect(expandHome('~/x', s)).toBe('/x')
    expect(expandHome('/a/~', s)).toBe('/a/~')
  })

  it('a refused folder shows the sudo tip and keeps the old entries', async () => {
    const s = tree({ '/root': () => failed("ls: cannot access '/root/.': Permission denied", 2) })
    const st = createBrowserState(s)
    await loadDirectory(st, s, '/etc')
    await loadDirectory(st, s, '/root')
    expect(st.error).toBe("ls: cannot access '/root/.': Permission denied\n" + SUDO_TIP)
    expect(st.cwd).toBe('/etc')
    expect(st.entries.map((e) => e.name)).toEqual(['in_etc'])
    expect(st.loading).toBe(false)
    st.sudoMode = true
    await loadDirectory(st, s, '/root')
    expect(st.error).not.toContain('Tip')
  })

  it('a first load that fails still sets the folder', async () => {
    const s = tree({ '/nope': () => failed('No such file or directory') })
    const st = createBrowserState(s)
    await loadDirectory(st, s, '/nope')
    expect(st.cwd).toBe('/nope')
    expect(st.error).toBe('No such file or directory')
  })

  it('the last asked load wins, whatever order the answers come in', async () => {
    const gates = {}
    const s = scriptedSession((cmd) => {
      const f = folderOf(cmd)
      return new Promise((resolve) => {
        gates[f] = () => resolve(ok(listingOf(f, [{ name: f }])))
      })
    })
    const st = createBrowserState(s)
    const slow = loadDirectory(st, s, '/slow')
    const fast = loadDirectory(st, s, '/fast')
    gates['/fast']()
    await fast
    gates['/slow']()
    await slow
    expect(st.cwd).toBe('/fast')
    expect(st.loading).toBe(false)
  })

  it('entries that vanish while find reads the folder do not fail the listing', async () => {
    const s = scriptedSession(() => ({
      code: 1,
      stdout: asListingOutput(fixture('debian12-listing-vanished.txt')),
      stderr: fixture('debian12-listing-vanished-stderr.txt'),
    }))
    const st = createBrowserState(s)
    await loadDirectory(st, s, '/srv/churn')
    expect(st.error).toBe('')
    expect(st.entries.map((e) => e.name)).toEqual(['g43'])
  })

  it('lists with sudo in sudo mode', async () => {
    const s = tree()
    const st = createBrowserState(s)
    st.sudoMode = true
    await loadDirectory(st, s, '/etc')
    expect(s.calls[0].sudo).toBe(true)
  })
})

const E = (name, o = {}) => ({ name, path: '/d/' + name, type: 'f', size: 0, mode: '644', owner: 'a', mtime: 0, isDir: false, ...o })

describe('what the list shows', () => {
  it('filter and hidden entries', () => {
    const st = createBrowserState({ isRoot: false })
    st.entries = [E('LOG.txt'), E('catalog'), E('.bashrc'), E('other')]
    st.filter = 'log'
    expect(visibleEntries(st).map((e) => e.name)).toEqual(['catalog', 'LOG.txt'])
    st.filter = ''
    st.showHidden = false
    expect(visibleEntries(st).map((e) => e.name)).toEqual(['catalog', 'LOG.txt', 'other'])
  })

  it.each([
    ['name', 1, ['dir', 'a2', 'a10', 'B', 'é', 'f']],
    ['name', -1, ['dir', 'f', 'é', 'B', 'a10', 'a2']],
    ['size', 1, ['dir', 'B', 'a10', 'a2', 'é', 'f']],
    ['size', -1, ['dir', 'f', 'é', 'a2', 'B', 'a10']],
  ])('sorted by %s, direction %i', (key, dir, names) => {
    const entries = [
      E('f', { size: 9 }),
      E('a10', { size: 1 }),
      E('B', { size: 1 }),
      E('é', { size: 5 }),
      E('a2', { size: 3 }),
      E('dir', { isDir: true, size: 100 }),
    ]
    expect(sortEntries(entries, key, dir).map((e) => e.name)).toEqual(names)
  })

  it('equal sizes go by name, ascending in either direction; a link to a folder sorts with folders', () => {
    const entries = [E('b', { size: 1 }), E('a', { size: 1 }), E('link', { type: 'l', isDir: true })]
    expect(sortEntries(entries, 'size', -1).map((e) => e.name)).toEqual(['link', 'a', 'b'])
  })

  it('column clicks: the same key reverses, a new key starts ascending', () => {
    const st = createBrowserState({ isRoot: false })
    setSort(st, 'name')
    expect([st.sortKey, st.sortDir]).toEqual(['name', -1])
    setSort(st, 'size')
    expect([st.sortKey, st.sortDir]).toEqual(['size', 1])
  })
})

describe('selection', () => {
  const list = ['a', 'b', 'c', 'd', 'e'].map((n) => E(n))
  const names = (st) => selectedEntries(st).map((e) => e.name)

  it('plain, toggle and range clicks', () => {
    const st = createBrowserState({ isRoot: false })
    st.entries = list
    clickSelect(st, list, list[1])
    expect(names(st)).toEqual(['b'])
    clickSelect(st, list, list[3], { toggle: true })
    expect(names(st)).toEqual(['b', 'd'])
    // the range starts at the entry clicked last with Ctrl
    clickSelect(st, list, list[4], { shift: true })
    expect(names(st)).toEqual(['b', 'd', 'e'])
    expect(st.anchor).toBe('/d/d')
    clickSelect(st, list, list[0], { shift: true })
    expect(names(st)).toEqual(['a', 'b', 'c', 'd', 'e'])
    clickSelect(st, list, list[2], { toggle: true })
    expect(names(st)).toEqual(['a', 'b', 'd', 'e'])
    clickSelect(st, list, list[2])
    expect(names(st)).toEqual(['c'])
  })
})

describe('crumbs', () => {
  it.each([
    ['/', [['/', '/']]],
    ['/srv/www', [['/', '/'], ['srv', '/srv'], ['www', '/srv/www']]],
  ])('%s', (cwd, want) => {
    expect(crumbs(cwd).map((c) => [c.label, c.path])).toEqual(want)
  })
})
