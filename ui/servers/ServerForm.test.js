import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import ServerForm from './ServerForm.vue'
import { initialFields, initialMarks, isValid, buildInput, secretValue, SWATCHES } from './serverForm.js'
import { appState } from '../session/appState.js'
import { toastList } from '../kit/toasts.js'
import { installFakeCore, removeFakeCore } from '../kit/testing.js'

const SAVED = {
  id: 's1', name: 'Db', host: 'db.example', port: 22, username: 'ann', authMethod: 'password',
  keyPath: null, color: null, group: null, hasPassword: true, hasPassphrase: true, hasSudoPassword: true,
}

describe('form rules', () => {
  it.each([
    ['typed text is stored', 'x', false, true, 'x'],
    ['typed text wins over the remove mark', 'x', true, true, 'x'],
    ['remove mark on a saved secret removes it', '', true, true, ''],
    ['remove mark without a saved secret keeps nothing', '', true, false, undefined],
    ['empty and unmarked keeps what is stored', '', false, true, undefined],
  ])('secret rule: %s', (_, typed, remove, saved, want) => {
    expect(secretValue(typed, remove, saved)).toBe(want)
  })

  it.each([
    ['a new password server without a password', null, { password: '' }, false],
    ['a new password server with one', null, { host: 'h', password: 'p' }, true],
    ['a saved password may stay', SAVED, {}, true],
    ['blank host', SAVED, { host: '  ' }, false],
    ['blank username', SAVED, { username: ' ' }, false],
    ['port 0', SAVED, { port: 0 }, false],
    ['empty port', SAVED, { port: '' }, false],
    ['port 65536', SAVED, { port: 65536 }, false],
    ['port 65535', SAVED, { port: 65535 }, true],
    ['key without a path', SAVED, { authMethod: 'key', keyPath: ' ' }, false],
    ['key with a path', SAVED, { authMethod: 'key' }, true],
    ['agent needs nothing more', null, { host: 'h', authMethod: 'agent' }, true],
    ['an empty name is fine', SAVED, { name: '' }, true],
  ])('validity: %s', (_, server, change, want) => {
    expect(isValid({ ...initialFields(server), ...change }, server)).toBe(want)
  })

  it('starts from defaults or from the profile, never from secrets', () => {
    expect(initialFields(null)).toEqual({
      name: '', host: '', port: 22, username: 'root', authMethod: 'password', keyPath: '~/.ssh/id_ed25519',
      color: SWATCHES[0], group: '', password: '', passphrase: '', sudoPassword: '',
    })
    const f = initialFields({ ...SAVED, keyPath: '/k', color: '#5cb88a', group: 'prod' })
    expect([f.keyPath, f.color, f.group, f.password]).toEqual(['/k', '#5cb88a', 'prod', ''])
  })

  it('removes the saved password when the login changes to a key, and keeps the passphrase by default', () => {
    const f = { ...initialFields(SAVED), authMethod: 'key', keyPath: '~/.ssh/id_rsa' }
    const input = buildInput(f, initialMarks(), SAVED)
    expect(input).toEqual({
      id: 's1', name: 'Db', host: 'db.example', port: 22, username: 'ann', authMethod: 'key',
      keyPath: '~/.ssh/id_rsa', color: SWATCHES[0], group: '', password: '',
    })
    expect('passphrase' in input).toBe(false)
    const marked = buildInput(f, { ...initialMarks(), passphrase: true, sudoPassword: true }, SAVED)
    expect([marked.passphrase, marked.sudoPassword]).toEqual(['', ''])
  })

  it('leaves secrets of a new server out unless typed', () => {
    const f = { ...initialFields(null), host: 'h', authMethod: 'agent', sudoPassword: 's3' }
    const input = buildInput(f, initialMarks(), null)
    expect(input.id).toBeNull()
    expect(input.keyPath).toBeNull()
    expect(input.sudoPassword).toBe('s3')
    expect('password' in input || 'passphrase' in input).toBe(false)
  })
})

describe('ServerForm', () => {
  let core
  let answers
  beforeEach(() => {
    answers = { 'plugin:dialog|open': null }
    core = installFakeCore((cmd, args) => {
      if (cmd === 'servers_save') {
        if (answers.saveFails) throw answers.saveFails
        return { ...args.input, id: 'new-id', hasPassword: !!args.input.password }
      }
      if (cmd === 'servers_list') return []
      return answers[cmd] ?? null
    })
    Object.assign(appState, { servers: [], tabs: [], activeId: null, loaded: false })
  })
  afterEach(() => {
    removeFakeCore()
    toastList.splice(0)
    document.body.innerHTML = ''
  })

  const dlg = () => document.body.querySelector('[role="dialog"]')
  const saveBtn = () => dlg().querySelector('button.save')
  async function type(sel, text) {
    const el = dlg().querySelector(sel)
    el.value = text
    el.dispatchEvent(new Event('input'))
    await flushPromises()
  }

  it('adds a server only once it is valid and sends the typed secrets', async () => {
    const w = mount(ServerForm, { props: { server: null }, attachTo: document.body })
    await flushPromises()
    expect(dlg().getAttribute('aria-label')).toBe('Add server')
    expect(document.activeElement).toBe(dlg().querySelector('#sf-name'))
    expect(saveBtn().textContent.trim()).toBe('Add server')
    await type('#sf-host', '10.0.0.5')
    expect(saveBtn().disabled).toBe(true) // no password yet
    await type('#sf-port', '')
    await type('#sf-password', 'pw')
    expect(saveBtn().disabled).toBe(true) // empty port
    await type('#sf-port', '2222')
    expect(saveBtn().disabled).toBe(false)
    saveBtn().click()
    await flushPromises()
    const save = core.calls.find((c) => c.cmd === 'servers_save')
    expect(save.args.input).toMatchObject({ id: null, host: '10.0.0.5', port: 2222, username: 'root', authMethod: 'password', password: 'pw', keyPath: null })
    expect(w.emitted('saved')[0][0].id).toBe('new-id')
    expect(w.emitted('close')).toHaveLength(1)
    w.unmount()
  })

  it('keeps the form open with its values when the save fails', async () => {
    answers.saveFails = 'Keychain error: locked'
    const w = mount(ServerForm, { props: { server: SAVED }, attachTo: document.body })
    await flushPromises()
    expect(dlg().getAttribute('aria-label')).toBe('Edit Db')
    expect(dlg().querySelector('#sf-password').placeholder).toBe('•••••••• (saved, leave blank to keep)')
    await type('#sf-host', 'db2.example')
    saveBtn().click()
    await flushPromises()
    expect(toastList.map((t) => t.text)).toEqual(['Keychain error: locked'])
    expect(w.emitted('close')).toBeUndefined()
    expect(dlg().querySelector('#sf-host').value).toBe('db2.example')
    expect(saveBtn().disabled).toBe(false)
    w.unmount()
  })

  it('chooses a key file natively and keeps the typed path on cancel', async () => {
    const w = mount(ServerForm, { props: { server: SAVED }, attachTo: document.body })
    await flushPromises()
    dlg().querySelectorAll('.segmented button')[1].click()
    await flushPromises()
    expect(dlg().querySelector('.rm-passphrase')).not.toBeNull()
    expect(dlg().querySelector('#sf-sudo').placeholder).toBe('•••••••• (saved, leave blank to keep)')
    await type('#sf-key', '~/.ssh/typed')
    dlg().querySelector('button[title="Browse"]').click()
    await flushPromises()
    expect(core.calls.find((c) => c.cmd === 'plugin:dialog|open').args).toEqual({
      options: { directory: false, multiple: false, title: 'Select private key' },
    })
    expect(dlg().querySelector('#sf-key').value).toBe('~/.ssh/typed')
    answers['plugin:dialog|open'] = '/home/me/.ssh/chosen'
    dlg().querySelector('button[title="Browse"]').click()
    await flushPromises()
    expect(dlg().querySelector('#sf-key').value).toBe('/home/me/.ssh/chosen')

    // ticking "remove passphrase" and saving by Enter
    const rm = dlg().querySelector('.rm-passphrase')
    rm.checked = true
    rm.dispatchEvent(new Event('change'))
    dlg().querySelector('#sf-host').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
    await flushPromises()
    const input = core.calls.find((c) => c.cmd === 'servers_save').args.input
    expect(input).toMatchObject({ authMethod: 'key', keyPath: '/home/me/.ssh/chosen', password: '', passphrase: '' })
    expect('sudoPassword' in input).toBe(false)
    w.unmount()
  })

  it('shows the placeholders of a server without saved secrets', async () => {
    const w = mount(ServerForm, { props: { server: { ...SAVED, hasPassword: false, hasPassphrase: false, hasSudoPassword: false } }, attachTo: document.body })
    await flushPromises()
    expect(dlg().querySelector('#sf-sudo').placeholder).toBe('Defaults to the login password')
    expect(dlg().querySelector('.rm-sudo')).toBeNull()
    dlg().querySelectorAll('.segmented button')[2].click()
    await flushPromises()
    expect(dlg().querySelector('#sf-sudo').placeholder).toBe('Only needed for non-root users')
    expect(dlg().textContent).toContain('Uses keys loaded in your local SSH agent (SSH_AUTH_SOCK).')
    w.unmount()
  })
})
