// The cron page's scripts on a real Debian 12 server through the core: crontabs of the login
// user and, through sudo, of another account; saves that refuse to overwrite a change made on
// the server meanwhile; crontab's own refusal of a bad line; Run now as the account in its home;
// the service, the log and the system files; and a job that really fires.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { scratchAvailable, startServer } from '../../../tests/admin/scratch.js'
import {
  crontabUser, listSystemFiles, probe, readCrontab, readLog, readSystemFile, removeCrontab, runNow, startService, writeCrontab,
} from './actions.js'
import { cronRunCommand, parseCrontab, serializeCrontab } from './crontab.js'
import { CHANGED_ON_SERVER, runNowTitle } from './scripts.js'

const wait = (ms) => new Promise((r) => setTimeout(r, ms))

describe.skipIf(!scratchAvailable())('Cron page scripts on a scratch server', () => {
  let server, admin, firedSince
  const listed = (who) => server.ssh(`crontab -u ${who} -l`)

  beforeAll(async () => {
    server = await startServer('cron')
    admin = await server.session('qvadmin')
    server.sh('useradd -m -s /bin/bash alice && systemctl is-active cron')
  })
  afterAll(() => server?.stop())

  it('probes: crontab found, the zone, the service and the accounts with the login user first', async () => {
    const p = await probe(admin)
    expect(p).toMatchObject({ missing: false, offset: 0, label: 'UTC', active: 'active', service: 'cron' })
    expect(p.users[0]).toBe('qvadmin')
    expect(p.users).toEqual(expect.arrayContaining(['root', 'alice']))
    expect(crontabUser(admin, 'qvadmin')).toBeNull()
  })

  it("reads an account without a crontab as empty, then writes the login user's jobs and keeps every line", async () => {
    expect(await readCrontab(admin, null)).toBe('')
    const entries = parseCrontab('')
    entries.push({ kind: 'job', schedule: '* * * * *', command: 'echo fired >> "$HOME/fired.txt"', enabled: true, label: 'Tick' })
    let text = await writeCrontab(admin, null, serializeCrontab(entries), '')
    firedSince = Date.now()
    expect(listed('qvadmin').stdout).toBe('# Tick\n* * * * * echo fired >> "$HOME/fired.txt"\n')

    // a variable above the job, then a raw edit that adds a comment and a disabled job
    entries.unshift({ kind: 'env', name: 'MAILTO', value: '""' })
    text = await writeCrontab(admin, null, serializeCrontab(entries), text)
    const raw = text + '# weekly report\n#0 6 * * 1 /usr/bin/true\n'
    text = await writeCrontab(admin, null, raw, text)
    expect(listed('qvadmin').stdout).toBe(raw)
    expect(await readCrontab(admin, null)).toBe(raw)

    // crontab refuses a bad line with its own message and keeps the old crontab
    await expect(writeCrontab(admin, null, raw + '99 * * * * /bin/bad\n', text)).rejects.toThrow(/bad minute/)
    expect(listed('qvadmin').stdout).toBe(raw)
  })

  it('writes a job named like a schedule so that it reads back as one named job', async () => {
    const before = await readCrontab(admin, 'alice')
    const label = '5 4 * * * every day at 04:05'
    const entries = parseCrontab(before)
    entries.push({ kind: 'job', schedule: '15 2 * * *', command: '/usr/bin/true', enabled: true, label })
    const text = await writeCrontab(admin, 'alice', serializeCrontab(entries), before)
    expect(listed('alice').stdout).toBe('# name: 5 4 * * * every day at 04:05\n15 2 * * * /usr/bin/true\n')
    const back = parseCrontab(await readCrontab(admin, 'alice'))
    expect(back.filter((e) => e.kind === 'job')).toEqual([expect.objectContaining({ label, enabled: true, schedule: '15 2 * * *' })])
    expect(before).toBe('')
    await removeCrontab(admin, 'alice', text)
    expect(await readCrontab(admin, 'alice')).toBe('')
  })

  it('edits another account through sudo, runs its job as that account in its home, and refuses a stale save', async () => {
    const before = await readCrontab(admin, 'alice')
    expect(before).toBe('')
    const job = 'pwd > ran.txt; id -un >> ran.txt; echo "100\\%" >> ran.txt % ignored input'
    const text = await writeCrontab(admin, 'alice', `30 4 * * * ${job}\n`, before)
    expect(listed('alice').stdout).toBe(`30 4 * * * ${job}\n`)
    expect(server.sh('stat -c %U /var/spool/cron/crontabs/alice').trim()).toBe('alice')

    const run = cronRunCommand(job)
    const rec = await runNow(admin, 'alice', runNowTitle('', run), run)
    expect(rec.status).toBe('success')
    expect(rec.title).toBe('Cron: pwd > ran.txt; id -un >> ran.txt; echo "')
    expect(server.sh('cat /home/alice/ran.txt')).toBe('/home/alice\nalice\n100%\n')

    // a change made on the server after the page read the crontab is kept; the save is refused
    server.ssh("crontab -u alice -", { input: `30 4 * * * ${job}\n0 1 * * * /usr/bin/added-meanwhile\n` })
    await expect(writeCrontab(admin, 'alice', `0 2 * * * /usr/bin/mine\n`, text)).rejects.toThrow(CHANGED_ON_SERVER)
    await expect(removeCrontab(admin, 'alice', text)).rejects.toThrow(CHANGED_ON_SERVER)
    const now = await readCrontab(admin, 'alice')
    expect(now).toContain('/usr/bin/added-meanwhile')

    // after a reload the save goes through, and the removal too
    await writeCrontab(admin, 'alice', now + '0 2 * * * /usr/bin/mine\n', now)
    expect(listed('alice').stdout).toContain('/usr/bin/mine')
    await removeCrontab(admin, 'alice', await readCrontab(admin, 'alice'))
    expect(listed('alice').stderr).toMatch(/no crontab for alice/)
  })

  it('runs a job of the login user in its home', async () => {
    const rec = await runNow(admin, null, runNowTitle('Where', 'pwd'), 'pwd')
    expect(rec).toMatchObject({ status: 'success', title: 'Cron: Where' })
    expect(rec.output.trim()).toBe('/home/qvadmin')
  })

  it('starts a stopped service, lists the system files and reads them and the log', async () => {
    server.sh('systemctl stop cron')
    expect((await probe(admin)).active).toBe('inactive')
    await startService(admin, 'cron')
    expect((await probe(admin)).active).toBe('active')

    const files = await listSystemFiles(admin)
    expect(files.map((f) => f.path)).toEqual(expect.arrayContaining(['/etc/crontab', '/etc/cron.daily/dpkg']))
    expect(await readSystemFile(admin, '/etc/crontab')).toContain('run-parts')
    expect(await readLog(admin, 'cron')).toMatch(/cron/i)
    expect(await server.alive(admin)).toBe(true)
  })

  it('fires the every-minute job within two minutes', async () => {
    const deadline = firedSince + 130000
    let out = ''
    while (Date.now() < deadline) {
      out = server.ssh('cat /home/qvadmin/fired.txt').stdout
      if (out.includes('fired')) break
      await wait(3000)
    }
    expect(out).toContain('fired')
    await removeCrontab(admin, null, await readCrontab(admin, null))
    expect(listed('qvadmin').stderr).toMatch(/no crontab for qvadmin/)
  })
})
