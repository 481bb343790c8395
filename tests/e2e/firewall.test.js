// The Firewall page of the real app on a scratch server with ufw installed: add "+ HTTP",
// enable ufw (the page adds the SSH rule first), see and delete the rule; then iptables: add a
// rule and save the rules (without a restore at boot, which would need ufw removed). The connection must survive all of it.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { By } from 'selenium-webdriver'
import { pageFinders } from './harness.js'
import { openModule } from './connect.js'
import { connectScratch, scratchApp, scratchSkip } from './scratchApp.js'

const ctx = scratchApp('firewall-e2e', { prepare: (server) => server.sh('DEBIAN_FRONTEND=noninteractive apt-get install -y ufw >/dev/null 2>&1') })

test('ufw and iptables on the Firewall page', { skip: scratchSkip }, async () => {
  const { app, server } = ctx
  const d = app.driver
  const shot = (name) => app.screenshot('firewall-' + name)
  const { find, findX, button, type } = pageFinders(d)
  const field = (label) => findX(`//div[contains(@class,'field')][label[normalize-space()='${label}']]//input`)
  const confirmDialog = async (title) => {
    await findX(`//div[contains(@class,'modal-title')][normalize-space()='${title}']`)
    await (await find('.modal-footer button:last-child')).click()
  }
  const pageText = async () => (await find('.firewall .page-body')).getText()
  const waitText = (re, ms = 30000) => d.wait(async () => re.test(await pageText()), ms)

  try {
    await connectScratch(app, server)
    await openModule(app, 'Firewall')
    // ufw and iptables are both there: a choice, ufw first
    await findX("//div[contains(@class,'subtabs')]//button[normalize-space()='iptables']", 30000)
    await (await button('ufw', "//div[contains(@class,'subtabs')]")).click()
    await waitText(/UFW is inactive/)
    await shot('ufw-inactive')

    await (await button('+ HTTP')).click()
    assert.equal(await (await field('Port')).getAttribute('value'), '80')
    await confirmDialog('Add rule')
    await waitText(/ufw allow 80\/tcp comment 'HTTP'/)

    await (await button('Enable')).click()
    await confirmDialog('SSH is not allowed')
    await waitText(/UFW is active/)
    await waitText(/80\/tcp/)
    const status = server.sh('ufw status')
    assert.match(status, /^80\/tcp +ALLOW +Anywhere +# HTTP/m)
    assert.match(status, /^22\/tcp +ALLOW +Anywhere +# SSH \(added by Quorvane\)/m)
    await shot('ufw-active')

    const httpRow = await findX("//tr[td[normalize-space()='80/tcp']]")
    await httpRow.findElement(By.css('button[aria-label="Delete"]')).click()
    await confirmDialog('Delete rule?')
    await d.wait(async () => (await d.findElements(By.xpath("//tr[td[normalize-space()='80/tcp']]"))).length === 0, 30000)
    assert.doesNotMatch(server.sh('ufw status'), /^80\/tcp +ALLOW/m)
    await shot('ufw-deleted')

    await (await button('iptables', "//div[contains(@class,'subtabs')]")).click()
    await waitText(/Changes to iptables apply immediately/)
    await (await button('Add rule')).click()
    await type(await field('Destination port'), '8080')
    await type(await field('Comment'), 'e2e web')
    await shot('iptables-add-form')
    await confirmDialog('Add rule')
    await waitText(/--dport 8080/)
    // iptables-persistent would take ufw away: saved without a restore at boot, and said so
    await (await button('Save rules')).click()
    await findX("//div[contains(@class,'modal-title')][normalize-space()='Restore the rules at boot?']")
    await (await findX("//*[contains(@class,'modal-footer')]//button[normalize-space()='Cancel']")).click()
    await confirmDialog('Save without a restore at boot?')
    await findX("//*[contains(@class,'toast')][contains(normalize-space(),'nothing restores them at boot')]")
    assert.match(server.sh('cat /etc/iptables/rules.v4'), /--dport 8080 -m comment --comment "e2e web" -j ACCEPT/)
    await shot('iptables-saved')

    // the tab still runs commands, and a fresh login still gets in
    assert.equal(server.ssh('true').code, 0)
    // Refresh is disabled while the save's reload runs, and hidden pages may hold one too.
    const refresh = await d.wait(async () => {
      for (const b of await d.findElements(By.xpath("//button[normalize-space()='Refresh']")))
        if ((await b.isDisplayed()) && (await b.isEnabled())) return b
      return null
    }, 20000)
    await refresh.click()
    await waitText(/--dport 8080/)
  } catch (err) {
    await shot('failed')
    throw err
  }
})
