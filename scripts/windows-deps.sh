#!/usr/bin/env bash
# Builds the static Windows libraries of the mingw-w64 cross-build into a
# prefix outside the tree and prints that prefix as the last line of stdout.
#
#   scripts/windows-deps.sh [PREFIX]
#
# PREFIX defaults to ${XDG_CACHE_HOME:-$HOME/.cache}/brakvel/windows-deps.
# Sources are Debian's, fetched with apt-get source, at the very versions
# the Linux build uses (those of the installed -dev packages), so both
# builds link the same library code. The prefix holds three parts, each with
# a stamp of its versions and a hash of its recipe: the base (SDL2, Lua,
# SQLite, Dear ImGui, tinyobjloader, GoogleTest), ENet and GNU libintl
# (gettext's runtime library, for the game's languages). A part whose
# stamp matches is left alone, so a library added later builds by itself
# in a tree that is already there. A changed base rebuilds everything.
# Needs what scripts/install-deps.sh installs, deb-src entry included.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PREFIX="${1:-${XDG_CACHE_HOME:-$HOME/.cache}/brakvel/windows-deps}"
PREFIX="$(realpath -m "$PREFIX")"
case "$PREFIX/" in
  "$ROOT"/*) echo "windows-deps: the prefix must be outside the source tree: $PREFIX" >&2; exit 1 ;;
esac
WORK="$PREFIX.work"
# The stamp of a tree made before the parts had their own: the base part's
# versions, and a recipe hash no longer comparable. Left as it is.
LEGACY_STAMP="$PREFIX/brakvel-windows-deps.stamp"
stampFile() { echo "$PREFIX/brakvel-windows-deps.$1.stamp"; }
# What a part installed in the prefix, so that part alone can be taken out
# again.
manifestFile() { echo "$PREFIX/brakvel-windows-deps.$1.files"; }
dropFiles() {
  if [ -f "$(manifestFile "$1")" ]; then
    xargs -d '\n' rm -f < "$(manifestFile "$1")"
    rm -f "$(manifestFile "$1")"
  fi
}

mkdir -p "$(dirname "$PREFIX")"
exec 9> "$PREFIX.lock"
if ! flock -n 9; then
  echo "windows-deps: waiting for another run on $PREFIX" >&2
  flock 9
fi

# What the stamps record. Source packages are taken at the version of the
# installed -dev package built from them; header-only and GoogleTest come
# from the host's packages as they are; the toolchain counts too.
BASE_SOURCES=(libsdl2-dev liblua5.4-dev libsqlite3-dev libimgui-dev)
BASE_HOST_FILES=(libtinyobjloader-dev nlohmann-json3-dev libgtest-dev)
BASE_RECIPE=(cmake/mingw-w64.cmake
  windows/deps/CMakeLists.txt windows/deps/BrakvelWindowsDepsConfig.cmake windows/deps/tiny_obj_loader.cpp)
ENET_SOURCES=(libenet-dev)
ENET_RECIPE=(cmake/mingw-w64.cmake windows/deps/enet/CMakeLists.txt windows/deps/enet/BrakvelWindowsEnetConfig.cmake)
# gettext is the host's msgfmt too, so its version is the one on both sides.
INTL_SOURCES=(gettext)
# Built by gettext's own configure, with the compiler the toolchain file names.
INTL_RECIPE=(cmake/mingw-w64.cmake)
TOOLCHAIN=(gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev)

if ! versions="$(dpkg-query -W -f='${Package} ${Status} ${source:Package}=${source:Version} ${Version}\n' \
    "${BASE_SOURCES[@]}" "${ENET_SOURCES[@]}" "${INTL_SOURCES[@]}" "${BASE_HOST_FILES[@]}" "${TOOLCHAIN[@]}" 2>/dev/null)" \
   || grep -qv ' install ok installed ' <<< "$versions"; then
  echo "windows-deps: packages missing; run scripts/install-deps.sh" >&2
  exit 1
fi
source_of() { awk -v p="$1" '$1 == p { print $5 }' <<< "$versions"; }
version_of() { awk -v p="$1" '$1 == p { print $6 }' <<< "$versions"; }

LOG="$WORK/build.log"
step() { echo "windows-deps: $1" >&2; }
run() {
  if ! "$@" >> "$LOG" 2>&1; then
    tail -n 40 "$LOG" >&2
    echo "windows-deps: failed: $*  (whole log: $LOG)" >&2
    exit 1
  fi
}
# apt checked the files against the signed archive index; dpkg-source
# still checks their sums, and only warns that the uploaders' keys are absent.
fetch() {
  if ! apt-get source --download-only "$@" >> "$LOG" 2>&1; then
    tail -n 10 "$LOG" >&2
    echo "windows-deps: apt-get source failed for $*; scripts/install-deps.sh adds deb-src, and the -dev packages must be at the archive's version" >&2
    return 1
  fi
}
unpack() {
  local dsc
  dsc="$(ls "$1"_*.dsc)"
  run dpkg-source -x "$dsc" "$2"
}

TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake"
CMAKE_COMMON=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBRAKVEL_WINDOWS_DEPS="$PREFIX")

buildBase() {
  local srcs=() p
  for p in "${BASE_SOURCES[@]}"; do srcs+=("$(source_of "$p")"); done
  step "fetching Debian sources"
  cd "$WORK/src"
  fetch "${srcs[@]}" || exit 1
  unpack libsdl2 sdl2
  unpack lua5.4 lua
  unpack sqlite3 sqlite
  unpack imgui imgui

  step "generating sqlite3.c (host compiler and tclsh)"
  mkdir -p "$WORK/build/sqlite-gen"
  cd "$WORK/build/sqlite-gen"
  run env CC=gcc CFLAGS=-O2 "$WORK/src/sqlite/configure" --disable-tcl
  run make -j2 sqlite3.c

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
}

# ENet's own build files are not used: ours installs the static library
# with an imported target, as the base part's libraries have.
buildEnet() {
  step "fetching Debian's enet source"
  cd "$WORK/src"
  fetch "$(source_of libenet-dev)" || return 1
  unpack enet enet
  step "building ENet"
  run cmake -S "$ROOT/windows/deps/enet" -B "$WORK/build/enet" "${CMAKE_COMMON[@]}" \
    -DENET_SOURCE_DIR="$WORK/src/enet"
  run cmake --build "$WORK/build/enet" -j 2
  run cmake --install "$WORK/build/enet"
  cp "$WORK/build/enet/install_manifest.txt" "$(manifestFile enet)"
}

# GNU libintl alone: gettext-runtime's configure, then only its intl folder,
# static. No iconv: the catalogs and the game's texts are both UTF-8. No
# configure of libasprintf's folder either (--no-recursion): it is never
# built. Staged first, so the manifest holds exactly what went into the
# prefix.
buildIntl() {
  step "fetching Debian's gettext source"
  cd "$WORK/src"
  fetch "$(source_of gettext)" || return 1
  # Debian's patches touch only the build files, which its own build then
  # regenerates with autoreconf; unpatched, the tarball's configure and
  # Makefiles stand as they are. The library's code is the same either way.
  run dpkg-source --skip-patches -x "$(ls gettext_*.dsc)" gettext
  step "building GNU libintl"
  local build="$WORK/build/intl" stage="$WORK/stage/intl" f
  mkdir -p "$build"
  cd "$build"
  run "$WORK/src/gettext/gettext-runtime/configure" --no-recursion \
    --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix --prefix="$PREFIX" \
    --disable-shared --enable-static --with-included-gettext --disable-java --disable-csharp \
    --disable-libasprintf --without-libiconv-prefix --without-libintl-prefix \
    --disable-dependency-tracking
  run make -C intl -j 2
  run make -C intl install DESTDIR="$stage"
  # libtool's .la would point a libtool link at the staging paths.
  find "$stage" -name '*.la' -delete
  (cd "$stage$PREFIX" && find . -type f -o -type l) | sed "s|^\.|$PREFIX|" > "$(manifestFile intl)"
  cp -a "$stage$PREFIX"/. "$PREFIX"/
  for f in include/libintl.h lib/libintl.a; do
    [ -f "$PREFIX/$f" ] || { echo "windows-deps: gettext installed no $f" >&2; return 1; }
  done
}

# A part's stamp: its sources' versions, the host packages it copies, the
# toolchain's, and a hash of its recipe files and of the function that
# builds it (this script's other lines do not rebuild it).
stampOf() {
  local part="$1" fn="$2" p
  local -n sources="$3" hostFiles="$4" recipe="$5"
  for p in "${sources[@]}"; do echo "source $(source_of "$p")"; done
  for p in "${hostFiles[@]}" "${TOOLCHAIN[@]}"; do echo "package $p=$(version_of "$p")"; done
  echo "recipe $( { (cd "$ROOT" && cat "${recipe[@]}"); declare -f "$fn"; } | sha256sum | cut -d' ' -f1)"
  echo "part $part"
}
NO_FILES=()
baseStamp="$(stampOf base buildBase BASE_SOURCES BASE_HOST_FILES BASE_RECIPE)"
enetStamp="$(stampOf enet buildEnet ENET_SOURCES NO_FILES ENET_RECIPE)"
intlStamp="$(stampOf intl buildIntl INTL_SOURCES NO_FILES INTL_RECIPE)"

stampMatches() { [ -f "$(stampFile "$1")" ] && [ "$(cat "$(stampFile "$1")")" = "$2" ]; }
writeStamp() {
  printf '%s\n' "$2" > "$(stampFile "$1").tmp"
  mv "$(stampFile "$1").tmp" "$(stampFile "$1")"
}
# A tree stamped before the parts: its base stands while every version it
# records is still the one the base would record now.
legacyBaseMatches() {
  [ ! -f "$(stampFile base)" ] && [ -f "$LEGACY_STAMP" ] &&
    [ "$(grep -v '^recipe ' "$LEGACY_STAMP")" = "$(grep -Ev '^(recipe|part) ' <<< "$baseStamp")" ]
}

if stampMatches base "$baseStamp" && stampMatches enet "$enetStamp" && stampMatches intl "$intlStamp"; then
  echo "$PREFIX"
  exit 0
fi

rm -rf "$WORK"
mkdir -p "$WORK/src" "$WORK/build" "$PREFIX"
: > "$LOG"

if legacyBaseMatches; then
  step "keeping the libraries already in $PREFIX"
  writeStamp base "$baseStamp"
fi
if ! stampMatches base "$baseStamp"; then
  step "building into $PREFIX (a few minutes, once)"
  rm -rf "$PREFIX"
  mkdir -p "$PREFIX"
  buildBase
  writeStamp base "$baseStamp"
fi
if ! stampMatches enet "$enetStamp"; then
  dropFiles enet
  rm -f "$(stampFile enet)"
  # Without ENet the Windows game still builds, but has no co-op; the
  # game's CMake says so. The next run tries again.
  if (buildEnet); then
    writeStamp enet "$enetStamp"
  else
    step "ENet left out: Debian's enet source could not be fetched or built (log: $LOG)"
  fi
fi

# Likewise without libintl: the Windows game shows its texts in English.
if ! stampMatches intl "$intlStamp"; then
  dropFiles intl
  rm -f "$(stampFile intl)"
  if (buildIntl); then
    writeStamp intl "$intlStamp"
  else
    dropFiles intl
    step "GNU libintl left out: Debian's gettext source could not be fetched or built (log: $LOG)"
  fi
fi

cd /
stampMatches enet "$enetStamp" && stampMatches intl "$intlStamp" && rm -rf "$WORK"
step "done"
echo "$PREFIX"
