import { describe, it, expect, afterEach } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import DialogHost from './DialogHost.vue'
import { dialogQueue, confirmDialog, promptDialog, formDialog, messageParts } from '../kit/dialogs.js'

// Dialogs are drawn into document.body through a teleport.
const modals = () => [...document.body.querySelectorAll('[role="dialog"]')]
const buttons = (m) => [...m.querySelectorAll('.modal-footer button')]
const confirmBtn = (m) => buttons(m)[1]
const cancelBtn = (m) => buttons(m)[0]

async function flush() {
  await nextTick()
  await nextTick()
}

let host
function start() {
  host = mount(DialogHost, { attachTo: document.body })
}
afterEach(() => {
  for (const r of [...dialogQueue]) r.resolve(null)
  host?.unmount()
  host = null
})

async function type(input, text) {
  input.value = text
  input.dispatchEvent(new Event('input'))
  await flush()
}

describe('dialog queue', () => {
  it('confirms and cancels; labels and danger follow the request', async () => {
    start()
    const a = confirmDialog('Delete?', 'It goes away.', { danger: true, confirmText: 'Delete' })
    const b = confirmDialog('Sure?', 'Plain')
    await flush()
    const [ma, mb] = modals()
    expect(ma.getAttribute('aria-label')).toBe('Delete?')
    expect(ma.textContent).toContain('It goes away.')
    expect(confirmBtn(ma).textContent.trim()).toBe('Delete')
    expect(confirmBtn(ma).className).toContain('btn-danger')
    expect(confirmBtn(ma).className).toContain('solid')
    expect(confirmBtn(mb).textContent.trim()).toBe('Confirm')
    expect(confirmBtn(mb).className).toContain('btn-primary')

    // settled in any order, each leaves the queue
    confirmBtn(mb).click()
    await expect(b).resolves.toBe(true)
    await flush()
    expect(modals()).toHaveLength(1)
    cancelBtn(modals()[0]).click()
    await expect(a).resolves.toBe(false)
    await flush()
    expect(modals()).toHaveLength(0)
    expect(dialogQueue).toHaveLength(0)
  })

  it('keeps a required prompt from confirming while blank, by button and by Enter', async () => {
    start()
    const p = promptDialog('Rename', 'New name', 'old', { placeholder: 'name' })
    await flush()
    const m = modals()[0]
    const input = m.querySelector('input')
    expect(input.value).toBe('old')
    expect(document.activeElement).toBe(input)
    await type(input, '   ')
    expect(confirmBtn(m).disabled).toBe(true)
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flush()
    expect(dialogQueue).toHaveLength(1)

    await type(input, 'new')
    expect(confirmBtn(m).disabled).toBe(false)
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await expect(p).resolves.toBe('new')
  })

  it('resolves a cancelled prompt with null, also by Escape', async () => {
    start()
    const p = promptDialog('Rename', 'New name')
    await flush()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await expect(p).resolves.toBeNull()
  })

  it('draws every field type and returns a copy of the values', async () => {
    start()
    let n = 0
    const p = formDialog('New user', [
      { key: 'name', label: 'Name', required: true },
      { key: 'pw', label: 'Password', type: 'password', value: 'secret', generate: () => `gen${++n}` },
      { key: 'shell', label: 'Shell', type: 'select', value: '/bin/sh', options: [{ label: 'sh', value: '/bin/sh' }, { label: 'bash', value: '/bin/bash' }] },
      { key: 'sudo', label: 'Sudo', type: 'checkbox' },
      { key: 'keys', label: 'Keys', type: 'textarea', hint: 'One per line' },
    ], { confirmText: 'Create' })
    await flush()
    const m = modals()[0]
    expect(m.style.width).toBe('460px')
    const [name, pw] = m.querySelectorAll('input.input')
    // password fields are shown as plain text
    expect(pw.type).toBe('text')
    expect(pw.value).toBe('secret')
    m.querySelector('button[title="Generate"]').click()
    await flush()
    expect(pw.value).toBe('gen1')
    expect(m.textContent).toContain('One per line')
    expect(confirmBtn(m).textContent.trim()).toBe('Create')
    expect(confirmBtn(m).disabled).toBe(true)
    await type(name, 'ann')
    const cb = m.querySelector('input[type="checkbox"]')
    cb.checked = true
    cb.dispatchEvent(new Event('change'))
    const sel = m.querySelector('select')
    sel.value = '/bin/bash'
    sel.dispatchEvent(new Event('change'))
    await flush()
    confirmBtn(m).click()
    await expect(p).resolves.toEqual({ name: 'ann', pw: 'gen1', shell: '/bin/bash', sudo: true, keys: '' })
  })

  it('shows server text as text, never as markup', async () => {
    start()
    confirmDialog('<b>t</b>', '<img src=x onerror="window.__pwned=1">')
    await flush()
    const m = modals()[0]
    expect(m.querySelector('img')).toBeNull()
    expect(m.textContent).toContain('<img src=x')
  })
})

describe('message parts', () => {
  it('marks the listed texts and keeps the message whole', () => {
    const cases = [
      ['plain', undefined, [['plain', false]]],
      ['Fingerprint:\nSHA256:xy\n\nOk?', ['SHA256:xy'], [['Fingerprint:\n', false], ['SHA256:xy', true], ['\n\nOk?', false]]],
      ['SHA256:xy', ['SHA256:xy'], [['SHA256:xy', true]]],
      ['a b a', ['a'], [['a', true], [' b ', false], ['a', true]]],
      ['none here', ['zz', ''], [['none here', false]]],
      ['', ['x'], []],
    ]
    for (const [message, mono, want] of cases) {
      const parts = messageParts(message, mono)
      expect(parts.map((p) => [p.text, p.mono])).toEqual(want)
      expect(parts.map((p) => p.text).join('')).toBe(message)
    }
  })

  it('draws a long fingerprint in the monospace face, breakable at any point', async () => {
    start()
    const fp = 'SHA256:' + 'A'.repeat(43)
    confirmDialog('Unknown host', `Fingerprint:\n${fp}\n\nTrust?`, { mono: [fp] })
    await flush()
    const msg = modals()[0].querySelector('.dialog-message')
    expect(msg.textContent).toBe(`Fingerprint:\n${fp}\n\nTrust?`)
    expect([...msg.querySelectorAll('.mono')].map((e) => e.textContent)).toEqual([fp])
  })
})
