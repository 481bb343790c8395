// The firewall page's action context for the scratch-server tests: every question answered by
// `answers` (yes unless named), every command run with sudo through the real session; questions,
// failures and warnings are kept for the checks.
export function scratchPage(session, conn, answers = {}) {
  const ctx = {
    conn,
    asked: [],
    errors: [],
    warnings: [],
    confirm: async (title, message, options = {}) => {
      ctx.asked.push({ title, message, ...options })
      return answers[title] ?? true
    },
    run: async (cmd) => {
      try {
        await session.sudo(cmd)
        return true
      } catch (e) {
        ctx.errors.push(e.message)
        return false
      }
    },
    read: (cmd) => session.sudo(cmd),
    warn: (text) => ctx.warnings.push(text),
  }
  return ctx
}
