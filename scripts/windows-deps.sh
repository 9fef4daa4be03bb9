#!/usr/bin/env bash
# Builds the static Windows libraries of the mingw-w64 cross-build into a
# prefix outside the tree and prints that prefix as the last line of stdout.
#
#   scripts/windows-deps.sh [PREFIX]
#
# PREFIX defaults to ${XDG_CACHE_HOME:-$HOME/.cache}/brakvel/windows-deps.
# Sources are Debian's, fetched with apt-get source, at the very versions
# the Linux build uses (those of the installed -dev packages), so both
# builds link the same library code. A stamp in the prefix records those
# versions and a hash of the recipe; while it matches, nothing is done.
# Needs what scripts/install-deps.sh installs, deb-src entry included.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PREFIX="${1:-${XDG_CACHE_HOME:-$HOME/.cache}/brakvel/windows-deps}"
PREFIX="$(realpath -m "$PREFIX")"
case "$PREFIX/" in
  "$ROOT"/*) echo "windows-deps: the prefix must be outside the source tree: $PREFIX" >&2; exit 1 ;;
esac
WORK="$PREFIX.work"
STAMP="$PREFIX/brakvel-windows-deps.stamp"

mkdir -p "$(dirname "$PREFIX")"
exec 9> "$PREFIX.lock"
if ! flock -n 9; then
  echo "windows-deps: waiting for another run on $PREFIX" >&2
  flock 9
fi

# What the stamp records. Source packages are taken at the version of the
# installed -dev package built from them; header-only and GoogleTest come
# from the host's packages as they are; the toolchain counts too.
SOURCES=(libsdl2-dev liblua5.4-dev libsqlite3-dev libimgui-dev)
HOST_FILES=(libtinyobjloader-dev nlohmann-json3-dev libgtest-dev)
TOOLCHAIN=(gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev)
RECIPE=(scripts/windows-deps.sh cmake/mingw-w64.cmake
  windows/deps/CMakeLists.txt windows/deps/BrakvelWindowsDepsConfig.cmake windows/deps/tiny_obj_loader.cpp)

if ! versions="$(dpkg-query -W -f='${Package} ${Status} ${source:Package}=${source:Version} ${Version}\n' \
    "${SOURCES[@]}" "${HOST_FILES[@]}" "${TOOLCHAIN[@]}" 2>/dev/null)" \
   || grep -qv ' install ok installed ' <<< "$versions"; then
  echo "windows-deps: packages missing; run scripts/install-deps.sh" >&2
  exit 1
fi
source_of() { awk -v p="$1" '$1 == p { print $5 }' <<< "$versions"; }
version_of() { awk -v p="$1" '$1 == p { print $6 }' <<< "$versions"; }

stamp="$(
  for p in "${SOURCES[@]}"; do echo "source $(source_of "$p")"; done
  for p in "${HOST_FILES[@]}" "${TOOLCHAIN[@]}"; do echo "package $p=$(version_of "$p")"; done
  echo "recipe $(cd "$ROOT" && sha256sum "${RECIPE[@]}" | sha256sum | cut -d' ' -f1)"
)"
if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$stamp" ]; then
  echo "$PREFIX"
  exit 0
fi

echo "windows-deps: building into $PREFIX (a few minutes, once)" >&2
rm -rf "$WORK" "$PREFIX"
mkdir -p "$WORK/src" "$WORK/build" "$PREFIX"
LOG="$WORK/build.log"
: > "$LOG"
step() { echo "windows-deps: $1" >&2; }
run() {
  if ! "$@" >> "$LOG" 2>&1; then
    tail -n 40 "$LOG" >&2
    echo "windows-deps: failed: $*  (whole log: $LOG)" >&2
    exit 1
  fi
}

step "fetching Debian sources"
cd "$WORK/src"
srcs=()
for p in "${SOURCES[@]}"; do srcs+=("$(source_of "$p")"); done
if ! apt-get source --download-only "${srcs[@]}" >> "$LOG" 2>&1; then
  tail -n 10 "$LOG" >&2
  echo "windows-deps: apt-get source failed for ${srcs[*]}; scripts/install-deps.sh adds deb-src, and the -dev packages must be at the archive's version" >&2
  exit 1
fi
# apt checked the files against the signed archive index; dpkg-source
# still checks their sums, and only warns that the uploaders' keys are absent.
unpack() {
  local dsc
  dsc="$(ls "$1"_*.dsc)"
  run dpkg-source -x "$dsc" "$2"
}
unpack libsdl2 sdl2
unpack lua5.4 lua
unpack sqlite3 sqlite
unpack imgui imgui

step "generating sqlite3.c (host compiler and tclsh)"
mkdir -p "$WORK/build/sqlite-gen"
cd "$WORK/build/sqlite-gen"
run env CC=gcc CFLAGS=-O2 "$WORK/src/sqlite/configure" --disable-tcl
run make -j2 sqlite3.c

TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake"
CMAKE_COMMON=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBRAKVEL_WINDOWS_DEPS="$PREFIX")

step "building SDL2"
run cmake -S "$WORK/src/sdl2" -B "$WORK/build/sdl2" "${CMAKE_COMMON[@]}" \
  -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF
run cmake --build "$WORK/build/sdl2" -j 2
run cmake --install "$WORK/build/sdl2"

step "building Lua, SQLite, Dear ImGui, tinyobjloader and GoogleTest"
run cmake -S "$ROOT/windows/deps" -B "$WORK/build/deps" "${CMAKE_COMMON[@]}" \
  -DLUA_SOURCE_DIR="$WORK/src/lua" \
  -DSQLITE_AMALGAMATION_DIR="$WORK/build/sqlite-gen" \
  -DIMGUI_SOURCE_DIR="$WORK/src/imgui"
run cmake --build "$WORK/build/deps" -j 2
run cmake --install "$WORK/build/deps"

printf '%s\n' "$stamp" > "$STAMP.tmp"
mv "$STAMP.tmp" "$STAMP"
cd /
rm -rf "$WORK"
step "done"
echo "$PREFIX"
