import { describe, it, expect } from 'vitest'
import { mount } from '@vue/test-utils'
import { h, reactive, nextTick } from 'vue'
import { stripAnsi, ansiToSpans, overwriteCarriageReturns, SPANS_MAX } from './ansi.js'
import LogText from './LogText.vue'

const ESC = '\x1b'

describe('overwriteCarriageReturns', () => {
  it.each([
    ['keeps only the last of percentages rewritten in place', '10%\r50%\r100%\n', '100%\n'],
    ['keeps CRLF line ends', 'a\r\nb\r\n', 'a\r\nb\r\n'],
    ['rewrites, then ends with CRLF', 'x\ry\r\nz', 'y\r\nz'],
    ['several carriage returns in a row', 'ab\r\rc', 'c'],
    ['a trailing lone carriage return drops its line', 'done\nprogress\r', 'done\n'],
    ['no carriage return at all', 'plain\ntext', 'plain\ntext'],
  ])('%s', (_, text, want) => {
    expect(overwriteCarriageReturns(text)).toBe(want)
  })

  it('handles a long line without backtracking', () => {
    const line = 'x'.repeat(2000000) + '\r' + 'y'
    expect(overwriteCarriageReturns(line)).toBe('y')
  })
})

describe('stripAnsi', () => {
  it.each([
    ['SGR and other CSI', `${ESC}[1;31mred${ESC}[0m ${ESC}[2K${ESC}[?25lok`, 'red ok'],
    ['OSC ended by BEL or ESC \\', `${ESC}]0;title\x07a${ESC}]8;;http://x${ESC}\\b`, 'ab'],
    ['OSC without an end stops at the next ESC', `${ESC}]0;title${ESC}[0mtext`, 'text'],
    ['charset designation and two-character sequences', `${ESC}(Ba${ESC}=b${ESC}>c`, 'abc'],
    ['colon parameters', `${ESC}[38:2::1:2:3mx`, 'x'],
    ['escapes first, then carriage-return overwriting', `50%${ESC}[0m\r100%${ESC}[K\r\n`, '100%\r\n'],
  ])('%s', (_, text, want) => {
    expect(stripAnsi(text)).toBe(want)
  })
})

// [name, text, spans as [text, class] pairs; class '' is plain]
const spanCases = [
  ['highlights plain text', 'Error: file not found', [['Error', 'hl-err'], [': file ', ''], ['not found', 'hl-err']]],
  ['program colours win over highlighting', `${ESC}[31mfailed 10.0.0.1${ESC}[0m ok`, [
    ['failed 10.0.0.1', 'a31'], [' ', ''], ['ok', 'hl-ok'],
  ]],
  ['bold colour, then bold cleared, then colour cleared', `${ESC}[1;92mPASS${ESC}[22m x${ESC}[39m done`, [
    ['PASS', 'a92 a-bold'], [' x', 'a92'], [' ', ''], ['done', 'hl-ok'],
  ]],
  ['bold alone keeps highlighting', `${ESC}[1mwarning${ESC}[0m`, [['warning', 'hl-warn']]],
  ['extended colours show grey, their values skipped', `${ESC}[38;5;1ma${ESC}[0m${ESC}[38;2;1;2;3;34mb${ESC}[48;5;7mc`, [
    ['a', 'a37'], ['b', 'a34'], ['c', 'a34'],
  ]],
  ['empty SGR resets', `${ESC}[35mx${ESC}[m y`, [['x', 'a35'], [' y', '']]],
  ['other sequences are dropped and plain pieces merged', `a${ESC}[Kb${ESC}]0;t\x07c`, [['abc', '']]],
  ['carriage returns are applied before escapes are read', `10%\r${ESC}[32m100%${ESC}[0m\n`, [['100%', 'a32'], ['\n', '']]],
  ['a prompt', 'root@web1:/var/www$ ls', [['root@web1', 'hl-root'], [':', ''], ['/var/www', 'hl-path'], ['$ ls', '']]],
]

describe('ansiToSpans', () => {
  it.each(spanCases)('%s', (_, text, want) => {
    expect(ansiToSpans(text).map((s) => [s.t, s.c || ''])).toEqual(want)
  })

  it('shows a text above the limit as one plain stripped span, and colours one at the limit', () => {
    const body = (n) => `${ESC}[31m` + 'e'.repeat(n) + `${ESC}[0m ok`
    const over = body(SPANS_MAX - 11)
    expect(over.length).toBe(400001)
    expect(ansiToSpans(over)).toEqual([{ t: 'e'.repeat(SPANS_MAX - 11) + ' ok' }])
    const at = body(SPANS_MAX - 12)
    expect(at.length).toBe(400000)
    expect(ansiToSpans(at).map((s) => s.c || '')).toEqual(['a31', '', 'hl-ok'])
  })
})

describe('LogText', () => {
  // Callers place it inside a pre-formatted element.
  function inPre(props) {
    const state = reactive(props)
    const w = mount({ render: () => h('pre', [h(LogText, state)]) })
    return { w, state }
  }

  it('renders spans as elements and plain text as text, never as markup', () => {
    const { w } = inPre({ text: `<b>bold</b> ${ESC}[31mred${ESC}[0m failed\n`, placeholder: 'No output' })
    expect(w.findAll('b')).toHaveLength(0)
    expect(w.findAll('pre > span').map((s) => [s.text(), s.classes()])).toEqual([
      ['/b', ['hl-path']],
      ['red', ['a31']],
      ['failed', ['hl-err']],
    ])
    expect(w.find('pre').element.textContent).toBe('<b>bold</b> red failed\n')
  })

  it('shows the placeholder for an empty text and follows text changes', async () => {
    const { w, state } = inPre({ text: '', placeholder: 'No output yet' })
    expect(w.find('pre > span.placeholder').text()).toBe('No output yet')
    state.text = 'warning'
    await nextTick()
    expect(w.find('span.placeholder').exists()).toBe(false)
    expect(w.findAll('pre > span').map((s) => [s.text(), s.classes()])).toEqual([['warning', ['hl-warn']]])
    expect(w.find('pre').element.textContent).toBe('warning')
  })
})
