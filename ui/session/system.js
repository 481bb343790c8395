// One round trip that tells the pages which system they are on.
export const SYSTEM_PROBE =
  '. /etc/os-release 2>/dev/null; ' +
  'echo "$ID"; echo "$ID_LIKE"; echo "$PRETTY_NAME"; echo "$VERSION_ID"; echo "$VERSION_CODENAME"; ' +
  'p=; for c in apt-get dnf yum zypper apk pacman; do if command -v "$c" >/dev/null 2>&1; then p=$c; break; fi; done; echo "$p"; ' +
  'if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then echo 1; else echo 0; fi; ' +
  '(hostname 2>/dev/null || cat /etc/hostname); ' +
  'uname -m'

export function parseSystem(output) {
  const lines = output.split('\n')
  const line = (n) => (lines[n - 1] === undefined ? '' : lines[n - 1].trim())
  const pkgLine = line(6)
  return {
    osId: line(1),
    osLike: line(2),
    osName: line(3) || 'Linux',
    versionId: line(4),
    codename: line(5),
    pkg: pkgLine === 'apt-get' ? 'apt' : pkgLine || null,
    systemd: line(7) === '1',
    hostname: line(8),
    arch: line(9),
  }
}
