// A remote command that ended with a non-zero exit code. The message is what
// the command itself said, so pages can show it as it stands.
export class CommandError extends Error {
  constructor(out, cmd) {
    const text = out.stderr || out.stdout || `Command failed with exit code ${out.code}`
    super(text.trim())
    this.name = 'CommandError'
    this.out = out
    this.cmd = cmd
  }
}
