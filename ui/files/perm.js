// The permission grid: row r (owner, group, others), column c (read, write,
// execute) stands for one bit of the mode.
export function permBit(r, c) {
  return 1 << (8 - (3 * r + c))
}

export function initialOctal(mode) {
  return String(mode || '').padStart(3, '0').slice(-4)
}

export function octalValue(text) {
  const v = parseInt(text, 8)
  return Number.isNaN(v) ? 0 : v
}

export function validOctal(text) {
  return /^[0-7]{3,4}$/.test(text)
}

// Toggling keeps the special bits of a fourth digit.
export function toggleBit(text, bit) {
  return (octalValue(text) ^ bit).toString(8).padStart(3, '0')
}

export function cleanOctal(text) {
  return String(text).replace(/[^0-7]/g, '').slice(0, 4)
}
