// The Files page of the real app on a folder of 10,000 entries on the sshd fixture: time from the
// request to rendered rows (cold, then refreshed), and frame times while the list scrolls end to
// end. Figures as median (min–max) of alternating runs. Run by bench/files/run.sh.
import { test, before, after } from 'node:test'
import fs from 'node:fs'
import { startApp } from '../../tests/e2e/harness.js'

const user = process.env.QV_TEST_USER_NOPW
const dir = `/home/${user}/bench-files-${process.pid}`
const N = 10000
const RUNS = 7
let app

before(async () => {
  fs.mkdirSync(dir, { recursive: true })
  for (let i = 0; i < N; i++) fs.writeFileSync(`${dir}/file number ${i} of the bench.txt`, '')
  app = await startApp()
  const r = await app.invoke('servers_save', {
    input: { name: 'bench', host: '127.0.0.1', port: Number(process.env.QV_SSHD_PORT), username: user, authMethod: 'password', password: process.env.QV_TEST_PASSWORD },
  })
  if (!r.ok) throw new Error(r.value)
  await app.driver.navigate().refresh()
})

after(async () => {
  await app?.stop()
  fs.rmSync(dir, { recursive: true, force: true })
})

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return `median ${s[s.length >> 1].toFixed(1)} ms (${s[0].toFixed(1)}–${s[s.length - 1].toFixed(1)})`
}

test('10,000 entries: rows and scrolling', async () => {
  const d = app.driver
  await d.manage().setTimeouts({ script: 60000 })
  const wait = async (script, what) => {
    for (let i = 0; i < 400; i++) {
      if (await d.executeScript(script)) return
      await new Promise((r) => setTimeout(r, 100))
    }
    throw new Error('timed out: ' + what)
  }
  await wait(`return !!document.querySelector('.srow')`, 'the server list')
  await d.executeScript(`document.querySelector('.srow').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }))`)
  await wait(`return !!document.querySelector('.modal-footer .btn-primary')`, 'the trust prompt')
  await d.executeScript(`document.querySelector('.modal-footer .btn-primary').click()`)
  await wait(`return [...document.querySelectorAll('.module')].some((m) => m.textContent.trim() === 'Files' && !m.disabled)`, 'the connection')
  await d.executeScript(`[...document.querySelectorAll('.module')].find((m) => m.textContent.trim() === 'Files').click()`)
  await wait(`return document.querySelectorAll('tr.file-row').length > 0`, 'the home listing')

  // From the request (the path bar's Enter) to the first frame with rows of the folder drawn.
  const load = (folder) => d.executeAsyncScript(`
    const [folder, done] = arguments
    document.querySelector('.path-bar').click()
    requestAnimationFrame(() => {
      const input = document.querySelector('.path-input')
      input.value = folder
      input.dispatchEvent(new Event('input'))
      const t0 = performance.now()
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
      const check = () => {
        const crumbs = [...document.querySelectorAll('.crumb')]
        const shown = crumbs.length && crumbs[crumbs.length - 1].title === folder
        if (shown && document.querySelector('tr.file-row')) done(performance.now() - t0)
        else requestAnimationFrame(check)
      }
      requestAnimationFrame(check)
    })`, folder)
  const home = `/home/${user}`
  const cold = []
  for (let r = 0; r < RUNS; r++) {
    cold.push(await load(dir))
    await load(home)
  }
  console.log(`request to rendered rows, ${N} entries: ${stats(cold)}`)

  await load(dir)
  const frames = await d.executeAsyncScript(`
    const done = arguments[0]
    const el = document.querySelector('.files-page .scroller')
    const gaps = []
    let last = performance.now()
    const step = () => {
      const now = performance.now()
      gaps.push(now - last)
      last = now
      if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) return done(gaps)
      el.scrollTop += 1500
      requestAnimationFrame(step)
    }
    requestAnimationFrame(step)`)
  const s = [...frames].sort((a, b) => a - b)
  console.log(`scrolling ${N} rows, 1500 px a frame: ${frames.length} frames, ${stats(frames)}, 95th ${s[Math.floor(s.length * 0.95)].toFixed(1)} ms, worst ${s[s.length - 1].toFixed(1)} ms`)
})
