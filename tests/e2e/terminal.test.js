// Local terminals through the real app: the tab, the widget, the pty behind it.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { By, Key } from 'selenium-webdriver'
import { startApp } from './harness.js'
import * as view from './terminalView.js'

let app
before(async () => { app = await startApp() })
after(async () => { await app?.stop() })

const TERMINAL_TABS = '[role="tablist"][aria-label="Terminals"] [role="tab"]'

const screenLines = () => view.screenLines(app.driver)
const waitForLine = (pred, what) => view.waitForLine(app.driver, pred, what)
const visiblePane = () => view.visiblePane(app.driver)
const typeIntoTerminal = (...keys) => view.typeIntoTerminal(app.driver, ...keys)

test('a local tab runs a shell: typed commands run and their output shows', async () => {
  await app.driver.findElement(By.css('button[aria-label^="New local terminal"]')).click()
  await app.driver.wait(async () => (await app.driver.findElements(By.css('.term-pane .xterm-rows'))).length > 0, 15000)
  const tabs = await app.driver.findElements(By.css(TERMINAL_TABS))
  assert.equal(tabs.length, 1)
  assert.equal((await tabs[0].getAttribute('textContent')).trim(), 'Shell 1')

  // the prompt shows once the shell is up
  await waitForLine((l) => l.trim() !== '', 'a prompt')
  await typeIntoTerminal('echo hello', Key.ENTER)
  await waitForLine((l) => l === 'hello', 'the line "hello"')
  await app.screenshot('local-terminal')
})

test('the end of the shell is announced and Enter starts a new one in the same view', async () => {
  await typeIntoTerminal('exit', Key.ENTER)
  await waitForLine((l) => l.includes('Session ended. Press Enter to start a new one.'), 'the end notice')
  const tab = await app.driver.findElement(By.css(`${TERMINAL_TABS}[aria-selected="true"]`))
  assert.equal(await tab.getAttribute('title'), 'Shell 1 (ended)')

  await typeIntoTerminal('echo ignored')
  await typeIntoTerminal(Key.ENTER)
  await typeIntoTerminal('echo again-$((20+22))', Key.ENTER)
  await waitForLine((l) => l === 'again-42', 'output of the restarted shell')
  const lines = await screenLines()
  assert.ok(!lines.some((l) => l.includes('ignored')), 'typing while ended sends nothing')
})

test('keys: Ctrl+W edits the command line, Ctrl+Shift+T and Ctrl+Tab drive the tabs', async () => {
  const appTabs = () => app.driver.findElements(By.css('.tabbar .tab'))
  const before = (await appTabs()).length
  await typeIntoTerminal('echo abc def')
  await typeIntoTerminal(Key.chord(Key.CONTROL, 'w'))
  await typeIntoTerminal(Key.ENTER)
  await waitForLine((l) => l === 'abc', 'the command with its last word deleted')
  assert.equal((await appTabs()).length, before, 'Ctrl+W inside the terminal closes no tab')

  await typeIntoTerminal(Key.chord(Key.CONTROL, Key.SHIFT, 't'))
  await app.driver.wait(async () => (await appTabs()).length === before + 1, 10000)
  // the new local tab's shell takes the keys
  await waitForLine((l) => l.trim() !== '', 'a prompt in the new tab')
  await typeIntoTerminal(Key.chord(Key.CONTROL, Key.TAB))
  const homeShown = () => app.driver.executeScript(
    `return [...document.querySelectorAll('.content > .pane')][0].style.display !== 'none'`)
  await app.driver.wait(homeShown, 10000)
})

test('a selection copied with Ctrl+Shift+C pastes back with Ctrl+Shift+V', async () => {
  // back to the first local tab
  await app.driver.findElement(By.css('.tab[title="Terminal on this computer"]')).click()
  await typeIntoTerminal('clear', Key.ENTER)
  await typeIntoTerminal('echo zebra-$((6*7))', Key.ENTER)
  await waitForLine((l) => l === 'zebra-42', 'the word to copy')
  const pane = await visiblePane()
  const at = await app.driver.executeScript(`
    const row = [...arguments[0].querySelectorAll('.xterm-rows > div')]
      .find((r) => r.textContent.trim() === 'zebra-42');
    const r = row.getBoundingClientRect();
    return { x: Math.round(r.left + 12), y: Math.round(r.top + r.height / 2) };`, pane)
  // xterm selects the word under a double click
  await app.driver.actions().move({ origin: 'viewport', x: at.x, y: at.y }).doubleClick().perform()
  await typeIntoTerminal(Key.chord(Key.CONTROL, Key.SHIFT, 'c'))
  await typeIntoTerminal('echo pasted-')
  await typeIntoTerminal(Key.chord(Key.CONTROL, Key.SHIFT, 'v'))
  await typeIntoTerminal(Key.ENTER)
  await waitForLine((l) => l === 'pasted-zebra-42', 'the pasted word')
})
