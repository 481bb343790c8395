#!/usr/bin/env bash
# Fails when a file under src/ includes a file of a higher layer, or of a layer beside its own
# that it must not know. Layers, lowest first:
#   lib  →  store  →  ssh | local | shell  →  commands  →  app
# ssh, local and shell stand side by side and include none of each other: ssh and local hand
# their output to plain callbacks, and commands connects those to the page's channels.
# Usage: check-layers.sh [SRC_DIR]
set -uo pipefail
src="${1:-$(cd "$(dirname "$0")/.." && pwd)/src}"

# What each layer may include besides itself.
allowed() {
  case "$1" in
    lib) echo "" ;;
    store) echo "lib" ;;
    ssh) echo "lib store" ;;
    local | shell) echo "lib" ;;
    commands) echo "lib store ssh local shell" ;;
    app) echo "lib store ssh local shell commands" ;;
    *) return 1 ;;
  esac
}

bad=0
cd "$src" || exit 2
for dir in */; do
  layer="${dir%/}"
  if ! ok="$(allowed "$layer")"; then
    echo "src/$layer: a folder of no known layer (add it to scripts/check-layers.sh)"
    bad=1
    continue
  fi
  while IFS=: read -r file line target; do
    to="${target%%/*}"
    [ "$to" = "$layer" ] && continue
    case " $ok " in *" $to "*) continue ;; esac
    echo "src/$file:$line: $layer includes \"$target\" of layer $to"
    bad=1
  done < <(grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+/[^"]+"' "$layer" |
    sed -E 's/^([^:]+):([0-9]+):.*"([^"]+)"$/\1:\2:\3/')
done
[ $bad -eq 0 ] && echo "layers: every include points down"
exit $bad
