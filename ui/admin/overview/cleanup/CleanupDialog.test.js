import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { reactive } from 'vue'
import CleanupDialog from './CleanupDialog.vue'
import { toastList } from '../../../kit/toasts.js'

afterEach(() => {
  toastList.splice(0)
  document.body.innerHTML = ''
})

// A session whose probe answers `probe` and whose task ends with `status` and `output`.
function session(probe, { status = 'success', output = '' } = {}) {
  const s = reactive({
    pkg: 'apt', sys: { systemd: true }, jobs: [], scripts: [],
    sudo: async () => probe,
    job: async (title, script, options) => {
      const rec = reactive({ title, output, status, options })
      s.jobs.unshift(rec)
      s.scripts.push(script)
      return rec
    },
  })
  return s
}

const PROBE = 'pkgcache=2097152\nautoremove=3\njournal=0\nrotated=1048576\ntmp=4096\ncrash=\nfree=1073741824\n'

describe('CleanupDialog', () => {
  it('shows the measures, totals the ticked sizes and cleans the ticked items', async () => {
    const s = session(PROBE, { output: '==> Package cache\n\nFreed on /: 2 MiB\n' })
    const w = mount(CleanupDialog, { props: { session: s }, attachTo: document.body })
    expect(document.body.textContent).toContain('Measuring…')
    await flushPromises()
    const text = document.body.textContent
    expect(text).toContain('Free on /: 1.0 GB')
    expect(text).toContain('3 pkg')
    expect(text).toContain('?')
    const checked = [...document.querySelectorAll('[data-item] input')].map((i) => i.checked)
    expect(checked).toEqual([true, true, false, true, false, true])
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Clean up'))
    expect(button.textContent.trim()).toBe('Clean up ~3.0 MB')
    button.click()
    await flushPromises()
    expect(s.scripts[0]).toContain('==> Crash reports')
    expect(s.scripts[0]).not.toContain('==> Old temporary files')
    expect(s.jobs[0].options).toEqual({ sudo: true, show: false })
    expect(toastList.map((t) => t.text || t.message)).toEqual(['Freed on /: 2 MiB'])
    w.unmount()
  })

  it('reports a failed task', async () => {
    const s = session(PROBE, { status: 'error', output: 'lost' })
    const w = mount(CleanupDialog, { props: { session: s }, attachTo: document.body })
    await flushPromises()
    ;[...document.querySelectorAll('button')].find((b) => b.textContent.includes('Clean up')).click()
    await flushPromises()
    expect(toastList.map((t) => t.text || t.message)).toEqual(['Cleanup failed; see the output'])
    w.unmount()
  })
})
