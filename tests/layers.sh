#!/usr/bin/env bash
# Layers point one way: each folder of src/ may include only the folders
# listed for it. Prints every include that reaches upwards.
set -u
src="${1:?usage: layers.sh SRC_DIR}"
declare -A allowed=(
  [core]="core"
  [platform]="platform"
  [audio]="audio"
  [script]="script"
  [render]="render core platform"
  [net]="net core platform"
  [store]="store core platform"
  [server]="server store"
)
bad=0
for layer in "${!allowed[@]}"; do
  [ -d "$src/$layer" ] || continue
  while IFS= read -r hit; do
    file="${hit%%:*}"
    target="$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$hit")"
    case " ${allowed[$layer]} " in
      *" $target "*) ;;
      *) echo "$file reaches up into $target/: ${hit#*:}"; bad=1 ;;
    esac
  done < <(grep -HE '^[[:space:]]*#[[:space:]]*include "[^/"]+/' -r "$src/$layer" || true)
done
exit "$bad"
