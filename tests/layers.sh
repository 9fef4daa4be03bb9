#!/usr/bin/env bash
# Layers point one way: each folder of src/ may include only the folders
# listed for it. Prints every include that reaches upwards.
set -u
src="${1:?usage: layers.sh SRC_DIR}"
declare -A allowed=(
  [core]="core"
  [platform]="platform"
  [audio]="audio core"
  [script]="script"
  [render]="render core platform"
  # The room's wire carries the fight's records, so it knows the fight.
  [net]="net core platform sim"
  # The player's language: gettext's lookups and where the catalogs are.
  [lang]="lang platform core"
  # The settings name their actions in the player's words.
  [store]="store core platform lang"
  # The server runs rooms' fights and speaks the rooms' wire.
  [server]="server store sim net core platform"
  # The rules of the fight: plain computation over the World, nothing of a
  # screen, a device, a file or a network.
  [sim]="sim core"
  # The screens draw what they are given; "backends" is Dear ImGui's own.
  [ui]="ui core sim render platform store lang backends"
  # The game on top puts everything together.
  [game]="game core sim ui render platform store net audio script lang backends"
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
# The fight's rules and the core take nothing from outside but the C++
# standard library: no SDL, GL, ImGui, Lua, SQLite or sockets, whose headers
# are named with a dot ("imgui.h", <SDL.h>, <GL/gl.h>).
for layer in sim core; do
  while IFS= read -r hit; do
    echo "${hit%%:*} takes a library the $layer layer must not: ${hit#*:}"
    bad=1
  done < <(grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*(<[^>]*[./][^>]*>|"[^/"]*")' -r "$src/$layer" || true)
done
exit "$bad"
