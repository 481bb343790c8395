// Recognises the interesting pieces of plain command output (error words,
// addresses, paths, numbers …) so that terminals and output views can colour
// them. One compiled pattern serves every caller.

export const errorWords =
  "errors?|fail(?:ed|ure|ures|s|ing)?|fatal|denied|refused|panic(?:ked)?|critical|crit|emerg|exception|traceback|segfault|killed|unreachable|timed out|invalid|unable|cannot|can't|dead|unhealthy|not found|no such file or directory"
export const warningWords = 'warn(?:ing|ings)?|deprecated|retrying|degraded'
export const successWords =
  'ok|okay|success(?:ful|fully)?|succeeded|passed|active|running|enabled|online|healthy|listen|established|accepted|completed?|ready|done|started'
export const infoWords = 'info|notice|debug|trace|note|hint'

// Foreground colour the stream highlighter gives each kind.
export const kindSgrCodes = {
  err: 91,
  warn: 93,
  ok: 92,
  info: 94,
  num: 33,
  str: 32,
  path: 36,
  url: 34,
  ip: 35,
  time: 90,
  hash: 90,
  user: 92,
  root: 91,
}

// Which named group decides a token's kind, most specific first.
export const tokenKindOrder = ['url', 'time', 'ip', 'path', 'str', 'err', 'warn', 'ok', 'info', 'hash', 'num']

const urlChar = '[^\\s"\'<>()\\[\\]{}\\x00-\\x1f]'
const urlEnd = '[^\\s"\'<>()\\[\\]{}\\x00-\\x1f.,;:!?]'
const url = `(?<url>\\b(?:https?|ftp|wss?):\\/\\/${urlChar}*${urlEnd})`

const prompt = '(?<prompt>\\b(?<pu>[a-z_][\\w.-]{0,31})@(?<ph>[a-z0-9][\\w.-]*[a-z0-9])(?<pp>:[~\\/][^\\s#$%>\\x00-\\x1f]*)?)'

const time =
  '(?<time>\\b\\d{4}-\\d{2}-\\d{2}(?:[T ]\\d{2}:\\d{2}(?::\\d{2}(?:[.,]\\d+)?)?(?:Z|[+-]\\d{2}:?\\d{2})?)?\\b' +
  '|\\b(?:jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec) {1,2}\\d{1,2} \\d{2}:\\d{2}(?::\\d{2})?\\b' +
  '|\\b\\d{1,2}:\\d{2}:\\d{2}(?:[.,]\\d+)?\\b)'

const uuid = '(?<uuid>\\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\b)'

const octet = '(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)'
const group6 = '[0-9a-f]{1,4}'
const ipv4 = `\\b${octet}(?:\\.${octet}){3}(?:\\/\\d{1,2})?(?::\\d{1,5})?\\b`
const mac = '\\b[0-9a-f]{2}(?::[0-9a-f]{2}){5}\\b'
const groups6 = `(?:${group6}(?::${group6})*)?`
const ipv6Body =
  `(?:(?:${group6}:){7}${group6}|(?=[0-9a-f:]{3,})${groups6}::${groups6})` + '(?:\\/\\d{1,3})?(?![\\w:])'
const ip = `(?<ip>${ipv4}|${mac}|(?<![\\w:.])${ipv6Body})`

const pathChar = '[\\w.@%+=,~-]'
const pathBody = `(?:~|\\.\\.|\\.)?\\/${pathChar}+(?:\\/${pathChar}*)*`
const path = `(?<path>(?<![\\w\\/.~:@-])${pathBody})`

const str = '(?<str>"[^"\\x00-\\x1f]{0,200}")'
const err = `(?<err>\\b(?:${errorWords})\\b|(?<!\\w)E:(?= ))`
const warn = `(?<warn>\\b(?:${warningWords})\\b|(?<!\\w)W:(?= ))`
const ok = `(?<ok>\\b(?:${successWords})\\b)`
const info = `(?<info>\\b(?:${infoWords})\\b)`
const hash = '(?<hash>\\b(?=[0-9a-f]*[a-f])(?=[0-9a-f]*\\d)[0-9a-f]{7,64}\\b)'
const numBody = '-?\\d+(?:\\.\\d+)?(?:[kmgtpe]i?b?|%|ms|us|ns|[smhdb])?(?![\\w.])'
const num = `(?<num>(?<![\\w.-])${numBody})`

// In this order: the first alternative that matches at a position wins.
const pieces = { url, prompt, time, uuid, ip, path, str, err, warn, ok, info, hash, num }

export const outputTokenPattern = new RegExp(Object.values(pieces).join('|'), 'gi')

// The scanner below reads the text once and tries a piece of the pattern only
// where the text around a position allows it to match: the whole pattern,
// tried at every position, is slow in engines that cannot compile it (it has
// lookbehinds and a hundred alternatives), and so is any per-position call.
// Tried alone, each piece compiles; its lookbehind is checked by the scanner.
const sticky = (source) => new RegExp(source, 'iy')
const urlRe = sticky(url)
const promptRe = sticky(prompt) // groups: 1 all, 2 user, 3 host, 4 ":path"
const timeRe = sticky(time)
const uuidRe = sticky(uuid)
const ipRe = sticky(`${ipv4}|${mac}`)
const ipv6Re = sticky(ipv6Body)
const pathRe = sticky(pathBody)
const strRe = sticky(str)
const errRe = sticky(err)
const numRe = sticky(numBody)

// Characters that a piece's lookbehind refuses right before it.
const notBefore = (chars) => new Set([...chars].map((c) => c.charCodeAt(0)))
const notBeforeIpv6 = notBefore(':.')
const notBeforePath = notBefore('/.~:@-')
const notBeforeNum = notBefore('.-')

// Every spelling of a word list written as words with optional endings
// ("fail(?:ed|s)?" gives fail, failed, fails).
function spellings(list) {
  const out = []
  for (const alternative of list.split(/\|(?![^(]*\))/)) {
    let forms = ['']
    for (const [, group, groupOptional, ch, chOptional] of alternative.matchAll(/\(\?:([^)]*)\)(\?)?|(.)(\?)?/g)) {
      if (group !== undefined) {
        const choices = group.split('|')
        if (groupOptional) choices.push('')
        forms = forms.flatMap((f) => choices.map((c) => f + c))
      } else forms = chOptional ? forms.flatMap((f) => [f + ch, f]) : forms.map((f) => f + ch)
    }
    out.push(...forms)
  }
  return out
}

// Single words and their kinds; the first words of the spellings that go on
// past the word ("timed out", "can't"), which the error piece decides; and a
// cheap signature of both (length, first two letters) that most other words miss.
// Built at the first scan: start-up shows no output yet.
const signature = (len, c0, c1) => len * 65536 + (c0 | 32) * 256 + (c1 | 32)
let words = null
function wordTables() {
  const keywords = new Map()
  const longStarts = new Set()
  const signatures = new Set()
  for (const [kind, list] of [['err', errorWords], ['warn', warningWords], ['ok', successWords], ['info', infoWords]]) {
    for (const word of spellings(list)) {
      const first = /^\w+/.exec(word)[0]
      if (first === word) {
        if (!keywords.has(word)) keywords.set(word, kind)
      } else longStarts.add(first)
      signatures.add(signature(first.length, first.charCodeAt(0), first.charCodeAt(1)))
    }
  }
  const longest = Math.max(...[...keywords.keys(), ...longStarts].map((w) => w.length))
  return { keywords, longStarts, signatures, longest }
}
const schemes = new Set(['http', 'https', 'ftp', 'ws', 'wss'])
const months = new Set(['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'])

// Character classes of ASCII codes; every other code is none of them.
const WORD = 1
const HEX = 2
const DIGIT = 4
const charClass = new Uint8Array(128)
for (let c = 0; c < 128; c++) {
  const ch = String.fromCharCode(c)
  if (/\w/.test(ch)) charClass[c] |= WORD
  if (/[0-9a-f]/i.test(ch)) charClass[c] |= HEX
  if (/\d/.test(ch)) charClass[c] |= DIGIT
}
const classOf = (code) => (code < 128 ? charClass[code] : 0)

const SPACE = 0x20
const QUOTE = 0x22
const MINUS = 0x2d
const DOT = 0x2e
const SLASH = 0x2f
const COLON = 0x3a
const AT = 0x40
const TILDE = 0x7e

const UPPER = /[A-Z]/

// Calls emit(text, kind) for consecutive pieces covering the text in order;
// kind is undefined for plain text. The pieces are those of outputTokenPattern
// run over the text from left to right.
export function scanTokens(text, emit) {
  let plain = 0 // start of the plain text not yet emitted
  scanTokenRanges(text, (start, end, kind) => {
    if (start > plain) emit(text.slice(plain, start), undefined)
    emit(text.slice(start, end), kind)
    plain = end
  })
  if (plain < text.length) emit(text.slice(plain), undefined)
}

// Calls onToken(start, end, kind) for each token of the text, in order, by
// position only (a caller that copies the text whole need not cut it up);
// kind may be undefined for a word that was read as a whole and is plain.
// Every token starts at a word's start or at one of " ~ . / - :, and the words
// and characters around decide which pieces of the pattern can match there.
export function scanTokenRanges(text, onToken) {
  const { keywords, longStarts, signatures, longest } = (words ??= wordTables())
  const n = text.length
  let last = 0 // where the last token ended
  let at = 0 // where a match ended: scanning goes on from there
  const token = (start, end, kind) => {
    onToken(start, end, kind)
    last = at = end
    return true
  }
  const piece = (re, start, kind) => {
    re.lastIndex = start
    const m = re.exec(text)
    return m !== null && m[0] !== '' && token(start, start + m[0].length, kind)
  }
  const promptAt = (start) => {
    promptRe.lastIndex = start
    const m = promptRe.exec(text)
    if (m === null) return false
    const user = m[2]
    token(start, start + user.length + 1 + m[3].length, user === 'root' ? 'root' : 'user')
    // the ":" before the path stays plain
    if (m[4] !== undefined) token(last + 1, start + m[0].length, 'path')
    return true
  }

  let i = 0
  while (i < n) {
    const code = text.charCodeAt(i)
    const cls = classOf(code)
    const before = i > 0 ? text.charCodeAt(i - 1) : -1
    if (cls & WORD) {
      let end = i + 1
      let all = cls
      let any = cls
      while (end < n) {
        const c = classOf(text.charCodeAt(end))
        if (!(c & WORD)) break
        all &= c
        any |= c
        end++
      }
      // no token starts inside a word
      if (classOf(before) & WORD) {
        i = end
        continue
      }
      const next = end < n ? text.charCodeAt(end) : -1
      const len = end - i
      const hex = (all & HEX) !== 0
      if (cls & DIGIT) {
        if (all & DIGIT && next !== COLON && next !== DOT && next !== MINUS && next !== 0x25) {
          // digits alone: a number unless a "." or "-" runs into them
          if (!notBeforeNum.has(before)) token(i, end, 'num')
        } else if (
          !(((next === MINUS && len === 4) || (next === COLON && len <= 2)) && all & DIGIT && piece(timeRe, i, 'time')) &&
          !(hex && len === 8 && next === MINUS && piece(uuidRe, i, 'hash')) &&
          !(((all & DIGIT && len <= 3 && next === DOT) || (hex && len === 2 && next === COLON)) && piece(ipRe, i, 'ip')) &&
          !(hex && len <= 4 && next === COLON && !notBeforeIpv6.has(before) && piece(ipv6Re, i, 'ip')) &&
          !(hex && any & DIGIT && !(all & DIGIT) && len >= 7 && len <= 64 && token(i, end, UPPER.test(text.slice(i, end)) ? undefined : 'hash')) &&
          !notBeforeNum.has(before)
        ) {
          piece(numRe, i, 'num')
        }
      } else if (
        !(next === COLON && len <= 5 && schemes.has(text.slice(i, end).toLowerCase()) && piece(urlRe, i, 'url')) &&
        !((next === DOT || next === MINUS || next === AT) && promptAt(i)) &&
        !(next === SPACE && len === 3 && months.has(text.slice(i, end).toLowerCase()) && piece(timeRe, i, 'time')) &&
        !(hex && len === 8 && next === MINUS && piece(uuidRe, i, 'hash')) &&
        !(hex && len === 2 && next === COLON && piece(ipRe, i, 'ip')) &&
        !(hex && len <= 4 && next === COLON && !notBeforeIpv6.has(before) && piece(ipv6Re, i, 'ip'))
      ) {
        if (len === 1 && next === COLON && end + 1 < n && text.charCodeAt(end + 1) === SPACE) {
          // "E: " and "W: " as apt prints them
          const c = code | 32
          if (c === 0x65) token(i, end + 1, 'err')
          else if (c === 0x77) token(i, end + 1, 'warn')
        } else if (len >= 2 && len <= longest && signatures.has(signature(len, code, text.charCodeAt(i + 1)))) {
          const word = text.slice(i, end).toLowerCase()
          const kind = keywords.get(word)
          if (kind !== undefined) token(i, end, kind)
          else if (longStarts.has(word)) piece(errRe, i, 'err')
        }
        if (at <= i && hex && any & DIGIT && len >= 7 && len <= 64) {
          token(i, end, UPPER.test(text.slice(i, end)) ? undefined : 'hash')
        }
      }
      i = at > i ? at : end
      continue
    }
    if (
      (code === QUOTE && piece(strRe, i, 'str')) ||
      ((code === TILDE || code === DOT || code === SLASH) &&
        !(classOf(before) & WORD) &&
        !notBeforePath.has(before) &&
        piece(pathRe, i, 'path')) ||
      (code === MINUS &&
        i + 1 < n &&
        classOf(text.charCodeAt(i + 1)) & DIGIT &&
        !(classOf(before) & WORD) &&
        !notBeforeNum.has(before) &&
        piece(numRe, i, 'num')) ||
      (code === COLON &&
        i + 1 < n &&
        text.charCodeAt(i + 1) === COLON &&
        !(classOf(before) & WORD) &&
        !notBeforeIpv6.has(before) &&
        piece(ipv6Re, i, 'ip'))
    ) {
      i = at
      continue
    }
    i++
  }
}

// Splits text into tokens {t, k} that cover it exactly, in order; plain text
// has no `k`.
export function tokenizeOutput(text) {
  const tokens = []
  scanTokens(text, (t, k) => tokens.push(k ? { t, k } : { t }))
  return tokens
}
