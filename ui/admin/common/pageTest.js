// Helpers for the Vitest tests of administration pages (mounted with @vue/test-utils).
import { DOMWrapper, flushPromises } from '@vue/test-utils'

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
