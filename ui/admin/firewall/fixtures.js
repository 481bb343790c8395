// Real output captured on the scratch server, for the parser tests.
const FIXTURES = import.meta.glob('./fixtures/*.txt', { query: '?raw', import: 'default', eager: true })

export function fixture(name) {
  const text = FIXTURES[`./fixtures/debian12-${name}.txt`]
  if (text === undefined) throw new Error(`no fixture ${name}`)
  return text
}
