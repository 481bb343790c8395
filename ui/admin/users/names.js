// Account and group names as useradd and groupadd take them. The whole name,
// with a trailing "$" of a machine account, is at most 32 characters: useradd
// refuses a 33rd ("invalid user name").
export const accountNamePattern = /^(?=.{1,32}$)[a-z_][a-z0-9_.-]{0,31}\$?$/

export function isAccountName(name) {
  return typeof name === 'string' && accountNamePattern.test(name)
}

// Names already on the server may come from other tools and not follow the
// pattern; they are quoted anyway, but never taken when they could read as
// an option or break a field of /etc/passwd.
export function isExistingName(name) {
  return typeof name === 'string' && /^[^\s:,/-][^\s:,/]{0,255}$/.test(name) && !/[\x00-\x1f\x7f]/.test(name)
}

export function checkExistingName(name, what = 'name') {
  if (!isExistingName(name)) throw new Error(`Invalid ${what}: ${JSON.stringify(String(name))}`)
  return name
}

export function checkNewName(name, what = 'user name') {
  if (!isAccountName(name)) throw new Error(`Invalid ${what}: ${JSON.stringify(String(name))}`)
  return name
}
