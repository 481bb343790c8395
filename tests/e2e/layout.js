// Layout checks that run inside the page: what a person could not see or reach because it lies
// past the window's edge.
import assert from 'node:assert/strict'

// Elements that reach past the window while part of them is in it. The page never scrolls
// itself, so such a part is out of reach. An element inside a container that clips or scrolls
// is judged through that container (checked on its own), and one wholly outside the window is a
// deliberate off-screen helper (a terminal's hidden input), not a fault.
const STICKING_OUT = `
  const W = window.innerWidth, H = window.innerHeight
  const roots = new Set([document.documentElement, document.body, document.getElementById('app')])
  const clips = (e) => { const s = getComputedStyle(e); return s.overflowX !== 'visible' || s.overflowY !== 'visible' }
  const inside = (r) => r.left >= -0.5 && r.top >= -0.5 && r.right <= W + 0.5 && r.bottom <= H + 0.5
  const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
    [...e.classList].map((c) => '.' + c).join('')
  const out = []
  for (const e of document.querySelectorAll('body *')) {
    const r = e.getBoundingClientRect()
    if (r.width < 1 || r.height < 1 || getComputedStyle(e).visibility === 'hidden') continue
    if (r.right <= 0 || r.bottom <= 0 || r.left >= W || r.top >= H || inside(r)) continue
    let a = e.parentElement
    while (a && !roots.has(a) && !clips(a)) a = a.parentElement
    if (a && !roots.has(a)) continue
    out.push({ element: name(e), parent: e.parentElement ? name(e.parentElement) : '', text: (e.textContent || '').trim().slice(0, 40),
      rect: [r.left, r.top, r.right, r.bottom].map(Math.round), window: [W, H] })
  }
  return out
`

export async function assertInWindow(d, where) {
  const out = await d.executeScript(STICKING_OUT)
  assert.deepEqual(out, [], `${where}: elements reach past the window`)
}

// Every open dialog's footer and each of its buttons lie wholly inside the window.
export async function assertFootersInWindow(d, where) {
  const footers = await d.executeScript(`
    const W = window.innerWidth, H = window.innerHeight
    return [...document.querySelectorAll('.modal')].map((m) => {
      const f = m.querySelector('.modal-footer')
      const parts = f ? [f, ...f.querySelectorAll('button')] : []
      return {
        title: m.getAttribute('aria-label') || m.querySelector('.modal-title')?.textContent || '',
        footer: !!f,
        outside: parts.map((e) => e.getBoundingClientRect())
          .filter((r) => r.left < -0.5 || r.top < -0.5 || r.right > W + 0.5 || r.bottom > H + 0.5).length,
      }
    })`)
  assert.ok(footers.length > 0, `${where}: a dialog is open`)
  for (const f of footers) {
    assert.ok(f.footer, `${where}: the dialog "${f.title}" has a footer`)
    assert.equal(f.outside, 0, `${where}: the footer of "${f.title}" lies inside the window`)
  }
}

// Linux keyboards have no ⌘ key: no tooltip, label or hint names it.
export async function assertNoMacKeys(d, where) {
  const found = await d.executeScript(`
    return [...document.querySelectorAll('body *')].flatMap((e) => [e.getAttribute('title'), e.getAttribute('aria-label'),
      [...e.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('')])
      .filter((t) => t && /⌘|\\bCmd\\b/.test(t))`)
  assert.deepEqual(found, [], `${where}: texts name keys this keyboard lacks`)
}
