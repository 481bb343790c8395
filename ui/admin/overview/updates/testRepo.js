// mk NAME VERSION DIR [POSTINST] builds a package into /opt/repo/DIR; index DIR ORIGIN LABEL SUITE
// writes that directory's Packages and Release files.
export const REPO_TOOLS = `set -e
mk() {
  d=$(mktemp -d); mkdir -p "$d/DEBIAN"
  printf 'Package: %s\\nVersion: %s\\nArchitecture: all\\nMaintainer: QV <qv@example.invalid>\\nDescription: test package\\n' "$1" "$2" > "$d/DEBIAN/control"
  if [ -n "$4" ]; then printf '#!/bin/sh\\n%s\\n' "$4" > "$d/DEBIAN/postinst"; chmod 755 "$d/DEBIAN/postinst"; fi
  mkdir -p "/opt/repo/$3"; dpkg-deb -b "$d" "/opt/repo/$3/$1_$2_all.deb" >/dev/null; rm -rf "$d"
}
index() {
  cd "/opt/repo/$1"; : > Packages
  for f in *.deb; do
    dpkg-deb -f "$f" >> Packages
    printf 'Filename: ./%s\\nSize: %s\\nSHA256: %s\\n\\n' "$f" "$(stat -c %s "$f")" "$(sha256sum "$f" | cut -d' ' -f1)" >> Packages
  done
  printf 'Origin: %s\\nLabel: %s\\nSuite: %s\\nCodename: %s\\nDate: %s\\nSHA256:\\n %s %s Packages\\n' "$2" "$3" "$4" "$4" "$(date -Ru)" \\
    "$(sha256sum Packages | cut -d' ' -f1)" "$(stat -c %s Packages)" > Release
}`

// A local apt repository for the scratch tests: qv-app 1.0 and qv-kern 1.0 installed, 2.0 of each
// published, qv-app in an ordinary suite and qv-kern in a security suite labelled as Debian's
// (the origin unattended-upgrades picks), whose postinst asks for a reboot as a kernel's does.
export const LOCAL_REPO = `${REPO_TOOLS}
mk qv-app 1.0 old; mk qv-kern 1.0 old
dpkg -i /opt/repo/old/*.deb >/dev/null
mk qv-app 2.0 main; mk qv-kern 2.0 security 'touch /var/run/reboot-required'
index main QV QV qvtest; index security Debian Debian-Security bookworm-security
printf 'deb [trusted=yes] file:/opt/repo/main ./\\ndeb [trusted=yes] file:/opt/repo/security ./\\n' > /etc/apt/sources.list.d/qv-local.list
apt-get update -qq >/dev/null 2>&1`
