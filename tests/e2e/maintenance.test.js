// The Package updates and Disk cleanup quick actions of the real app on a scratch server: the
// pending updates of a local repository listed and upgraded, then planted files cleaned. Swap
// cannot be switched on inside the test bed's containers, so it is left to the script tests.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { pageFinders } from './harness.js'
import { connectScratch, scratchApp, scratchSkip } from './scratchApp.js'
import { LOCAL_REPO } from '../../ui/admin/overview/updates/testRepo.js'

const ctx = scratchApp('maint-e2e', {
  prepare(server) {
    server.sh(LOCAL_REPO)
    server.sh('mkdir -p /var/crash && head -c 65536 /dev/urandom > /var/crash/core.1')
  },
})

test('updates upgraded and files cleaned from the Quick actions card', { skip: scratchSkip }, async () => {
  const { app, server } = ctx
  const d = app.driver
  const shot = (name) => app.screenshot('maintenance-' + name)
  const { find, findX, button } = pageFinders(d)
  const modalText = async () => (await find('.modal-body')).getText()
  const waitModal = (re, ms = 60000) => d.wait(async () => re.test(await modalText()), ms)

  try {
    await connectScratch(app, server)

    const rowButton = (id) => find(`.quick-actions [data-row="${id}"] button:not([disabled])`, 60000)
    await (await rowButton('updates')).click()
    await waitModal(/qv-kern/)
    assert.match(await (await find('.modal-header')).getText(), /2 pending[\s\S]*1 security/)
    await shot('updates-list')
    await (await button('Upgrade all', "//footer[contains(@class,'modal-footer')]")).click()
    await button('Back to list', "//footer[contains(@class,'modal-footer')]", 180000)
    await shot('updates-upgraded')
    assert.equal(server.sh("dpkg-query -W -f '${Version} ' qv-app qv-kern"), '2.0 2.0 ')
    await waitModal(/A reboot is required to finish installing updates/)
    await (await button('Back to list', "//footer[contains(@class,'modal-footer')]")).click()
    await waitModal(/Everything is up to date\./)
    await (await button('Close', "//footer[contains(@class,'modal-footer')]")).click()

    await (await rowButton('clean')).click()
    await waitModal(/Free on \/: /)
    await shot('cleanup-measured')
    await (await findX("//footer[contains(@class,'modal-footer')]//button[starts-with(normalize-space(),'Clean up')]")).click()
    await waitModal(/Freed on \/: -?\d+ MiB/, 120000)
    await shot('cleanup-done')
    assert.equal(server.sh('ls -A /var/crash'), '')
    await (await button('Close', "//footer[contains(@class,'modal-footer')]")).click()
  } catch (e) {
    await shot('failure')
    throw e
  }
})
