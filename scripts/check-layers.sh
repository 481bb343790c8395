#!/usr/bin/env bash
# Fails when a file under src/ includes a file of a higher layer, or of a layer beside its own
# that it must not know. Layers, lowest first:
#   lib  →  store  →  ssh | local | shell  →  commands  →  app
# ssh, local and shell stand side by side and include none of each other: ssh and local hand
# their output to plain callbacks, and commands connects those to the page's channels.
# The front end mirrors it, lowest first:
#   kit  →  session | servers | terminal | files  →  admin  →  app
# kit (bridge, api, helpers, dialogs, toasts) imports only itself; app (the frame: App, Workspace,
# tab bar, dialog host, module table, updater UI) sits on top and nothing imports it.
# Usage: check-layers.sh [SRC_DIR [UI_DIR]]
set -uo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
src="${1:-$top/src}"
ui="${2:-$(dirname "$src")/ui}"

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
pushd "$src" >/dev/null || exit 2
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
popd >/dev/null

# What each front-end folder may import besides itself (relative imports only; npm packages are
# outside the layers).
ui_allowed() {
  case "$1" in
    kit) echo "" ;;
    session | servers | terminal | files) echo "kit session servers terminal files" ;;
    admin) echo "kit session servers terminal files" ;;
    app) echo "kit session servers terminal files admin" ;;
    *) return 1 ;;
  esac
}

pushd "$ui" >/dev/null || exit 2
for dir in */; do
  layer="${dir%/}"
  [ "$layer" = node_modules ] || [ "$layer" = dist ] && continue
  if ! ok="$(ui_allowed "$layer")"; then
    echo "ui/$layer: a folder of no known layer (add it to scripts/check-layers.sh)"
    bad=1
    continue
  fi
  # Each import's target folder, resolved in one awk pass (a path per line is too slow in bash).
  while IFS=: read -r file line spec to; do
    [ "$to" = "$layer" ] || [ "$to" = .. ] && continue
    case " $ok " in *" $to "*) continue ;; esac
    echo "ui/$file:$line: $layer imports \"$spec\" of layer $to"
    bad=1
  done < <(grep -rnoE --include='*.js' --include='*.vue' \
    "(from|import)[[:space:]]*\(?[[:space:]]*'\.\.?/[^']+'" "$layer" |
    sed -E "s/^([^:]+):([0-9]+):.*'([^']+)'$/\1:\2:\3/" |
    awk -F: '{
      n = split($1, p, "/"); depth = 0
      for (i = 1; i < n; i++) stack[++depth] = p[i]
      m = split($3, q, "/")
      for (i = 1; i <= m; i++) {
        if (q[i] == "..") { if (depth > 0) depth--; else { depth = -1; break } }
        else if (q[i] != ".") stack[++depth] = q[i]
      }
      print $1 ":" $2 ":" $3 ":" (depth < 1 ? ".." : stack[1])
    }')
done
popd >/dev/null

[ $bad -eq 0 ] && echo "layers: every include and import points down"
exit $bad
