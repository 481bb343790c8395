// Helpers for the Vitest tests of administration pages (mounted with @vue/test-utils).
import { afterEach, beforeEach } from 'vitest'
import { DOMWrapper, flushPromises } from '@vue/test-utils'
import { dialogQueue } from '../../kit/dialogs.js'
import { toastList } from '../../kit/toasts.js'

// Lets a page's loads, dialogs and toasts run to where they wait on the user: `rounds` times,
// pending promises are flushed and `wait` ms pass (for work outside the microtask queue, such
// as WebCrypto digests and the pages' short timers).
export async function settle({ rounds = 10, wait = 10 } = {}) {
  for (let i = 0; i < rounds; i++) {
    await flushPromises()
    await new Promise((r) => setTimeout(r, wait))
  }
}

// Dialogs, menus and modals are teleported to the body, outside the page's wrapper.
export const inBody = (selector) => new DOMWrapper(document.body).find(selector)
export const allInBody = (selector) => new DOMWrapper(document.body).findAll(selector)

// Registers a test file's clean-up: no toasts before each test; after it, dialogs left open are
// cancelled and what was left in the body goes. A file's own afterEach registered later runs
// first (unmount there).
export function cleanUpPages() {
  beforeEach(() => {
    toastList.splice(0)
  })
  afterEach(() => {
    for (const r of [...dialogQueue]) r.resolve(null)
    toastList.splice(0)
    document.body.innerHTML = ''
  })
}

// A promise with its resolve and reject, for answering a call when the test says so.
export function deferred() {
  let resolve, reject
  const promise = new Promise((a, b) => {
    resolve = a
    reject = b
  })
  return { promise, resolve, reject }
}
