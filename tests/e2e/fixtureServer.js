// Helpers for tests and benchmarks that drive a server tab of the real app on the sshd fixture.
import fs from 'node:fs'
import path from 'node:path'
import { By } from 'selenium-webdriver'
import { addServer } from './connect.js'

export { waitFor } from './harness.js'

// Adds a password login for the fixture's user and opens its tab, trusting the host key.
export async function openServer(app, name, user) {
  const d = app.driver
  await d.findElement(By.css('button.home[aria-label="Servers"]')).click()
  await addServer(app, { name, host: '127.0.0.1', port: process.env.QV_SSHD_PORT, user, password: process.env.QV_TEST_PASSWORD })
  const prompts = await d.wait(async () => {
    const p = await d.findElements(By.css('.dialog-message'))
    const v = await d.findElements(By.css('.vitals'))
    return p.length || v.length ? p : null
  }, 30000)
  if (prompts.length) await d.findElement(By.css('.modal-footer button.btn-primary')).click()
}

// Test-only: a script for executeScript that finds the ServerSession of the tab named `name`
// through Vue's own record on the mount point and hands it to `body` as `session`.
export function withSession(name, body) {
  return `
    const stack = [document.querySelector('#app')._vnode];
    const seen = new Set();
    let session = null;
    while (stack.length && !session) {
      const v = stack.pop();
      if (!v || typeof v !== 'object' || seen.has(v)) continue;
      seen.add(v);
      if (v.component) {
        const s = v.component.props && v.component.props.session;
        if (s && s.kind === 'server' && s.profile.name === ${JSON.stringify(name)}) session = s;
        else stack.push(v.component.subTree);
      }
      if (Array.isArray(v.children)) stack.push(...v.children);
    }
    ${body}`
}

// Opens a server tab like openServer and answers the new server's id.
export async function connectFixture(app, name) {
  await openServer(app, name, process.env.QV_TEST_USER_PW)
  const file = path.join(app.home, '.local', 'share', 'com.brendle.quorvane', 'servers.json')
  return JSON.parse(fs.readFileSync(file, 'utf8')).find((s) => s.name === name).id
}
