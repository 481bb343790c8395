import { shellQuote } from '../../../kit/quote.js'

export const POWER_DELAYS = [
  { label: 'Now', minutes: 0 },
  { label: 'In 1 minute', minutes: 1 },
  { label: 'In 5 minutes', minutes: 5 },
  { label: 'In 15 minutes', minutes: 15 },
  { label: 'In 30 minutes', minutes: 30 },
  { label: 'In 1 hour', minutes: 60 },
]

export const cancelShutdownCommand = 'shutdown -c 2>&1'

// Reboots or powers off now (detached, two seconds later, so the command answers before the
// connection drops) or after `minutes` with a wall message to the logged-in users.
export function powerScript(action, minutes) {
  if (action !== 'reboot' && action !== 'poweroff') throw new Error(`Invalid power action: ${action}`)
  if (!POWER_DELAYS.some((d) => d.minutes === minutes)) throw new Error(`Invalid delay: ${minutes}`)
  if (minutes === 0) {
    return `nohup sh -c 'sleep 2; if [ -d /run/systemd/system ]; then systemctl ${action}; else ${action}; fi' >/dev/null 2>&1 </dev/null & echo scheduled`
  }
  const cmd = `shutdown ${action === 'reboot' ? '-r' : '-P'} +${minutes} ${shellQuote(`Scheduled ${action} from Quorvane`)}`
  return [
    'if [ -d /run/systemd/system ]; then',
    `  ${cmd} 2>&1`,
    'else',
    // a classic shutdown waits for its time, so it runs in the background; one that fails at
    // once (wrong arguments, not allowed) must still fail the command
    `  nohup ${cmd} >/dev/null 2>&1 </dev/null &`,
    '  p=$!',
    '  sleep 1',
    '  if ! kill -0 "$p" 2>/dev/null && ! wait "$p"; then',
    `    echo ${shellQuote(`Could not schedule the ${action}: shutdown failed`)} >&2`,
    '    exit 1',
    '  fi',
    'fi',
  ].join('\n')
}
