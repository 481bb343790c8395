// Adds a server through the form, trusts its host key and opens its tab, as a user does.
import { execFileSync } from 'node:child_process'
import { By, until } from 'selenium-webdriver'

export { waitFor } from './harness.js'

// Fills the Add server form and saves it (`password`, or `keyPath` for a key login), then opens
// the new row's tab. The host-key prompt, if any, is left to the caller.
export async function addServer(app, { name, host, port, user, password, keyPath }) {
  const d = app.driver
  const find = (by, ms = 10000) => d.wait(until.elementLocated(by), ms)
  await find(By.xpath("//button[normalize-space()='Add server']"), 30000).click()
  const type = async (id, text) => {
    const el = await find(By.id(id))
    await el.clear()
    await el.sendKeys(String(text))
  }
  await type('sf-name', name)
  await type('sf-host', host)
  await type('sf-port', port)
  await type('sf-user', user)
  if (keyPath) {
    await find(By.xpath("//button[@role='radio'][normalize-space()='Private key']")).click()
    await type('sf-key', keyPath)
  } else {
    await type('sf-password', password)
  }
  await find(By.css('button.save')).click()
  const row = await d.wait(until.elementLocated(By.xpath(`//div[contains(@class,'srow')][.//div[normalize-space()='${name}']]`)), 10000)
  await d.executeScript('arguments[0].dispatchEvent(new MouseEvent("dblclick", { bubbles: true }))', row)
}

// `auth` is {password} or {keyPath}; `hostKeys` is a file that ssh-keygen -lf reads (the
// prompt's fingerprint must be one of its keys).
export async function connectServer(app, { hostKeys, ...server }) {
  const d = app.driver
  await addServer(app, server)
  const known = new Set(execFileSync('ssh-keygen', ['-lf', hostKeys], { encoding: 'utf8' })
    .split('\n').map((l) => l.split(' ')[1]).filter(Boolean))
  const prompt = await d.wait(until.elementLocated(By.css('.dialog-message')), 20000)
  await d.wait(async () => {
    const text = await prompt.getText()
    return [...known].some((fp) => text.includes(fp))
  }, 10000, 'the prompt names a host key of the server')
  // A new server's prompt: a changed key's prompt offers another button and must fail here.
  await d.wait(until.elementLocated(By.xpath(
    "//footer[contains(@class,'modal-footer')]//button[normalize-space()='Trust & connect']")), 10000).click()
  const os = await d.wait(until.elementLocated(By.css('.os')), 30000)
  await d.wait(async () => (await os.getAttribute('textContent')).trim() !== '', 15000)
}

// Opens a page of the current server tab from the sidebar.
export async function openModule(app, label) {
  await app.driver.findElement(By.xpath(`//nav[contains(@class,'modules')]//button[normalize-space()='${label}']`)).click()
}
