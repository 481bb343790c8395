// Remote paths are always POSIX paths, whatever this machine is.

export function joinPath(dir, name) {
  if (name.startsWith('/')) return name
  if (dir.endsWith('/')) return dir + name
  return dir + '/' + name
}

function trimSlashes(path) {
  return path.replace(/\/+$/, '')
}

export function parentDir(path) {
  if (path === '/' || path === '') return '/'
  const p = trimSlashes(path)
  const i = p.lastIndexOf('/')
  return i <= 0 ? '/' : p.slice(0, i)
}

export function baseName(path) {
  const p = trimSlashes(path)
  const name = p.slice(p.lastIndexOf('/') + 1)
  return name === '' ? '/' : name
}
