// The web process runs in WebKit's sandbox, and the page still works from inside it: it is served
// by our scheme and reaches the core through the bridge.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import { startApp, descendants } from './harness.js'

let app
before(async () => { app = await startApp() })
after(async () => { await app?.stop() })

const cmdline = (pid) => fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')
const ns = (pid, kind) => fs.readlinkSync(`/proc/${pid}/ns/${kind}`)
const parentOf = (pid) => Number(/^PPid:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1])

test('the web process is sandboxed and the page still reaches the core', async () => {
  assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: '0.1.0' })
  assert.equal(await app.driver.getCurrentUrl(), 'quorvane://localhost/index.html')
  assert.match(await app.driver.executeScript('return document.body.innerText'), /Servers/)

  const appPid = app.appPid()
  assert.ok(appPid, 'the app process is found')
  const web = descendants(appPid).filter((p) => {
    try { return /WebKitWebProcess$/.test(cmdline(p)[0]) } catch { return false }
  })
  assert.ok(web.length >= 1, 'a web process runs below the app')
  for (const pid of web) {
    // bubblewrap put it into namespaces of its own: the app's files and processes are not its view.
    assert.notEqual(ns(pid, 'mnt'), ns(appPid, 'mnt'), `web process ${pid} shares the app's mounts`)
    assert.notEqual(ns(pid, 'pid'), ns(appPid, 'pid'), `web process ${pid} shares the app's pid namespace`)
    let launcher = parentOf(pid)
    while (launcher !== appPid && !/bwrap$/.test(cmdline(launcher)[0])) launcher = parentOf(launcher)
    assert.notEqual(launcher, appPid, `web process ${pid} was started by bubblewrap`)
    // The engine settings reach the page through the sandbox, which could have cleared them.
    const environ = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')
    for (const setting of ['JSC_forceRAMSize=1073741824', 'JSC_useCodeCache=0'])
      assert.ok(environ.includes(setting), `web process ${pid} lacks ${setting}`)
  }
})
