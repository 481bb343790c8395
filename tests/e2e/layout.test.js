// A new user's walk through the real app on a scratch server, at the window's default size and
// at its minimum: every page drawn (a screenshot of each, kept as artifacts), nothing reaching past
// the window, every dialog's footer in view, the Files actions on one row, and the app's own
// terminal session marked in Users → Sessions and asked about before it is ended.
import { spawn } from 'node:child_process'
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { By, Key, until } from 'selenium-webdriver'
import { pageFinders, waitFor } from './harness.js'
import { openModule } from './connect.js'
import { connectScratch, scratchApp, scratchSkip } from './scratchApp.js'
import { assertFootersInWindow, assertInWindow, assertNoMacKeys } from './layout.js'

const ctx = scratchApp('layout-e2e')

// Sidebar order, as a person meets them.
const PAGES = ['Overview', 'Terminal', 'Files', 'Docker', 'Web server', 'Databases', 'Cron jobs', 'Processes', 'Users', 'Firewall']
const slug = (label) => label.toLowerCase().replace(/\s+/g, '-')

test('every page and dialog fits the window at the default size and at 960 × 600', { skip: scratchSkip }, async () => {
  const { app, server } = ctx
  const d = app.driver
  const { find, button } = pageFinders(d)
  let size = 'default'
  const shot = (name) => app.screenshot(`layout-${size}-${name}`)
  const visible = async (css) => {
    for (const e of await d.findElements(By.css(css))) if (await e.isDisplayed()) return e
    return null
  }
  // The current page has drawn: its header shows and no spinner of it turns any more (the
  // Processes page refreshes on its own; its table is there once the first list came).
  const settled = async (label) => {
    await waitFor(async () => (await visible('.module-page .page-header, .module-page .terminal-page .xterm')) !== null, `${label} drawn`, 30000)
    await waitFor(async () => (await visible('.module-page .spinner')) === null, `${label} loaded`, 60000).catch(() => {})
  }
  const closeDialog = async () => {
    await d.actions().sendKeys(Key.ESCAPE).perform()
    await waitFor(async () => (await d.findElements(By.css('.modal'))).length === 0, 'the dialog closed', 10000)
  }
  const setSize = async (width, height) => {
    await d.manage().window().setRect({ x: 0, y: 0, width, height })
    await waitFor(async () => {
      const [w, h] = await d.executeScript('return [window.innerWidth, window.innerHeight]')
      return w === width && h === height
    }, `a ${width} × ${height} window`, 10000)
  }

  let other = null
  try {
    const start = await d.executeScript('return [window.innerWidth, window.innerHeight]')
    assert.deepEqual(start, [1360, 860], 'the window opens at its default size')
    // the check sees a box that reaches past the right edge
    await d.executeScript(`const e = document.createElement('div'); e.id = 'planted'
      e.style.cssText = 'position:fixed;top:10px;left:' + (innerWidth - 40) + 'px;width:80px;height:20px'
      document.body.append(e)`)
    await assert.rejects(assertInWindow(d, 'planted'), /div#planted/)
    await d.executeScript("document.getElementById('planted').remove()")

    await connectScratch(app, server)

    for (const [label, width, height] of [['default', 1360, 860], ['960x600', 960, 600]]) {
      size = label
      await setSize(width, height)
      for (const page of PAGES) {
        await openModule(app, page)
        await settled(page)
        await shot(slug(page))
        await assertInWindow(d, `${page} at ${label}`)
        await assertNoMacKeys(d, page)
      }
    }

    // at 960 × 600 (size is still the minimum)
    // Files: the action bar keeps one row; what does not fit is in its More menu, Delete last
    await openModule(app, 'Files')
    await settled('Files')
    const row = await d.executeScript(`
      const bar = document.querySelector('.module-page:not([style*="none"]) .toolbar.actions')
      const shown = [...bar.querySelectorAll('button')].filter((b) => b.offsetParent !== null)
      return { tops: [...new Set(shown.map((b) => Math.round(b.getBoundingClientRect().top)))].length,
               more: !!shown.find((b) => b.classList.contains('more')) }`)
    assert.equal(row.tops, 1, 'the Files actions stay on one row')
    if (row.more) {
      await (await find('.toolbar.actions .more')).click()
      const items = await d.wait(until.elementsLocated(By.css('.ctx-menu button')), 10000)
      assert.equal((await items.at(-1).getAttribute('textContent')).trim(), 'Delete')
      await shot('files-more-menu')
      await d.actions().sendKeys(Key.ESCAPE).perform()
    }
    // dialogs at the minimum size: [page, the control that opens one, its screenshot's name]
    const dialogs = [
      ['Files', By.xpath("//button[normalize-space()='New folder']"), 'new-folder'],
      ['Cron jobs', By.css('button.add-job'), 'cron-job'],
      ['Processes', By.css('button[aria-label="Send signal…"]'), 'send-signal'],
      ['Users', By.css('button.create-user'), 'create-user'],
    ]
    for (const [page, opener, name] of dialogs) {
      await openModule(app, page)
      // A page still loading its list holds the control disabled, and a click on it does nothing.
      // A list that refreshes on its own may redraw the control between finding and clicking it,
      // or between the press and the release, and then no click happens: without a dialog a few
      // seconds after a click, the control is clicked again.
      let clicked = 0
      await d.wait(async () => {
        if ((await d.findElements(By.css('.modal'))).length > 0) return true
        if (Date.now() - clicked < 5000) return false
        for (const e of await d.findElements(opener)) {
          try {
            if ((await e.isDisplayed()) && (await e.isEnabled())) {
              await e.click()
              clicked = Date.now()
              return false
            }
          } catch (err) {
            if (err.name !== 'StaleElementReferenceError') throw err
          }
        }
        return false
      }, 40000, `${page}: the control that opens ${name}, and its dialog`)
      await shot('dialog-' + name)
      await assertFootersInWindow(d, name)
      await closeDialog()
    }

    // Users → Sessions beside another root login from this machine's address: only the Terminal
    // page's shell is this connection's, and says so
    other = spawn('ssh', ['-tt', '-i', server.key, '-o', `UserKnownHostsFile=${server.knownHosts}`, '-o', 'StrictHostKeyChecking=yes',
      '-o', 'BatchMode=yes', '-p', String(server.port), `root@${server.host}`], { stdio: ['pipe', 'ignore', 'ignore'] })
    const ttys = () => server.sh('who').split('\n').map((l) => l.split(/\s+/)[1]).filter(Boolean)
    await waitFor(async () => ttys().length === 2, 'the app\'s terminal and the other login on the server', 20000)
    await (await button('Sessions', "//nav[contains(@class,'subtabs')]")).click()
    await waitFor(async () => (await d.findElements(By.css('tr[data-tty]'))).length === 2, 'both sessions listed', 20000)
    const marked = await d.findElements(By.css('tr:has(.this-connection)'))
    assert.equal(marked.length, 1, 'only the app\'s own terminal is marked')
    const own = marked[0]
    const tty = await own.getAttribute('data-tty')
    assert.match(tty, /^pts\/\d+$/)
    const onServer = () => ttys().includes(tty)
    await shot('users-sessions')

    // ending it asks first and says what it does; Cancel keeps it
    await (await own.findElement(By.xpath(".//button[normalize-space()='End session']"))).click()
    const dialog = await find('.modal')
    assert.equal(await dialog.getAttribute('aria-label'), `End this app's own session on ${tty}?`)
    assert.match(await dialog.getAttribute('textContent'), /it is a terminal open in this app.*Ending it closes that terminal/s)
    await shot('dialog-end-own-session')
    await assertFootersInWindow(d, 'End own session')
    await (await button('Cancel', "//footer[contains(@class,'modal-footer')]")).click()
    await waitFor(async () => (await d.findElements(By.css('.modal'))).length === 0, 'the dialog closed', 10000)
    assert.ok(onServer(), `${tty} is still logged in after Cancel`)

    // confirmed: that terminal ends, the app's connection stays
    await (await (await find('tr:has(.this-connection)')).findElement(By.xpath(".//button[normalize-space()='End session']"))).click()
    await (await button('End my session', "//footer[contains(@class,'modal-footer')]")).click()
    await waitFor(async () => !onServer(), `${tty} ended on the server`, 20000)
    await waitFor(async () => (await d.findElements(By.css(`tr[data-tty="${tty}"]`))).length === 0, 'the list without it', 20000)
    assert.equal(other.exitCode, null, 'the other login goes on')
    assert.equal((await d.findElements(By.css('.conn'))).length, 0, 'the app stays connected')
    assert.equal(server.ssh('true').code, 0, 'a fresh login works')
    await shot('users-session-ended')

    // the server form, from the server list
    await (await find('button[aria-label="Servers"]')).click()
    await (await button('Add server')).click()
    await find('.modal')
    await shot('dialog-add-server')
    await assertFootersInWindow(d, 'Add server')
    await closeDialog()
  } catch (err) {
    await shot('failed')
    throw err
  } finally {
    other?.kill()
  }
})
