// Nothing is lost on the paced path from server to screen: a terminal shows the last line of a
// long output, and a streamed command's bytes reach the page exactly.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { By, Key } from 'selenium-webdriver'
import { startApp } from './harness.js'
import { screenLines, waitForLine, typeIntoTerminal, lastLines, setPrompt } from './terminalView.js'
import { connectFixture } from './fixtureServer.js'

const sshd = process.env.QV_SSHD_PORT
const PROMPT = 'qv-flow$'

let app
before(async () => { app = await startApp() })
after(async () => { await app?.stop() })

test('seq 1 3000000 in a terminal arrives whole: its last line shows', async () => {
  await app.driver.findElement(By.css('button[aria-label^="New local terminal"]')).click()
  await waitForLine(app.driver, (l) => l.trim() !== '', 'a prompt')
  await setPrompt(app.driver, PROMPT)
  await typeIntoTerminal(app.driver, 'clear; seq 1 3000000', Key.ENTER)
  let last = []
  // The prompt comes back under the last number once seq has ended.
  await app.driver.wait(async () => {
    last = lastLines(await screenLines(app.driver))
    return last[0] === '3000000' && last[1] === PROMPT
  }, 180000).catch(() => assert.fail(`no prompt under 3000000; the terminal ends with:\n${last.join('\n')}`))
})

test('a streamed seq 1 3000000 reaches the page byte for byte', { skip: !sshd && 'needs the sshd fixture' }, async () => {
  const serverId = await connectFixture(app, 'flow')
  const conn = await app.invoke('ssh_connect', { connId: 'flow-stream', serverId })
  assert.ok(conn.ok, String(conn.value))
  await app.driver.manage().setTimeouts({ script: 120000 })
  // The page side of a streamed command: every chunk is kept and acknowledged once taken.
  const got = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const parts = [];
    let n = 0;
    const id = window.__QV__.channel((b) => { parts.push(b); n += b.length; window.__QV__.ack(id, b.length); });
    window.__QV__.invoke('ssh_exec_stream', { connId: 'flow-stream', jobId: 'flow-seq', cmd: 'seq 1 3000000', onData: { __qvChannel: id } })
      .then(async (code) => {
        const all = new Uint8Array(n);
        let at = 0;
        for (const p of parts) { all.set(p, at); at += p.length; }
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', all));
        done({ code, n, sha: [...digest].map((x) => x.toString(16).padStart(2, '0')).join('') });
      }, (e) => done({ error: String(e) }));`)
  assert.equal(got.error, undefined)
  const server = await app.invoke('ssh_exec', { connId: 'flow-stream', cmd: 'seq 1 3000000 | wc -c; seq 1 3000000 | sha256sum' })
  assert.ok(server.ok, String(server.value))
  const [size, sum] = server.value.stdout.trim().split('\n')
  assert.equal(got.code, 0)
  assert.equal(got.n, Number(size))
  assert.equal(got.sha, sum.split(' ')[0])
})
