// The questions before changes that cut the way in, in the real app on a scratch server: deleting
// the RELATED,ESTABLISHED accept of a stateful iptables set, and SIGINT to PID 1 (a reboot for
// systemd). Backing out changes nothing; the guarded delete keeps the connection and new logins.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { By } from 'selenium-webdriver'
import { pageFinders } from './harness.js'
import { openModule } from './connect.js'
import { connectScratch, scratchApp, scratchSkip } from './scratchApp.js'

const STATEFUL = [
  'DEBIAN_FRONTEND=noninteractive apt-get install -y iptables >/dev/null 2>&1',
  'iptables -A INPUT -i lo -j ACCEPT',
  'iptables -A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT',
  'iptables -A INPUT -p tcp --dport 22 -m conntrack --ctstate NEW -j ACCEPT',
  'iptables -P INPUT DROP',
].join(' && ')

const ctx = scratchApp('lockout-e2e', { prepare: (server) => server.sh(STATEFUL) })

test('lock-out questions: the ESTABLISHED rule and SIGINT to PID 1', { skip: scratchSkip }, async () => {
  const { app, server } = ctx
  const d = app.driver
  const shot = (name) => app.screenshot('lockout-' + name)
  const { find, findX } = pageFinders(d)
  // the question's text once it shows (hidden text reads as empty while the dialog fades in)
  const dialog = async (title) => {
    const modal = `//div[contains(@class,'modal')][.//div[contains(@class,'modal-title')][normalize-space()='${title}']]`
    const message = await findX(`${modal}//div[contains(@class,'dialog-message')]`, 20000)
    return d.wait(async () => (await message.getText()) || null, 10000)
  }
  const footer = async (text) => (await findX(`//*[contains(@class,'modal-footer')]//button[normalize-space()='${text}']`)).click()
  const gone = (title) =>
    d.wait(async () => (await d.findElements(By.xpath(`//div[contains(@class,'modal-title')][normalize-space()='${title}']`))).length === 0, 10000)
  const boot = server.sh('ps -o lstart= -p 1')

  try {
    await connectScratch(app, server)
    await openModule(app, 'Firewall')
    const established = "//tr[td[contains(normalize-space(),'RELATED,ESTABLISHED')]]"
    await findX(established, 30000)
    await (await findX(established)).findElement(By.css('button[aria-label="Delete"]')).click()
    assert.match(await dialog('SSH is not allowed'), /Without this rule nothing in INPUT lets this connection through/)
    await shot('established-delete')
    const before = server.sh('iptables -S INPUT')
    await footer('Cancel')
    await gone('SSH is not allowed')
    assert.equal(server.sh('iptables -S INPUT'), before)

    // the guarded delete: the SSH rule first, then the delete; the tab and new logins keep working
    await (await findX(established)).findElement(By.css('button[aria-label="Delete"]')).click()
    await dialog('SSH is not allowed')
    await footer('Allow 22/tcp and delete')
    await d.wait(async () => (await d.findElements(By.xpath(established))).length === 0, 30000)
    const input = server.sh('iptables -S INPUT')
    assert.doesNotMatch(input, /RELATED,ESTABLISHED/)
    assert.match(input, /--dport 22 -m comment --comment "SSH \(added by Quorvane\)" -j ACCEPT/)
    assert.equal(server.ssh('true').code, 0)
    await shot('established-guarded')

    await openModule(app, 'Processes')
    const init = "//table[contains(@class,'procs')]//tr[td[1][normalize-space()='1']]"
    await findX(init, 30000)
    // The list is sorted by CPU and refreshed every few seconds; a row can move under the pointer
    // between aiming and clicking. With the refresh off and its last load done, PID 1 stays put.
    await (await findX("//label[normalize-space()='Auto refresh']/input")).click()
    await d.wait(async () => {
      for (const e of await d.findElements(By.css('button.refresh svg.spinning'))) if (await e.isDisplayed()) return false
      return true
    }, 20000)
    await (await findX(init)).findElement(By.css('button[title="Send signal…"]')).click()
    await (await find('.modal select option[value="INT"]')).click()
    await footer('Send')
    assert.match(await dialog('Send SIGINT to PID 1?'), /systemd takes SIGINT as Ctrl\+Alt\+Del: the server reboots\./)
    await shot('pid1-sigint')
    await footer('Cancel')
    await gone('Send SIGINT to PID 1?')
    // no reboot: PID 1 started when it did, and the tab still runs commands
    assert.equal(server.sh('ps -o lstart= -p 1'), boot)
    await findX(init, 20000)
  } catch (err) {
    await shot('failed')
    throw err
  }
})
