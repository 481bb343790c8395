// Administration scripts are lines joined by line feeds. A step that must
// stop the script calls `fail`, which prints its message on standard error and
// exits with status 1, so the task's last output line is that message.
export const FAIL_FN = "fail() { printf '%s\\n' \"$1\" >&2; exit 1; }"

// Joins script lines; nested lists are flattened and empty parts dropped, so a
// builder can write `cond && 'line'` or `cond ? [...] : null`.
export function scriptLines(...parts) {
  return parts
    .flat(Infinity)
    .filter((l) => l !== null && l !== undefined && l !== false && String(l).trim() !== '')
    .join('\n')
}

// A script whose steps may call `fail`.
export function adminScript(lines) {
  return scriptLines(FAIL_FN, lines)
}
