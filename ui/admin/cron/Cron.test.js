import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import Cron from './Cron.vue'
import { dialogQueue } from '../../kit/dialogs.js'
import { toastList } from '../../kit/toasts.js'
import { failed, ok, scriptedSession } from '../../files/testSession.js'
import { fixture } from '../common/fixture.js'
import { cleanUpPages, inBody as $, settle } from '../common/pageTest.js'
import { CHANGED_ON_SERVER, spoolListCmd, systemFilesScript } from './scripts.js'

const read = (name) => fixture(import.meta.url, name)
const TEMPLATE = read('debian12-crontab-l-template.txt')
const MIXED = read('debian12-crontab-l-mixed.txt')

let w
cleanUpPages()
afterEach(() => {
  w?.unmount()
  w = null
})

// A session logged in as bob; `crontabs` maps users to their crontab text (absent: none), and
// `write(cmd, sudo)` answers the write scripts.
function server({ crontabs = { bob: TEMPLATE }, probe = read('debian12-probe.txt'), write = () => ok() } = {}) {
  const s = scriptedSession((cmd, sudo) => {
    if (cmd.startsWith('echo ==crontab')) return ok(probe)
    if (cmd === spoolListCmd) return ok(read('debian12-spool.txt'))
    if (cmd === systemFilesScript) return ok(read('debian12-system-files.txt'))
    const m = /^crontab(?: -u '(\w+)')? -l$/.exec(cmd)
    if (m) {
      const text = crontabs[m[1] || 'bob']
      return text === undefined ? failed(`no crontab for ${m[1] || 'bob'}\n`) : ok(text)
    }
    return write(cmd, sudo)
  })
  return s
}

const toasts = () => toastList.map((t) => [t.kind, t.text])
const reads = (s) => s.calls.filter((c) => /crontab.* -l$/.test(c.cmd || '')).map((c) => [c.cmd, c.sudo])
// The texts handed over for the last write: [new text, expected text, scratch].
const written = (s) => s.calls.filter((c) => c.sftpWrite).slice(-3).map((c) => Buffer.from(c.data, 'base64').toString())
const writes = (s) => s.calls.filter((c) => (c.cmd || '').includes('cmp -s'))

async function mountCron(s, active = true) {
  w = mount(Cron, { props: { session: s, active }, attachTo: document.body })
  await settle()
}

async function confirmTop(values) {
  await settle()
  const req = dialogQueue[dialogQueue.length - 1]
  req.resolve(values === undefined ? {} : values)
  await settle()
}

describe('Cron page', { timeout: 30000 }, () => {
  it('probes when first shown, then lists the users, jobs, variables and the zone', async () => {
    const s = server({ crontabs: { bob: MIXED } })
    await mountCron(s, false)
    expect(s.calls).toEqual([])
    expect(w.find('.spinner').exists()).toBe(true)
    await w.setProps({ active: true })
    await settle()
    expect(w.findAll('.user-select option').map((o) => o.text())).toEqual(['bob (you)', 'alice', 'root'])
    expect(reads(s)).toEqual([['crontab -l', false]])
    expect(w.find('.zone').text()).toBe('Server time zone: UTC')
    expect(w.find('.service-badge').text()).toBe('cron active')
    expect(w.findAll('.env-chip').map((c) => c.text())).toEqual(['SHELL=/bin/bash', 'VAR="x"', 'MAILTO=ops@example.org'])
    const rows = w.findAll('.jobs-table tbody tr')
    expect(rows).toHaveLength(7)
    expect(w.find('.subtabs .count').text()).toBe('7')
    expect(rows[0].text()).toContain('Every 10 minutes')
    expect(rows[3].classes()).toContain('disabled')
    expect(rows[3].find('.next-run').text()).toBe('—')
    expect(rows[5].find('.next-run').text()).toBe('at boot')
    expect(rows[1].find('.job-label').text()).toBe('L'.repeat(120))
  })

  it('shows an account without a crontab as empty, and reads another account through sudo', async () => {
    const s = server({ crontabs: {} })
    await mountCron(s)
    expect(w.find('.page-error').exists()).toBe(false)
    expect(w.find('.no-jobs').text()).toContain('No cron jobs for bob')
    await w.find('.user-select').setValue('alice')
    await settle()
    expect(reads(s).at(-1)).toEqual(["crontab -u 'alice' -l", true])
    expect(w.find('.no-jobs').text()).toContain('No cron jobs for alice')
  })

  it('adds a job from a preset, writing only over the text it read', async () => {
    const s = server()
    await mountCron(s)
    await w.find('.toolbar .add-job').trigger('click')
    const preset = $('.presets')
    await preset.setValue('*/5 * * * *')
    expect($('.schedule-input').element.value).toBe('*/5 * * * *')
    expect(preset.element.value).toBe('')
    expect($('.schedule-text').text()).toMatch(/^Every 5 minutes\. Next runs: (today )?[\d-]* ?\d\d:\d\d, .* \(UTC\)$/)
    await $('.schedule-input').setValue('61 * * * *')
    expect($('.schedule-error').text()).toBe('Value 61 out of range 0-59')
    expect($('.job-editor').element.closest('.modal').querySelector('.save').disabled).toBe(true)
    await $('.schedule-input').setValue('  */5   * * * * ')
    await $('.modal .save').trigger('click')
    expect(toasts()).toEqual([['warn', 'Enter a command']])
    await $('.command-input').setValue(' echo hi\n  there ')
    await $('.modal .save').trigger('click')
    await settle()
    expect(written(s).slice(0, 2)).toEqual([TEMPLATE + '*/5 * * * * echo hi   there\n', TEMPLATE])
    expect(writes(s).map((c) => c.sudo)).toEqual([false])
    expect(toasts().at(-1)).toEqual(['success', 'Job added'])
    expect($('.job-editor').exists()).toBe(false)
    expect(w.findAll('.jobs-table tbody tr')).toHaveLength(3)

    // the next save compares with the text just written
    await w.findAll('.jobs-table .toggle')[2].trigger('change')
    await settle()
    expect(written(s)[1]).toBe(TEMPLATE + '*/5 * * * * echo hi   there\n')
    expect(written(s)[0]).toBe(TEMPLATE + '# */5 * * * * echo hi   there\n')
  })

  it('toggles a job off and on again, writing it back as read', async () => {
    const s = server({ crontabs: { bob: MIXED } })
    await mountCron(s)
    await w.findAll('.jobs-table .toggle')[1].trigger('change')
    await settle()
    expect(toasts().at(-1)).toEqual(['success', 'Job disabled'])
    await w.findAll('.jobs-table .toggle')[1].trigger('change')
    await settle()
    expect(toasts().at(-1)).toEqual(['success', 'Job enabled'])
    expect(written(s)[0]).toBe(MIXED.replace(/\n+$/, '\n').replace('VAR = "x"', 'VAR="x"'))
  })

  it('refuses a variable value with a line break and puts a new variable above the first job', async () => {
    const s = server()
    await mountCron(s)
    await w.find('.add-variable').trigger('click')
    await confirmTop({ name: 'X', value: 'x\n* * * * * /tmp/evil' })
    expect(toasts()).toEqual([['warn', 'A variable value cannot contain a line break']])
    await w.find('.add-variable').trigger('click')
    await confirmTop({ name: '9X', value: '' })
    expect(toasts().at(-1)).toEqual(['warn', 'Invalid variable name'])
    expect(writes(s)).toEqual([])
    await w.find('.add-variable').trigger('click')
    await confirmTop({ name: ' MAILTO ', value: '""' })
    const text = written(s)[0]
    expect(text.indexOf('MAILTO=""\n# at 5 a.m every week with:')).toBeGreaterThan(0)
    expect(toasts().at(-1)).toEqual(['success', 'Variable saved'])
  })

  it('refuses to overwrite a crontab changed on the server, and shows what is there now', async () => {
    const crontabs = { bob: TEMPLATE }
    const s = server({
      crontabs,
      write: () => {
        crontabs.bob = TEMPLATE + '0 1 * * * /usr/bin/added-meanwhile\n'
        return failed(CHANGED_ON_SERVER + '. Reload and try again.\n')
      },
    })
    await mountCron(s)
    await w.findAll('.jobs-table .delete')[1].trigger('click')
    await confirmTop()
    expect(toasts().at(-1)).toEqual(['error', CHANGED_ON_SERVER + '. Reload and try again.'])
    expect(reads(s)).toHaveLength(2)
    expect(w.findAll('.jobs-table tbody tr').map((r) => r.text()).join()).toContain('/usr/bin/added-meanwhile')
  })

  it('edits the raw text, keeping the editor open when crontab refuses it', async () => {
    let answer = failed('"/home/bob/.cache/quorvane/x":27: bad minute\nerrors in crontab file, can\'t install.\n')
    const s = server({ write: () => answer })
    await mountCron(s)
    await w.find('.edit-raw').trigger('click')
    expect($('.raw-text').element.value).toBe(TEMPLATE)
    await $('.raw-text').setValue(TEMPLATE + '99 * * * * x')
    await $('.modal .save').trigger('click')
    await settle()
    expect(toasts().at(-1)[0]).toBe('error')
    expect($('.raw-text').exists()).toBe(true)
    answer = ok()
    await $('.modal .save').trigger('click')
    await settle()
    expect(written(s).slice(0, 2)).toEqual([TEMPLATE + '99 * * * * x\n', TEMPLATE])
    expect($('.raw-text').exists()).toBe(false)
    expect(reads(s)).toHaveLength(2)
  })

  it("runs a job now as another account, titled by its label, and removes that account's crontab", async () => {
    const s = server({ crontabs: { bob: TEMPLATE, alice: MIXED } })
    await mountCron(s)
    await w.find('.user-select').setValue('alice')
    await settle()
    await w.findAll('.jobs-table .run-now')[6].trigger('click')
    await settle()
    expect(dialogQueue.at(-1).message).toBe('Runs as alice:\necho "day %d" | mail -s backup root')
    await confirmTop()
    const job = s.calls.find((c) => c.job)
    expect(job.sudo).toBe(true)
    expect(job.cmd).toContain("runuser -l 'alice' -s /bin/sh -c 'echo \"day %d\" | mail -s backup root'")
    expect(s.jobs[0].title).toBe('Cron: echo "day %d" | mail -s backup root')
    expect(toasts().at(-1)).toEqual(['success', 'Job finished'])

    await w.find('.remove-crontab').trigger('click')
    await confirmTop()
    const remove = writes(s).at(-1)
    expect(remove).toMatchObject({ sudo: true })
    expect(remove.cmd).toContain("crontab -u 'alice' -r")
    expect(written(s).slice(-2)[0]).toBe(MIXED)
    expect(toasts().at(-1)).toEqual(['success', 'Crontab removed'])
    expect(w.find('.no-jobs').text()).toContain('No cron jobs for alice')
  })

  it('warns about a stopped service, offers the install when cron is missing, and lists the system files', async () => {
    const stopped = server({ probe: read('debian12-probe-stopped.txt') })
    await mountCron(stopped)
    expect(w.find('.service-warning').text()).toContain('The cron service (cron) is inactive, so jobs will not run.')
    expect(w.find('.service-badge').classes()).toContain('warn')
    w.unmount()

    const missing = server({ probe: read('debian12-probe.txt').replace('yes', 'no') })
    await mountCron(missing)
    expect(w.find('.cron-missing').text()).toContain('cron is not installed')
    expect(w.find('.install').attributes('disabled')).toBeDefined()
    expect(reads(missing)).toEqual([])

    await w.findAll('.cron-tabs button')[1].trigger('click')
    await settle()
    expect(w.findAll('.system-cron .card-header').map((h) => [h.find('.mono').text(), h.find('.hint').text()])).toEqual([
      ['/etc', 'System crontab (has an extra user column)'],
      ['/etc/cron.d', 'Package / admin cron files (with user column)'],
      ['/etc/cron.daily', 'Scripts run daily'],
    ])
    await w.findAll('.open-files')[2].trigger('click')
    expect(missing.navParams).toEqual({ path: '/etc/cron.daily', sudo: true, module: 'files' })
  })
})
