import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import Users from './Users.vue'
import UserForm from './UserForm.vue'
import SshKeys from './SshKeys.vue'
import { dialogQueue } from '../../kit/dialogs.js'
import { toastList } from '../../kit/toasts.js'
import { failed, ok, scriptedSession } from '../../files/testSession.js'
import { readFixture } from './fixtures/read.js'
import { allInBody as $$, cleanUpPages, inBody as $, settle } from '../common/pageTest.js'
import { parseAccounts } from './parse.js'
import { accountProbe, sessionsScript } from './scripts.js'

const PROBE = readFixture('debian12-account-probe-sudo.txt')
const data = parseAccounts(PROBE)
const user = (name) => data.users.find((u) => u.name === name)

let w
cleanUpPages()
afterEach(() => {
  w?.unmount()
  w = null
})

// A session logged in as `login` whose server answers the probe and the sessions from fixtures.
function server(login = 'bob', answer = () => ok(), sessions = 'debian12-who-u.txt') {
  const s = scriptedSession((cmd, sudo) => {
    if (cmd === accountProbe) return sudo ? ok(PROBE) : ok(readFixture('debian12-account-probe-nosudo.txt'))
    if (cmd === sessionsScript) return ok(readFixture(sessions))
    return answer(cmd, sudo)
  })
  s.profile.username = login
  return s
}

const toasts = () => toastList.map((t) => [t.kind, t.text])
const scripts = (s) => s.calls.filter((c) => c.cmd && c.cmd !== accountProbe).map((c) => [c.cmd, c.sudo])

async function mountUsers(s, active = true) {
  w = mount(Users, { props: { session: s, active }, attachTo: document.body })
  await flushPromises()
}

async function menuOf(name) {
  await w.find(`tr[data-user="${name}"]`).trigger('contextmenu', { clientX: 5, clientY: 5 })
  return [...document.querySelectorAll('.ctx-menu button')]
}

describe('Users page', { timeout: 30000 }, () => {
  it('loads when first shown and lists people first, with badges', async () => {
    const s = server()
    await mountUsers(s, false)
    expect(s.calls).toEqual([])
    await w.setProps({ active: true })
    await flushPromises()
    expect(s.calls.map((c) => c.sudo)).toEqual([true])
    const rows = w.findAll('tr[data-user]').map((r) => r.attributes('data-user'))
    expect(rows).toEqual(['root', 'alice', 'bob', 'carol', 'dave', 'erin', 'frank', 'gina', 'henry'])
    expect(w.find('.subtabs .count').text()).toBe('9')
    const row = (n) => w.find(`tr[data-user="${n}"]`).text()
    expect(row('root')).toContain('root')
    expect(row('alice')).toContain('admin')
    expect(row('bob')).toContain('No password')
    expect(row('carol')).toContain('never')
    await w.find('input.filter').setValue('zzz')
    expect(w.find('.empty').text()).toBe('No users match.')
    await w.find('.toolbar input[type=checkbox]').setValue(true)
    expect(w.find('.empty').text()).toBe('No users match.')
  })

  it('falls back to the probe without sudo and warns', async () => {
    const s = scriptedSession((cmd, sudo) => (sudo ? failed('sudo: a password is required') : ok(readFixture('debian12-account-probe-nosudo.txt'))))
    await mountUsers(s)
    expect(w.find('.alert.warn').text()).toContain("No sudo access. Password and lock status can't be read, and changes will fail.")
    expect(w.findAll('.badge.status')).toEqual([])
  })

  it('keeps lock and delete away from the connected account and root', async () => {
    await mountUsers(server('bob'))
    const labels = (items) => items.map((b) => b.textContent.trim() + (b.disabled ? ' [off]' : ''))
    expect(labels(await menuOf('bob')).slice(-2)).toEqual(["Lock account (it's you) [off]", "Delete (it's you) [off]"])
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    await flushPromises()
    expect(labels(await menuOf('root')).slice(-2)).toEqual(['Lock account… [off]', 'Delete (root) [off]'])
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    await flushPromises()
    expect(labels(await menuOf('dave')).slice(-2)).toEqual(['Unlock account', 'Delete…'])
  })

  it('sets a password through a private file and refuses what would lock the login out', async () => {
    const s = server('alice')
    await mountUsers(s)
    const setFor = async (name, values) => {
      const items = await menuOf(name)
      items.find((b) => b.textContent.includes('Set password')).click()
      await flushPromises()
      const req = dialogQueue[dialogQueue.length - 1]
      expect(req.title).toBe('Set password for ' + name)
      req.resolve(values)
      await flushPromises()
    }
    await setFor('bob', { password: 'two words ', force: true })
    const write = s.calls.find((c) => c.sftpWrite)
    expect(atob(write.data)).toBe('bob:two words \n')
    const cmd = scripts(s).find(([c]) => c.startsWith('chpasswd'))
    expect(cmd).toEqual([`chpasswd < '${write.sftpWrite}' && chage -d 0 'bob'`, true])
    expect(s.calls.some((c) => c.cmd && c.cmd.includes('two words'))).toBe(false)
    expect(toasts()).toContainEqual(['success', 'Password set for bob'])

    toastList.splice(0)
    await setFor('bob', { password: 'a\nb', force: false })
    await setFor('alice', { password: 'x', force: true })
    expect(toasts()).toEqual([
      ['warn', 'Password cannot contain line breaks'],
      ['warn', 'You are connected as alice: a forced password change would lock you out of new connections and sudo.'],
    ])
  })

  it('deletes without offering a home the user does not own', async () => {
    const s = server('alice', (cmd) => (cmd.startsWith("h='/home/carol'") ? ok('dir:0\n') : ok()))
    await mountUsers(s)
    ;(await menuOf('carol')).find((b) => b.textContent.includes('Delete')).click()
    await flushPromises()
    const req = dialogQueue[0]
    expect(req.fields.map((f) => f.key)).toEqual(['kill'])
    expect(req.message).toBe('UID 1002. Files outside the home directory stay, owned by the bare UID.\nThe home directory /home/carol is kept: it is not owned by carol.')
    req.resolve({ kill: true, home: true })
    await flushPromises()
    expect(scripts(s).at(-1)[0]).toMatch(/\nuserdel 'carol'$/)
    expect(toasts()).toContainEqual(['success', 'Deleted carol'])
  })

  it('shows groups with primary users and guards deleting and members', async () => {
    const s = server('alice')
    await mountUsers(s)
    await w.findAll('.subtabs button')[1].trigger('click')
    const dev = w.find('tr[data-group="alice"]')
    expect(dev.find('.chip.primary').attributes('title')).toBe('Primary group of this user')
    await w.find('.toolbar input[type=checkbox]').setValue(true)
    expect(w.find('tr[data-group="sudo"]').text()).toContain('sudo')
    await w.find('tr[data-group="alice"] .btn-danger').trigger('click')
    await w.find('tr[data-group="sudo"] .btn-danger').trigger('click')
    expect(toasts()).toEqual([
      ['warn', '"alice" is the primary group of alice. Change their primary group first.'],
      ['warn', 'You are connected as alice: deleting the sudo group could take away your sudo access.'],
    ])
    toastList.splice(0)
    await w.find('tr[data-group="sudo"] button').trigger('click')
    const modal = () => document.querySelector('.modal')
    expect(modal().textContent).toContain('1 member(s). Users whose primary group is sudo belong to it regardless.')
    ;[...modal().querySelectorAll('.member')].find((b) => b.textContent.trim() === 'alice').click()
    await flushPromises()
    modal().querySelector('.save').click()
    await flushPromises()
    expect(toasts()).toEqual([['warn', 'You are connected as alice: leaving the sudo group could take away your sudo access.']])
    ;[...modal().querySelectorAll('.member')].find((b) => b.textContent.trim() === 'alice').click()
    ;[...modal().querySelectorAll('.member')].find((b) => b.textContent.trim() === 'bob').click()
    await flushPromises()
    modal().querySelector('.save').click()
    await flushPromises()
    expect(scripts(s).at(-1)).toEqual(["gpasswd -M 'alice,bob' 'sudo'", true])
    expect(document.querySelector('.modal')).toBeNull()
  })

  it('lists terminal sessions and ends one by its pid', async () => {
    const s = server()
    await mountUsers(s)
    await w.findAll('.subtabs button')[2].trigger('click')
    await flushPromises()
    const carol = w.find('tr[data-tty="pts/3"]')
    expect(carol.text()).toContain('local')
    expect(carol.text()).toContain('active')
    await carol.find('button').trigger('click')
    expect(dialogQueue[0]).toMatchObject({ title: 'End session carol on pts/3?', message: 'Logged in since 2026-12-17 10:50. All processes on this terminal are killed.' })
    dialogQueue[0].resolve({})
    await flushPromises()
    expect(scripts(s).filter(([c]) => c.startsWith('kill'))).toEqual([['kill -HUP 1093 || exit 1\nsleep 0.3\nif kill -0 1093 2>/dev/null; then kill -KILL 1093; fi', true]])
    expect(toasts()).toEqual([['success', 'Session ended']])
    expect(s.calls.filter((c) => c.cmd === sessionsScript).length).toBe(2)
  })

  it("marks the app's own session and names what ending it does", async () => {
    const s = server('root', () => ok(), 'debian12-sessions-this-connection.txt')
    await mountUsers(s)
    await w.findAll('.subtabs button')[2].trigger('click')
    await flushPromises()
    const own = w.find('tr[data-tty="pts/1"]')
    const other = w.find('tr[data-tty="pts/2"]')
    expect(own.find('.this-connection').text()).toBe('this connection')
    expect(other.find('.this-connection').exists()).toBe(false)

    await own.find('button').trigger('click')
    expect(dialogQueue[0]).toMatchObject({
      title: "End this app's own session on pts/1?",
      message: 'This terminal belongs to this connection: it is a terminal open in this app. Logged in since 2026-12-17 21:17 from 10.213.1.1. Ending it closes that terminal and kills everything running in it.',
      confirmText: 'End my session',
      danger: true,
    })
    dialogQueue[0].resolve(null)
    await flushPromises()
    expect(scripts(s).filter(([c]) => c.startsWith('kill'))).toEqual([])

    await other.find('button').trigger('click')
    expect(dialogQueue[0].title).toBe('End session root on pts/2?')
    dialogQueue[0].resolve(null)
    await flushPromises()
  })
})

describe('UserForm', { timeout: 30000 }, () => {
  it('creates an account: home follows the name, password and key as files', async () => {
    const s = server('alice')
    w = mount(UserForm, { props: { session: s, data, user: null }, attachTo: document.body })
    const name = $('#uf-name')
    await name.setValue(' newbie')
    expect($('#uf-home').element.value).toBe('/home/newbie')
    await name.setValue('bob')
    expect($('.name-check').text()).toBe('A user with this name already exists.')
    expect($('.save').attributes('disabled')).toBeDefined()
    await name.setValue('newbie')
    await $('#uf-password').setValue('secret pw')
    await $('#uf-key').setValue('ssh-ed25519 AAAA key')
    await $('.save').trigger('click')
    await flushPromises()
    const files = s.calls.filter((c) => c.sftpWrite).map((c) => atob(c.data))
    expect(files).toEqual(['newbie:secret pw\n', 'ssh-ed25519 AAAA key\n'])
    const script = scripts(s).find(([c]) => c.startsWith('set -e'))
    expect(script[0]).toMatch(/^set -e\nuseradd -m -s '\/bin\/bash' -d '\/home\/newbie' -U 'newbie'\nchpasswd < '.*'\nrunuser -u 'newbie' -- sh -c /)
    expect(w.emitted('saved')).toEqual([['newbie']])
    expect(toasts()).toEqual([['success', 'Created user newbie']])
  })

  it('shows refusals and failures in the form and stays open', async () => {
    const s = server('alice', () => failed('usermod: user alice is currently used by process 12'))
    w = mount(UserForm, { props: { session: s, data, user: user('alice') }, attachTo: document.body })
    await $('#uf-shell').setValue('/usr/sbin/nologin')
    await $('.save').trigger('click')
    await flushPromises()
    expect($('.form-error').text()).toBe('You are connected as alice: a shell without login would lock you out.')
    await $('#uf-shell').setValue('/bin/sh')
    await $('.save').trigger('click')
    await flushPromises()
    expect($('.form-error').text()).toBe('usermod: user alice is currently used by process 12')
    expect(w.emitted('saved')).toBeUndefined()
  })
})

describe('SshKeys', { timeout: 30000 }, () => {
  const KEYS = readFixture('debian12-authorized-keys.txt')

  it('reads the login user\'s own file, adds and removes keys, keeping other lines', async () => {
    let file = KEYS
    const s = server('alice', (cmd) => (cmd.startsWith('if [ -e') ? ok(file) : ok()))
    w = mount(SshKeys, { props: { session: s, user: user('alice') }, attachTo: document.body })
    await settle()
    expect(s.calls.find((c) => c.cmd?.startsWith('if [ -e')).sudo).toBe(false)
    expect($$('.key').length).toBe(7)
    expect($('.key').text()).toContain('rsa@laptop')
    expect($('.key .badge').text()).toBe('rsa')
    const add = async (text) => {
      await $('#sk-add').setValue(text)
      await $('.add').trigger('click')
      await settle()
    }
    await add('not a key')
    await add(KEYS.split('\n')[1])
    expect(toasts()).toEqual([['warn', 'Not a valid public key: not a key…'], ['warn', 'This key is already authorized.']])
    toastList.splice(0)
    await add(readFixture('debian12-sk-authorized-keys.txt'))
    const written = atob(s.calls.filter((c) => c.sftpWrite).at(-1).data)
    expect(written).toBe(KEYS + readFixture('debian12-sk-authorized-keys.txt'))
    expect(scripts(s).find(([c]) => c.startsWith('sh -c'))[1]).toBe(false)
    expect(toasts()).toEqual([['success', 'Added 2 keys']])
    expect($('#sk-add').element.value).toBe('')
  })

  it('warns before removing the last key of the login account, and edits others with sudo', async () => {
    const one = readFixture('debian12-sk-authorized-keys.txt').split('\n')[0] + '\n'
    const s = server('alice', (cmd) => (cmd.startsWith('if [ -e') || cmd.startsWith('runuser') ? ok(one) : ok()))
    w = mount(SshKeys, { props: { session: s, user: user('alice') }, attachTo: document.body })
    await settle()
    await $('.key .btn-danger').trigger('click')
    expect(dialogQueue[0].message).toBe(
      'sk-ssh-ed25519@openssh.com token@yubi\nSHA256:8csiGyQ9VK1TM1m4WaCEmx+RLFOnyNfBpUKeKMWk/Tw\n\n' +
        'This is the last key of the account you are connected with. Make sure you can still log in.',
    )
    dialogQueue[0].resolve(null)
    w.unmount()
    w = mount(SshKeys, { props: { session: s, user: user('bob') }, attachTo: document.body })
    await settle()
    expect(s.calls.at(-1)).toMatchObject({ sudo: true })
    expect(s.calls.at(-1).cmd).toMatch(/^runuser -u 'bob' /)
    await $('.key .btn-danger').trigger('click')
    expect(dialogQueue[0].message).not.toContain('last key')
    dialogQueue[0].resolve({})
    await settle()
    expect(atob(s.calls.filter((c) => c.sftpWrite).at(-1).data)).toBe('\n')
    expect(toasts()).toEqual([['success', 'Key removed']])
  })
})
