// Reading a server's firewall state through its ServerSession.
import {
  parseConnection,
  parseDetect,
  parseFirewalldState,
  parseFirewalldZone,
  parseFirewalldZones,
  parseIptablesS,
  parseUfw,
} from './parse.js'
import { CONNECTION, DETECT, FIREWALLD_STATE, FIREWALLD_ZONES, UFW_LOAD, firewalldListAll, iptablesLoad } from './scripts.js'

export async function detectFirewalls(session) {
  return parseDetect(await session.run(DETECT))
}

// The live connection's addresses and SSH port. The profile's port stands in only when the
// server did not say (behind a port forward it is not the port sshd listens on).
export async function loadConnection(session) {
  const conn = parseConnection(await session.run(CONNECTION))
  if (conn.port === null) conn.port = Number(session.profile?.port) || 22
  return conn
}

export async function loadUfw(session) {
  return parseUfw(await session.sudo(UFW_LOAD))
}

// `zone` is the zone to show; empty picks the default zone.
export async function loadFirewalld(session, zone) {
  const out = await session.exec(FIREWALLD_STATE, { sudo: true })
  const state = { ...parseFirewalldState(out.stdout), zones: [], defaultZone: '', active: '', zone: '', settings: null }
  if (!state.running) return state
  Object.assign(state, parseFirewalldZones(await session.sudo(FIREWALLD_ZONES)))
  state.zone = zone && state.zones.includes(zone) ? zone : state.defaultZone
  if (state.zone) state.settings = parseFirewalldZone(await session.sudo(firewalldListAll(state.zone)))
  return state
}

export async function loadIptables(session, v6) {
  return { ...parseIptablesS(await session.sudo(iptablesLoad(v6))), v6 }
}
