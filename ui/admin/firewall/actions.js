// The firewall changes with their confirmations and SSH guards, apart from the views so that the
// scratch-server tests drive the same steps. `ctx` gives:
//   conn     the live connection (loadConnection): client address and SSH port
//   confirm  (title, message, {danger, confirmText}) => Promise<boolean>
//   run      (command, successText) => Promise<boolean>: sudo with toasts, true on success
// Each action resolves true when it ran something (the page then reloads), false when the user
// backed out before anything ran.
import {
  FIREWALLD_SERVICES,
  UFW_DISABLE,
  UFW_ENABLE,
  firewalldAddPort,
  firewalldAddRich,
  firewalldAddService,
  firewalldRemove,
  firewalldService,
  firewalldSetDefault,
  iptablesAddRule,
  iptablesDeleteAt,
  iptablesPolicy,
  IPTABLES_PERSIST_INSTALL,
  iptablesPersistProbe,
  iptablesSave,
  iptablesSshRule,
  ufwAddRule,
  ufwAllowSsh,
  ufwDefaults,
  ufwDeleteAdded,
  ufwDeleteNumbered,
} from './scripts.js'
import {
  ufwAddBlocksSsh,
  ufwDeleteLosesSsh,
  ufwRuleIsGuard,
  ufwSshAllowed,
  zoneAllowsSsh,
  zoneRemovalLosesSsh,
} from './ssh.js'
import { chainRules, parseFirewalldServices } from './parse.js'
import { describeLoss, guardRow, iptablesAddLoses, iptablesDeleteLoses, iptablesLostPackets, iptablesPolicyLoses } from './iptablesSsh.js'

const LOCKOUT = 'could lock you out of this server.'

// The guard before a change that would leave SSH closed: ask, add the rule that keeps it open,
// and go on only when that worked. 'go', 'cancel' (nothing ran) or 'stop' (the rule failed).
// `change` names the change ("Deleting it"), `verb` ends the button ("Allow 22/tcp and delete").
async function keepSshOpen(ctx, reason, change, verb, allowCmd) {
  const port = ctx.conn.port
  const ok = await ctx.confirm(
    'SSH is not allowed',
    `${reason} ${change} now ${LOCKOUT} A rule allowing ${port}/tcp will be added first.`,
    { confirmText: `Allow ${port}/tcp and ${verb}` },
  )
  if (!ok) return 'cancel'
  return (await ctx.run(allowCmd, '')) ? 'go' : 'stop'
}

// A change that removes the very rule the guard would add: only a warning can be given.
function warnLastRule(ctx, title, what) {
  return ctx.confirm(title, `${what} is the last rule that allows SSH (port ${ctx.conn.port}). Removing it ${LOCKOUT}`, {
    danger: true,
    confirmText: 'Remove anyway',
  })
}

function blockWarning(ctx, what) {
  const from = ctx.conn.client ? ` from your address ${ctx.conn.client}` : ''
  return ctx.confirm('Block SSH?', `${what} covers SSH (port ${ctx.conn.port})${from}. Adding it ${LOCKOUT}`, {
    danger: true,
    confirmText: 'Add anyway',
  })
}

// --- ufw ---

export async function ufwEnable(ctx, state) {
  if (!ufwSshAllowed(state, ctx.conn)) {
    // without that rule, enabling is exactly the lock-out the question was about
    const step = await keepSshOpen(ctx, `No rule allows SSH (port ${ctx.conn.port}).`, 'Enabling the firewall', 'enable', ufwAllowSsh(ctx.conn.port))
    if (step !== 'go') return step === 'stop'
  } else if (!(await ctx.confirm('Enable firewall?', 'UFW will be enabled and start on boot.', { confirmText: 'Enable' }))) {
    return false
  }
  await ctx.run(UFW_ENABLE, 'Firewall enabled')
  return true
}

export async function ufwDisable(ctx) {
  const ok = await ctx.confirm('Disable firewall?', 'All UFW rules will stop being enforced.', { danger: true, confirmText: 'Disable' })
  if (!ok) return false
  await ctx.run(UFW_DISABLE, 'Firewall disabled')
  return true
}

export async function ufwSetDefaults(ctx, state, values) {
  const cmd = ufwDefaults(values)
  if (state.active && values.incoming !== 'allow' && !ufwSshAllowed(state, ctx.conn)) {
    const step = await keepSshOpen(ctx, `No rule allows SSH (port ${ctx.conn.port}).`, 'Denying incoming traffic', 'apply', ufwAllowSsh(ctx.conn.port))
    if (step !== 'go') return step === 'stop'
  }
  await ctx.run(cmd, 'Default policies updated')
  return true
}

export async function ufwAdd(ctx, values) {
  const cmd = ufwAddRule(values)
  if (ufwAddBlocksSsh(values, ctx.conn) && !(await blockWarning(ctx, 'This rule'))) return false
  await ctx.run(cmd, 'Rule added')
  return true
}

// `load` re-reads the ufw state: the guard's new rule may renumber the list.
export async function ufwDeleteRule(ctx, state, rule, load) {
  let target = rule
  if (ufwDeleteLosesSsh(state, rule, ctx.conn)) {
    if (ufwRuleIsGuard(rule, ctx.conn.port)) {
      if (!(await warnLastRule(ctx, 'Delete rule?', `Rule #${rule.num}`))) return false
    } else {
      const step = await keepSshOpen(ctx, `Rule #${rule.num} is the last rule that allows SSH (port ${ctx.conn.port}).`, 'Deleting it', 'delete', ufwAllowSsh(ctx.conn.port))
      if (step !== 'go') return step === 'stop'
      target = (await load()).rules.find((r) => r.text === rule.text)
      if (!target) throw new Error(`Rule #${rule.num} is no longer in the list. Nothing was deleted.`)
    }
  } else {
    const ok = await ctx.confirm(
      'Delete rule?',
      `Delete rule #${rule.num}: ${rule.action} ${rule.dir} ${rule.to} from ${rule.from}?`,
      { danger: true, confirmText: 'Delete' },
    )
    if (!ok) return false
  }
  await ctx.run(ufwDeleteNumbered(target.num, target.text), 'Rule deleted')
  return true
}

export async function ufwDeleteAddedRule(ctx, line) {
  const cmd = ufwDeleteAdded(line)
  if (!(await ctx.confirm('Delete rule?', line, { danger: true, confirmText: 'Delete' }))) return false
  await ctx.run(cmd, 'Rule deleted')
  return true
}

// --- firewalld ---

export async function firewalldServices(session) {
  return parseFirewalldServices(await session.sudo(FIREWALLD_SERVICES))
}

export async function firewalldOpenPort(ctx, zone, port, proto) {
  await ctx.run(firewalldAddPort(zone, port, proto), `Opened ${port}/${proto}`)
  return true
}

export async function firewalldAllowService(ctx, zone, name) {
  await ctx.run(firewalldAddService(zone, name), `Allowed ${name}`)
  return true
}

export async function firewalldAddRichRule(ctx, zone, rule) {
  await ctx.run(firewalldAddRich(zone, rule), 'Rich rule added')
  return true
}

// `settings` is the zone's loaded settings (services, ports...).
export async function firewalldRemoveItem(ctx, zone, settings, kind, value) {
  const cmd = firewalldRemove(zone, kind, value)
  const port = ctx.conn.port
  if (zoneRemovalLosesSsh(settings, kind, value, port)) {
    if (kind === 'service') {
      const ok = await ctx.confirm('Remove SSH?', `Removing the ssh service ${LOCKOUT}`, { danger: true, confirmText: 'Remove anyway' })
      if (!ok) return false
    } else if (value === `${port}/tcp` && port !== 22) {
      if (!(await warnLastRule(ctx, 'Remove port?', `Port ${value}`))) return false
    } else {
      // the ssh service (port 22) or the single SSH port keeps the way in while a wider entry goes
      const allow = value === `${port}/tcp` ? firewalldAddService(zone, 'ssh') : firewalldAddPort(zone, String(port), 'tcp')
      const step = await keepSshOpen(ctx, `Port ${value} is the last entry of zone ${zone} that allows SSH (port ${port}).`, 'Removing it', 'remove', allow)
      if (step !== 'go') return step === 'stop'
    }
  } else if (!(await ctx.confirm(`Remove ${kind}?`, value, { danger: true, confirmText: 'Remove' }))) {
    return false
  }
  await ctx.run(cmd, 'Removed')
  return true
}

export async function firewalldMakeDefault(ctx, zone, settings) {
  if (!zoneAllowsSsh(settings, ctx.conn.port)) {
    const step = await keepSshOpen(
      ctx,
      `Zone ${zone} allows neither the ssh service nor port ${ctx.conn.port}/tcp.`,
      'Making it the default zone',
      'make default',
      firewalldAddPort(zone, String(ctx.conn.port), 'tcp'),
    )
    if (step !== 'go') return step === 'stop'
  }
  await ctx.run(firewalldSetDefault(zone), `Default zone set to ${zone}`)
  return true
}

export async function firewalldServiceAction(ctx, action) {
  const cmd = firewalldService(action)
  if (action === 'stop') {
    const ok = await ctx.confirm('Stop firewalld?', 'The firewall will stop filtering traffic.', { danger: true, confirmText: 'Stop' })
    if (!ok) return false
  }
  await ctx.run(cmd, `firewalld: ${action} done`)
  return true
}

// --- iptables ---

export async function iptablesAdd(ctx, state, values) {
  const cmd = iptablesAddRule(values, state.v6)
  if (iptablesAddLoses(state, values, ctx.conn).length && !(await blockWarning(ctx, 'This rule'))) return false
  await ctx.run(cmd, 'Rule added (not yet saved)')
  return true
}

// Where the guard's rule must go for `rules` (the chain as the change leaves it) to let every
// packet of the connection through: appended when that is enough, so the positions shown stay
// valid; first otherwise. Null when not even that helps.
function guardPlace(state, chain, rules, policy, conn) {
  const row = guardRow(chain, conn.port)
  if (!iptablesLostPackets(state, chain, [...rules, row], policy, conn).length) return 'A'
  if (!iptablesLostPackets(state, chain, [row, ...rules], policy, conn).length) return 'I'
  return null
}

function lossReason(chain, lost, port, what) {
  return `${what} nothing in ${chain} lets ${describeLoss(lost, port)} through.`
}

// `rule` is a row of chainRules: it knows its position in the chain.
export async function iptablesDelete(ctx, state, rule) {
  const lost = iptablesDeleteLoses(state, rule, ctx.conn)
  let pos = rule.pos
  if (lost.length) {
    const rest = chainRules(state.rules, rule.chain).filter((r) => r.pos !== rule.pos)
    const place = guardPlace(state, rule.chain, rest, state.policies[rule.chain], ctx.conn)
    const reason = lossReason(rule.chain, lost, ctx.conn.port, 'Without this rule')
    if (!place) {
      const ok = await ctx.confirm('Delete rule?', `${reason} Deleting it ${LOCKOUT}`, { danger: true, confirmText: 'Delete anyway' })
      if (!ok) return false
    } else {
      const allow = iptablesSshRule(state.v6, rule.chain, ctx.conn.port, place)
      const step = await keepSshOpen(ctx, reason, 'Deleting it', 'delete', allow)
      if (step !== 'go') return step === 'stop'
      // a rule put first moves the one to delete down by one
      if (place === 'I') pos += 1
    }
  } else if (!(await ctx.confirm('Delete rule?', rule.raw, { danger: true, confirmText: 'Delete' }))) {
    return false
  }
  await ctx.run(iptablesDeleteAt(state.v6, rule.chain, pos, rule.raw), 'Rule deleted (not yet saved)')
  return true
}

export async function iptablesSetPolicy(ctx, state, chain, target) {
  const cmd = iptablesPolicy(state.v6, chain, target)
  if (target !== 'ACCEPT') {
    const lost = iptablesPolicyLoses(state, chain, target, ctx.conn)
    if (lost.length) {
      const reason = lossReason(chain, lost, ctx.conn.port, `With the policy ${target}`)
      const step = await keepSshOpen(ctx, reason, `Setting the ${chain} policy to ${target}`, 'set policy', iptablesSshRule(state.v6, chain, ctx.conn.port, 'I'))
      if (step !== 'go') return step === 'stop'
    } else {
      const message =
        chain === 'INPUT'
          ? `Make sure a rule accepts SSH (port ${ctx.conn.port}) and established connections first, or you will be locked out.`
          : 'Traffic not matched by a rule will be dropped.'
      const ok = await ctx.confirm(`Set ${chain} policy to ${target}?`, message, { danger: true, confirmText: 'Set policy' })
      if (!ok) return false
    }
  }
  await ctx.run(cmd, `${chain} policy set to ${target}`)
  return true
}

// Saved rules mean something only if the system restores them at boot: where nothing does, the
// restore is installed with the user's consent (Debian, Ubuntu), or the save says plainly that a
// reboot loses the rules. `ctx.read(cmd)` runs a command with sudo and resolves with its output.
export async function iptablesSaveRules(ctx, state) {
  const persist = (await ctx.read(iptablesPersistProbe(state.v6))).trim()
  let restored = persist === 'debian' || persist === 'rhel'
  if (persist === 'debian-missing') {
    const install = await ctx.confirm(
      'Restore the rules at boot?',
      'Nothing restores iptables rules at boot on this server: that takes the iptables-persistent package. Install it and enable its restore at boot?',
      { confirmText: 'Install and save' },
    )
    if (install) {
      if (!(await ctx.run(IPTABLES_PERSIST_INSTALL, ''))) return true
      restored = true
    }
  }
  if (!restored) {
    const ok = await ctx.confirm(
      'Save without a restore at boot?',
      'The rules will be written to the file, but nothing on this server loads them at boot: after a reboot the tables start empty.',
      { confirmText: 'Save only' },
    )
    if (!ok) return false
  }
  if ((await ctx.run(iptablesSave(state.v6), restored ? 'Rules saved; they are restored at boot' : '')) && !restored) {
    ctx.warn('Rules saved to the file, but nothing restores them at boot.')
  }
  return true
}
