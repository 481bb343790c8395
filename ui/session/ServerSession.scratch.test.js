// The session's helpers on a real server, through the core: plain and sudo commands, jobs with
// streamed output and cancel, private temp files; as root and as a sudo account.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { scratchAvailable, startServer } from '../../tests/admin/scratch.js'

describe.skipIf(!scratchAvailable())('ServerSession on a scratch server', () => {
  let server, root, admin
  beforeAll(async () => {
    server = await startServer('session')
    root = await server.session('root')
    admin = await server.session('qvadmin')
  })
  afterAll(async () => {
    await server?.stop()
  })

  it('knows who it is and which system it runs on', () => {
    expect(root.isRoot).toBe(true)
    expect(root.info.home).toBe('/root')
    expect(admin.isRoot).toBe(false)
    expect(admin.info.home).toBe('/home/qvadmin')
    expect(root.pkg).toBe('apt')
  })

  it('runs sudo with the stored password, never on the command line', async () => {
    expect(await admin.run('id -un')).toBe('qvadmin\n')
    expect(await admin.sudo('id -un')).toBe('root\n')
    await expect(admin.run('exit 3')).rejects.toMatchObject({ out: { code: 3 } })
  })

  it('streams a job and cancels one', async () => {
    const done = await admin.job('count', 'for i in 1 2 3; do echo $i; done; id -un', { sudo: true })
    expect(done.status).toBe('success')
    expect(done.output).toBe('1\n2\n3\nroot\n')
    const slow = admin.job('sleep', 'echo started; sleep 60')
    await new Promise((r) => setTimeout(r, 500))
    admin.cancelJob(admin.jobs[0].id)
    const rec = await slow
    expect(rec.status).toBe('cancelled')
    expect(await server.alive(admin)).toBe(true)
  })

  it('hands scripts private temp files and removes them', async () => {
    let seen
    await admin.withTempFiles(['secret text\n'], async ([p]) => {
      seen = p
      expect(await admin.run(`stat -c %a:%U ${p}; cat ${p}`)).toBe('600:qvadmin\nsecret text\n')
    })
    // removal is not awaited by withTempFiles; give it a moment
    await new Promise((r) => setTimeout(r, 500))
    expect(server.ssh(`test -e ${seen}`).code).toBe(1)
  })
})
