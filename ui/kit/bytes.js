const encoder = new TextEncoder()

// Channel messages may arrive as buffers, byte views, number arrays or text;
// callers always get a Uint8Array.
export function toBytes(x) {
  if (x instanceof Uint8Array) return x
  if (x instanceof ArrayBuffer) return new Uint8Array(x)
  if (Array.isArray(x)) return Uint8Array.from(x)
  if (typeof x === 'string') return encoder.encode(x)
  return new Uint8Array(0)
}

const SLICE = 32768

export function toBase64(bytes) {
  const b = toBytes(bytes)
  let bin = ''
  // String.fromCharCode takes its arguments on the stack; slice to stay well
  // inside the engine's limit for large files.
  for (let i = 0; i < b.length; i += SLICE) {
    bin += String.fromCharCode.apply(null, b.subarray(i, i + SLICE))
  }
  return btoa(bin)
}

export function fromBase64(text) {
  const bin = atob(text)
  const out = new Uint8Array(bin.length)
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i)
  return out
}
