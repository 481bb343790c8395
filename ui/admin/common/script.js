// Administration scripts are lines joined by line feeds. A step that must
// stop the script calls `fail`, which prints its message on standard error and
// exits with status 1, so the task's last output line is that message.
export const FAIL_FN = "fail() { printf '%s\\n' \"$1\" >&2; exit 1; }"

export function adminScript(lines) {
  return [FAIL_FN, ...lines].filter((l) => l !== null && l !== undefined && String(l).trim() !== '').join('\n')
}
