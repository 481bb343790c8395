import { describe, it, expect } from 'vitest'
import {
  listDirCommand,
  wireBytes,
  COMMAND_BYTES,
  newFileCommand,
  renameCommand,
  symlinkCommand,
  deleteCommands,
  copyToCommands,
  pasteCommands,
  duplicateCommands,
  chmodCommands,
  chownCommands,
  extractCommand,
  compressCommands,
  compressListText,
  compressListCommand,
  stagingCopyCommand,
  stagingMoveCommand,
  sudoReadCommand,
  sudoSaveCommand,
} from './scripts.js'

describe('single commands', () => {
  it('the listing command', () => {
    expect(listDirCommand("/srv/it's")).toBe(
      "{ cd -- '/srv/it'\\''s' 2>/dev/null || { ls -d -- '/srv/it'\\''s/.' >/dev/null && cd -- '/srv/it'\\''s'; exit 1; }; } && " +
        "exec 3>&1 && s=$( { { printf '%s\\0' \"$(pwd)\" && " +
        "find . -mindepth 1 -maxdepth 1 -printf '%f\\0%y\\0%s\\0%m\\0%u\\0%g\\0%T@\\0%l\\0%Y\\0'; " +
        'echo $? >&4; } | base64 -w 0 >&3; } 4>&1 ) && exit "$s"',
    )
  })

  it.each([
    [newFileCommand('/a/b'), `if [ -e '/a/b' ] || [ -L '/a/b' ]; then echo "File already exists" >&2; exit 1; fi; touch -- '/a/b'`],
    [
      renameCommand('/a/b', '/a/-c'),
      `if [ -e '/a/-c' ] || [ -L '/a/-c' ]; then echo "A file with that name already exists" >&2; exit 1; fi; mv -- '/a/b' '/a/-c'`,
    ],
    [symlinkCommand('/a/b', '/a/b-link'), "ln -s -- '/a/b' '/a/b-link'"],
    [sudoSaveCommand('/h/.cache/quorvane/t', '/etc/x'), "cat -- '/h/.cache/quorvane/t' > '/etc/x'; r=$?; rm -f -- '/h/.cache/quorvane/t'; exit $r"],
    [stagingCopyCommand('/root/a b', '/h/s', 'bob'), "mkdir -p '/h/s' && cp -a -- '/root/a b' '/h/s/' && chown -R -- 'bob' '/h/s'"],
    [stagingMoveCommand('/h/s', 'f', '/etc'), "mv -f -- '/h/s/f' '/etc/'; r=$?; rm -rf -- '/h/s'; exit $r"],
  ])('%s', (got, want) => {
    expect(got).toBe(want)
  })

  it('the sudo read opens only a regular file and checks the open on its own', () => {
    expect(sudoReadCommand('/etc/sh adow')).toBe(
      `[ -f '/etc/sh adow' ] || { echo "Not a regular file" >&2; exit 1; }; exec 3< '/etc/sh adow' || exit 1; head -c 2097153 <&3 | base64 | tr -d '\\n'`,
    )
  })
})

describe('operations on several paths', () => {
  it('short lists give one command each', () => {
    expect(deleteCommands(['/a', "/b'c"])).toEqual([expect.stringMatching(/^set -- '\/a' '\/b'\\''c'\n/)])
    expect(copyToCommands(['/a'], '/d//', false)).toEqual(["mkdir -p -- '/d//' && cp -a -- '/a' '/d/'"])
    expect(copyToCommands(['/a'], '/d', true)).toEqual(["mkdir -p -- '/d' && mv -- '/a' '/d/'"])
    expect(pasteCommands(['/a', '/b'], '/', true)).toEqual(["mv -- '/a' '/b' '/'"])
    expect(chmodCommands('4755', true, ['/a'])[0]).toMatch(/^set -- '\/a'\nchmod -R 04755 -- "\$@" \|\| exit 1\n/)
    expect(chmodCommands('755', false, ['/a'])[0]).toContain('find -H "$@" -maxdepth 0 ! -type l ! -perm 00755 ')
    expect(chownCommands('www-data', 'adm', false, ['/a'])).toEqual(["chown -- 'www-data:adm' '/a'"])
    expect(chownCommands(' --reference=/etc ', '', true, ['/a'])).toEqual(["chown -R -- '--reference=/etc' '/a'"])
  })

  it('duplicating refuses an existing copy and stops at the first failure', () => {
    expect(duplicateCommands(['/d/a', '/d/b'], '/d')).toEqual([
      `if [ -e '/d/a (copy)' ] || [ -L '/d/a (copy)' ]; then echo "A file with that name already exists" >&2; exit 1; fi\n` +
        `cp -a -- '/d/a' '/d/a (copy)' || exit 1\n` +
        `if [ -e '/d/b (copy)' ] || [ -L '/d/b (copy)' ]; then echo "A file with that name already exists" >&2; exit 1; fi\n` +
        `cp -a -- '/d/b' '/d/b (copy)' || exit 1`,
    ])
  })

  it.each(['', '75', '8755', '07555', '755 ', '-R', '755; reboot', null])('chmod refuses the mode %j', (mode) => {
    expect(() => chmodCommands(mode, false, ['/a'])).toThrow()
  })

  it('chown needs an owner', () => {
    expect(() => chownCommands('  ', 'g', false, ['/a'])).toThrow()
  })

  // 3,000 long names, quotes included, pass the kernel's limit for one
  // argument many times over.
  const many = Array.from({ length: 3000 }, (_, i) => `/srv/data/${"it's a rather long file name, number ".repeat(2)}${i}`)
  const flatten = (cmds, re) => cmds.flatMap((c) => [...c.matchAll(re)].map((m) => m[1].replace(/'\\''/g, "'")))

  it.each([
    ['delete', () => deleteCommands(many)],
    ['copy to', () => copyToCommands(many, '/dest', false)],
    ['paste', () => pasteCommands(many, '/dest', true)],
    ['chmod', () => chmodCommands('640', true, many)],
    ['chown', () => chownCommands('bob', 'bob', false, many)],
    ['duplicate', () => duplicateCommands(many, '/srv/data')],
  ])('%s is split below the limit, every path once and in order', (_, build) => {
    const cmds = build()
    expect(cmds.length).toBeGreaterThan(1)
    for (const c of cmds) expect(wireBytes(c)).toBeLessThanOrEqual(COMMAND_BYTES)
    const quoted = /'((?:[^']|'\\'')*)'/g
    const paths = flatten(cmds, quoted).filter((p) => p.startsWith('/srv/data/') && !p.endsWith(' (copy)'))
    expect(paths).toEqual(many)
  })
})

describe('archives', () => {
  it.each([
    ['/d/a.tar.gz', "mkdir -p -- '/x' && tar -xzf '/d/a.tar.gz' -C '/x'"],
    ['/d/a.tbz', "mkdir -p -- '/x' && tar -xjf '/d/a.tbz' -C '/x'"],
    ['/d/a.txz', "mkdir -p -- '/x' && tar -xJf '/d/a.txz' -C '/x'"],
    ['/d/a.tar.zst', "mkdir -p -- '/x' && tar --zstd -xf '/d/a.tar.zst' -C '/x'"],
    ['/d/a.tar', "mkdir -p -- '/x' && tar -xf '/d/a.tar' -C '/x'"],
    ['/d/[ab].zip', "mkdir -p -- '/x' && unzip -o -q /dev/fd/3 -d '/x' 3< '/d/[ab].zip'"],
    ['/d/a.7z', "mkdir -p -- '/x' && 7z x -y '-o/x' '/d/a.7z'"],
    ['/d/a.rar', "mkdir -p -- '/x' && unrar x -o+ '/d/a.rar' '/x/'"],
    [
      '/d/report.csv.gz',
      "mkdir -p -- '/x' && { gzip -dc -- '/d/report.csv.gz' > '/x/.report.csv.T.part' && mv -f -- '/x/.report.csv.T.part' '/x/report.csv' || { r=$?; rm -f -- '/x/.report.csv.T.part'; exit $r; }; }",
    ],
    ['/d/a.bz2', "mkdir -p -- '/x' && { bzip2 -dc -- '/d/a.bz2' > '/x/.a.T.part' && mv -f -- '/x/.a.T.part' '/x/a' || { r=$?; rm -f -- '/x/.a.T.part'; exit $r; }; }"],
    ['/d/notes.txt', 'echo "Unsupported archive format" >&2; exit 1'],
  ])('extract %s', (archive, cmd) => {
    expect(extractCommand(archive, '/x', 'T')).toBe(cmd)
  })

  it('compress refuses an existing archive and names it ./name', () => {
    expect(compressCommands('/srv', ['a', '-b'], '-x.zip', 'zip')).toEqual([
      `cd -- '/srv' || exit 1\nif [ -e './-x.zip' ] || [ -L './-x.zip' ]; then echo "A file with that name already exists" >&2; exit 1; fi\nzip -r -q './-x.zip' './a' './-b'`,
    ])
    expect(compressCommands('/srv', ['a'], 'a.tar.xz', 'tar.xz')[0]).toMatch(/\ntar -cJf '\.\/a\.tar\.xz' '\.\/a'$/)
    expect(compressCommands('/srv', ['a'], 'a.tar.gz', 'tar.gz')[0]).toMatch(/\ntar -czf /)
    expect(compressCommands('/srv', ['a'], 'a.tar', 'tar')[0]).toMatch(/\ntar -cf /)
  })

  it.each([
    ['a/b.zip', 'zip'],
    ['', 'zip'],
    ['a.rar', 'rar'],
  ])('compress refuses archive %j as %s', (archive, format) => {
    expect(() => compressCommands('/srv', ['a'], archive, format)).toThrow()
  })

  it('a long zip list adds group by group; a long tar list goes through a list file', () => {
    const names = Array.from({ length: 3000 }, (_, i) => 'a long name for a file in an archive ' + i)
    const zips = compressCommands('/srv', names, 'x.zip', 'zip')
    expect(zips.length).toBeGreaterThan(1)
    expect(zips[0]).toContain('[ -e ')
    for (const c of zips.slice(1)) expect(c).toMatch(/^cd -- '\/srv' && zip -r -q '\.\/x\.zip' /)
    for (const c of zips) expect(wireBytes(c)).toBeLessThanOrEqual(COMMAND_BYTES)
    expect(compressCommands('/srv', names, 'x.tar.gz', 'tar.gz')).toBeNull()
    expect(compressListText(['a', 'b\nc'])).toBe('./a\0./b\nc\0')
    expect(compressListCommand('/srv', '/h/l', 'x.tar.gz', 'tar.gz')).toBe(
      `cd -- '/srv' || exit 1\nif [ -e './x.tar.gz' ] || [ -L './x.tar.gz' ]; then echo "A file with that name already exists" >&2; exit 1; fi\n` +
        "tar --null --verbatim-files-from -T '/h/l' -czf './x.tar.gz'",
    )
  })
})
