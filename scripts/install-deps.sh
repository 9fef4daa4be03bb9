#!/usr/bin/env bash
# Installs every Debian package Brakvel needs to build, run and test.
# Idempotent: packages already present are left alone and apt is not touched.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libimgui-dev liblua5.4-dev libsqlite3-dev libtinyobjloader-dev
  libssl-dev libasio-dev nlohmann-json3-dev libutf8proc-dev openssl libenet-dev
  libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  redis-server libhiredis-dev
  postgresql libpq-dev
  fonts-liberation2
  xvfb xdotool libx11-dev libgl1-mesa-dri
  libpng-dev dpkg-dev lintian desktop-file-utils appstream file systemd
  mingw-w64 wine64 zip unzip tcl
  gettext
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# scripts/windows-deps.sh builds the Windows libraries from Debian's own
# sources, so apt needs a deb-src line for the Debian archive this machine
# already installs from. Overridable so the detection can be tried on a copy.
APT_ETC="${BRAKVEL_APT_ETC:-/etc/apt}"
SRC_FILE="$APT_ETC/sources.list.d/brakvel-deb-src.sources"

# Every enabled entry as "type<TAB>uri<TAB>suite<TAB>signed-by", one per
# type, URI and suite, from both the deb822 and the one-line formats.
apt_entries() {
  local f
  for f in "$APT_ETC"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush(   nt, nu, ns, t, u, s, ta, ua, sa) {
        if (enabled != "no" && types != "" && uris != "" && suites != "") {
          nt = split(types, ta, " "); nu = split(uris, ua, " "); ns = split(suites, sa, " ")
          for (t = 1; t <= nt; t++) for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++)
            printf "%s\t%s\t%s\t%s\n", ta[t], ua[u], sa[s], signed
        }
        types = uris = suites = signed = key = ""; enabled = "yes"
      }
      BEGIN { enabled = "yes" }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { if (key == "signed-by") signed = ""; next }   # inline key: leave it to the keyring
      {
        key = tolower(substr($0, 1, index($0, ":") - 1))
        val = substr($0, index($0, ":") + 1); gsub(/^[ \t]+|[ \t]+$/, "", val)
        if (key == "types") types = val
        else if (key == "uris") uris = val
        else if (key == "suites") suites = val
        else if (key == "signed-by") signed = val
        else if (key == "enabled") enabled = tolower(val)
      }
      END { flush() }' "$f"
  done
  for f in "$APT_ETC"/sources.list "$APT_ETC"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '
      { sub(/#.*/, "") }
      $1 == "deb" || $1 == "deb-src" {
        type = $1; i = 2; signed = ""
        if ($2 ~ /^\[/) {
          opts = ""
          for (; i <= NF; i++) { opts = opts " " $i; if ($i ~ /\]$/) { i++; break } }
          gsub(/[\[\]]/, "", opts)
          n = split(opts, o, " ")
          for (k = 1; k <= n; k++) if (o[k] ~ /^signed-by=/) signed = substr(o[k], 11)
        }
        if (i + 1 <= NF) printf "%s\t%s\t%s\t%s\n", type, $i, $(i + 1), signed
      }' "$f"
  done
}

# The main Debian archive: any mirror whose path ends in /debian, which
# leaves out debian-security and debian-ports.
is_debian_main() { [[ "${1%/}" =~ ^[a-z+]+://[^[:space:]]+/debian$ ]]; }

src_needed=0
src_uri="" src_suites="" src_signed=""
entries="$(apt_entries)"
have_src=0
while IFS=$'\t' read -r type uri suite signed; do
  [ -n "$type" ] || continue
  is_debian_main "$uri" || continue
  if [ "$type" = "deb-src" ]; then
    have_src=1
  elif [ "$type" = "deb" ]; then
    # The first Debian entry's URI; all of its suites.
    if [ -z "$src_uri" ]; then src_uri="$uri"; src_signed="$signed"; fi
    if [ "${uri%/}" = "${src_uri%/}" ] && [[ " $src_suites " != *" $suite "* ]]; then
      src_suites="${src_suites:+$src_suites }$suite"
    fi
  fi
done <<< "$entries"
if [ "$have_src" -eq 0 ]; then
  if [ -z "$src_uri" ]; then
    echo "install-deps: no Debian archive among apt's sources; cannot add deb-src" >&2
    exit 1
  fi
  src_needed=1
fi

# An entry whose index was never fetched is as good as none.
sources_fetched=0
if compgen -G "/var/lib/apt/lists/*_source_Sources*" > /dev/null; then sources_fetched=1; fi

[ ${#missing[@]} -eq 0 ] && [ "$src_needed" -eq 0 ] && [ "$sources_fetched" -eq 1 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if [ "$src_needed" -eq 1 ]; then
  echo "Adding deb-src for $src_uri ($src_suites) in $SRC_FILE"
  {
    echo "Types: deb-src"
    echo "URIs: $src_uri"
    echo "Suites: $src_suites"
    echo "Components: main"
    if [ -n "$src_signed" ]; then echo "Signed-By: $src_signed"; fi
  } | $SUDO tee "$SRC_FILE" > /dev/null
fi
$SUDO apt-get update -q
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
