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
const ipv6 =
  `(?<![\\w:.])(?:(?:${group6}:){7}${group6}|(?=[0-9a-f:]{3,})${groups6}::${groups6})` + '(?:\\/\\d{1,3})?(?![\\w:])'
const ip = `(?<ip>${ipv4}|${mac}|${ipv6})`

const pathChar = '[\\w.@%+=,~-]'
const path = `(?<path>(?<![\\w\\/.~:@-])(?:~|\\.\\.|\\.)?\\/${pathChar}+(?:\\/${pathChar}*)*)`

const str = '(?<str>"[^"\\x00-\\x1f]{0,200}")'
const err = `(?<err>\\b(?:${errorWords})\\b|(?<!\\w)E:(?= ))`
const warn = `(?<warn>\\b(?:${warningWords})\\b|(?<!\\w)W:(?= ))`
const ok = `(?<ok>\\b(?:${successWords})\\b)`
const info = `(?<info>\\b(?:${infoWords})\\b)`
const hash = '(?<hash>\\b(?=[0-9a-f]*[a-f])(?=[0-9a-f]*\\d)[0-9a-f]{7,64}\\b)'
const num = '(?<num>(?<![\\w.-])-?\\d+(?:\\.\\d+)?(?:[kmgtpe]i?b?|%|ms|us|ns|[smhdb])?(?![\\w.]))'

// In this order: the first alternative that matches at a position wins.
const pieces = { url, prompt, time, uuid, ip, path, str, err, warn, ok, info, hash, num }

export const outputTokenPattern = new RegExp(Object.values(pieces).join('|'), 'gi')

// Match arrays are read by group number: building `groups` objects for every
// match costs more than the matching itself on busy terminals. A piece's first
// group is its named one; the prompt's user, host and path groups follow it.
function groupCount(source) {
  return new RegExp(`(?:${source})|`).exec('').length - 1
}
const group = {}
{
  let at = 1
  for (const [name, source] of Object.entries(pieces)) {
    group[name] = at
    at += groupCount(source)
  }
}
const PROMPT_USER = group.prompt + 1
const PROMPT_HOST = group.prompt + 2
const PROMPT_PATH = group.prompt + 3
const kindGroups = tokenKindOrder.map((k) => [k, group[k]])

const UPPER = /[A-Z]/

// Calls emit(text, kind) for consecutive pieces covering the text in order;
// kind is undefined for plain text.
export function scanTokens(text, emit) {
  const re = outputTokenPattern
  let pos = 0
  re.lastIndex = 0
  let m
  while ((m = re.exec(text)) !== null) {
    const whole = m[0]
    if (whole === '') {
      re.lastIndex++
      continue
    }
    if (m.index > pos) emit(text.slice(pos, m.index), undefined)
    if (m[group.prompt] !== undefined) {
      const user = m[PROMPT_USER]
      emit(`${user}@${m[PROMPT_HOST]}`, user === 'root' ? 'root' : 'user')
      const path = m[PROMPT_PATH]
      if (path !== undefined) {
        emit(':', undefined)
        emit(path.slice(1), 'path')
      }
    } else if (m[group.uuid] !== undefined) {
      emit(whole, 'hash')
    } else {
      let kind
      for (const [k, i] of kindGroups) {
        if (m[i] !== undefined) {
          kind = k
          break
        }
      }
      // only lower-case hashes are highlighted
      emit(whole, kind === 'hash' && UPPER.test(whole) ? undefined : kind)
    }
    pos = m.index + whole.length
  }
  if (pos < text.length) emit(text.slice(pos), undefined)
}

// Splits text into tokens {t, k} that cover it exactly, in order; plain text
// has no `k`.
export function tokenizeOutput(text) {
  const tokens = []
  scanTokens(text, (t, k) => tokens.push(k ? { t, k } : { t }))
  return tokens
}
