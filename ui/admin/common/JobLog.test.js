import { describe, it, expect, afterEach, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { reactive, nextTick } from 'vue'
import JobLog from './JobLog.vue'
import { ServerSession } from '../../session/ServerSession.js'

const PROFILE = { id: 's1', name: 'Edge', host: 'edge.example', port: 22, username: 'ops', authMethod: 'agent' }

afterEach(() => {
  document.body.innerHTML = ''
})

const tick = async () => { await nextTick(); await nextTick() }

function sessionWithJobs(jobs, activeJobId, api = {}) {
  const s = reactive(new ServerSession(PROFILE, api))
  s.jobs.push(...jobs.map((j) => reactive({ output: '', code: null, startedAt: 0, ...j })))
  s.activeJobId = activeJobId
  return s
}

const dialog = () => document.body.querySelector('[role="dialog"]')
const footerButtons = () => [...dialog().querySelectorAll('.modal-footer button')].map((b) => b.textContent)

// happy-dom does no layout: give the output block a drawn size
function layout(el, { scrollHeight, clientHeight }) {
  Object.defineProperty(el, 'scrollHeight', { configurable: true, get: () => scrollHeight() })
  Object.defineProperty(el, 'clientHeight', { configurable: true, get: () => clientHeight })
}

describe('JobLog', () => {
  it('renders nothing without a shown job', async () => {
    for (const active of [null, 'gone']) {
      const s = sessionWithJobs([{ id: 'a', title: 'Apt', status: 'running' }], active)
      const w = mount(JobLog, { props: { session: s } })
      await tick()
      expect(dialog()).toBeNull()
      w.unmount()
    }
  })

  it.each([
    ['running', null, 'badge info', ' Running', true],
    ['success', 0, 'badge success', 'Completed', false],
    ['cancelled', null, 'badge warn', 'Cancelled', false],
    ['error', null, 'badge danger', 'Failed', false],
    ['error', 2, 'badge danger', 'Failed (exit 2)', false],
  ])('status %s with code %s shows %s "%s"', async (status, code, cls, text, running) => {
    const s = sessionWithJobs([{ id: 'a', title: 'Upgrade packages', status, code }], 'a')
    const w = mount(JobLog, { props: { session: s } })
    await tick()
    const d = dialog()
    expect(d.style.width).toBe('820px')
    expect(d.querySelector('.modal-title').textContent).toBe('Upgrade packages')
    const badge = d.querySelector('.modal-header .badge')
    expect(badge.className).toContain(cls)
    expect(badge.textContent).toBe(text)
    expect(!!badge.querySelector('.spinner')).toBe(running)
    expect(d.querySelector('.modal-footer .hint').textContent).toBe(
      running ? 'You can close this window; the task keeps running in the background.' : '',
    )
    expect(footerButtons()).toEqual(running ? [' Cancel task ', 'Close'] : ['Close'])
    w.unmount()
  })

  it('shows the placeholder, then the output; cancel and close act on the session only', async () => {
    const api = { cancelJob: vi.fn(async () => {}) }
    const s = sessionWithJobs([{ id: 'b', title: 'Other', status: 'running' }, { id: 'a', title: 'Apt', status: 'running' }], 'a', api)
    const w = mount(JobLog, { props: { session: s } })
    await tick()
    const pre = dialog().querySelector('pre.output.log')
    expect(pre.textContent).toBe('Waiting for output…')
    s.jobs[1].output = 'Reading package lists...\n'
    await tick()
    expect(pre.textContent).toBe('Reading package lists...\n')

    dialog().querySelector('.modal-footer .btn-danger').click()
    expect(api.cancelJob).toHaveBeenCalledWith('a')
    s.jobs[1].status = 'cancelled'
    await tick()
    expect(footerButtons()).toEqual(['Close'])
    expect(dialog().querySelector('.badge').textContent).toBe('Cancelled')

    // Escape, like the close control, only hides the window
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await tick()
    expect(s.activeJobId).toBeNull()
    expect(dialog()).toBeNull()
    expect(s.jobs.map((j) => j.status)).toEqual(['running', 'cancelled'])

    s.activeJobId = 'b'
    await tick()
    dialog().querySelector('.modal-footer .btn:not(.btn-danger)').click()
    await tick()
    expect(s.activeJobId).toBeNull()
    expect(api.cancelJob).toHaveBeenCalledTimes(1)
    w.unmount()
  })

  it('follows new output until scrolled up 100 px, again once back at the end, also after reopening', async () => {
    const s = sessionWithJobs([{ id: 'a', title: 'Apt', status: 'running' }], 'a')
    const w = mount(JobLog, { props: { session: s } })
    await tick()
    let height = 1000
    let pre = dialog().querySelector('pre')
    layout(pre, { scrollHeight: () => height, clientHeight: 460 })

    // the view scrolls at the next frame
    const grow = async (line) => {
      height += 100
      s.jobs[0].output += line
      await tick()
      await new Promise((r) => requestAnimationFrame(r))
    }
    await grow('one\n')
    expect(pre.scrollTop).toBe(height)

    pre.scrollTop = height - 460 - 100
    pre.dispatchEvent(new Event('scroll'))
    await grow('two\n')
    expect(pre.scrollTop).toBe(height - 100 - 460 - 100)

    // closing and reopening keeps the choice
    s.activeJobId = null
    await tick()
    s.activeJobId = 'a'
    await tick()
    pre = dialog().querySelector('pre')
    layout(pre, { scrollHeight: () => height, clientHeight: 460 })
    pre.scrollTop = 50
    await grow('three\n')
    expect(pre.scrollTop).toBe(50)

    pre.scrollTop = height - 460 - 30
    pre.dispatchEvent(new Event('scroll'))
    await grow('four\n')
    expect(pre.scrollTop).toBe(height)
    w.unmount()
  })
})
