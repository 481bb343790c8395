// Reading and typing into the terminal view the user sees (hidden tabs keep theirs mounted).
import assert from 'node:assert/strict'
import { By, Key } from 'selenium-webdriver'

// The lines the visible terminal shows, as text.
export function screenLines(driver) {
  return driver.executeScript(`
    const pane = [...document.querySelectorAll('.term-pane')].find((p) => p.offsetParent !== null);
    if (!pane) return [];
    return [...pane.querySelectorAll('.xterm-rows > div')].map((r) => r.textContent.replace(/\\u00a0/g, ' ').trimEnd());`)
}

export async function waitForLine(driver, pred, what, ms = 20000) {
  let last = []
  try {
    await driver.wait(async () => {
      last = await screenLines(driver)
      return last.some(pred)
    }, ms)
  } catch {
    assert.fail(`${what} did not appear; the terminal shows:\n${last.join('\n')}`)
  }
}

export function visiblePane(driver) {
  return driver.executeScript(
    `return [...document.querySelectorAll('.term-pane')].find((p) => p.offsetParent !== null) || null`)
}

export async function typeIntoTerminal(driver, ...keys) {
  const pane = await visiblePane(driver)
  assert.ok(pane, 'a terminal is shown')
  await pane.findElement(By.css('.xterm-helper-textarea')).sendKeys(...keys)
}

// The last two lines with text: the last output line and the prompt after it.
export const lastLines = (lines) => lines.filter((l) => l.trim() !== '').slice(-2)

// A prompt the test can recognise.
export async function setPrompt(driver, prompt) {
  await typeIntoTerminal(driver, `PS1='${prompt} '`, Key.ENTER)
  await waitForLine(driver, (l) => l === prompt, 'the test prompt')
}
