// Probe scripts print sections, each headed by a line "==" + name. The page
// reads each section by name, so the order of the probe's steps and a step
// that printed nothing do not matter.
const HEADER = /^==(\w[\w-]*)$/

// A Map from section name to its non-blank lines as printed; lines before the
// first header are dropped.
export function splitSections(text) {
  const sections = new Map()
  let current = null
  for (const raw of String(text).split('\n')) {
    const line = raw.replace(/\r$/, '')
    const m = HEADER.exec(line)
    if (m) {
      current = m[1]
      if (!sections.has(current)) sections.set(current, [])
    } else if (current !== null && line.trim() !== '') {
      sections.get(current).push(line)
    }
  }
  return sections
}

// The lines of one section, empty when the probe printed none.
export function section(sections, name) {
  return sections.get(name) || []
}
