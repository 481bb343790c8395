// The Cron page of the real app on a scratch server: add a job from a preset and see its
// description and next runs, toggle it, run it now, and open the System cron tab.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { By, until } from 'selenium-webdriver'
import { pageFinders } from './harness.js'
import { openModule } from './connect.js'
import { connectScratch, scratchApp, scratchSkip } from './scratchApp.js'

const ctx = scratchApp('cron-e2e')

test('add a job from a preset, toggle it, run it now, open System cron', { skip: scratchSkip }, async () => {
  const { app, server } = ctx
  const d = app.driver
  const shot = (name) => app.screenshot('cron-' + name)
  const { find, type } = pageFinders(d)
  const textOf = async (css) => (await (await find(css)).getAttribute('textContent')).trim()
  const crontab = () => server.ssh('crontab -l').stdout

  try {
    await connectScratch(app, server)
    await openModule(app, 'Cron jobs')
    await d.wait(async () => (await textOf('.no-jobs')).includes('No cron jobs for root'), 30000)
    await shot('empty')

    // a job from a preset: its description and three next runs in the server's zone
    await (await find('.toolbar .add-job')).click()
    await (await find('.presets')).findElement(By.xpath(".//option[normalize-space()='Daily at 03:00']")).click()
    await d.wait(async () => (await textOf('.schedule-text')).startsWith('Daily at 03:00. Next runs: '), 10000)
    assert.match(await textOf('.schedule-text'), /^Daily at 03:00\. Next runs: .*03:00, .*03:00, .*03:00 \(UTC\)$/)
    await type('.command-input', 'echo ran > /root/e2e-ran.txt')
    await shot('editor')
    await d.findElement(By.css('.modal-footer button.save')).click()
    await find('.jobs-table tbody tr')
    assert.equal(crontab(), '0 3 * * * echo ran > /root/e2e-ran.txt\n')

    // toggled off: written commented out, the row dimmed
    await (await find('.jobs-table .toggle')).click()
    await d.wait(async () => crontab() === '# 0 3 * * * echo ran > /root/e2e-ran.txt\n', 20000)
    await d.wait(async () => (await d.findElements(By.css('.jobs-table tr.disabled'))).length === 1, 10000)
    await shot('disabled')

    // run now, as the login user in its home
    await (await find('.jobs-table .run-now')).click()
    await (await find('.modal-footer button.btn-primary')).click()
    await d.wait(async () => server.ssh('cat /root/e2e-ran.txt').stdout === 'ran\n', 30000)
    await shot('ran')
    // the task log opened with the job: close it
    await (await d.wait(until.elementLocated(By.xpath("//footer[contains(@class,'modal-footer')]//button[normalize-space()='Close']")), 10000)).click()
    await d.wait(async () => (await d.findElements(By.css('.modal'))).length === 0, 10000)

    await d.findElement(By.xpath("//nav[contains(@class,'cron-tabs')]//button[normalize-space()='System cron']")).click()
    await d.wait(until.elementLocated(By.xpath("//div[contains(@class,'card-header')][.//span[normalize-space()='/etc/cron.daily']]")), 20000)
    await shot('system')
  } catch (err) {
    await shot('failed')
    throw err
  }
})
