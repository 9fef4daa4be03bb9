#!/usr/bin/env bash
# Debian's own checks on the packages and the desktop files: lintian with no
# error, the .desktop entry and the AppStream metadata valid, both as
# shipped inside the package.
set -u
pkgdir="${1:?usage: lint.sh PACKAGE_DIR PACKAGING_DIR}"
src="${2:?usage: lint.sh PACKAGE_DIR PACKAGING_DIR}"
bad=0
debs=("$pkgdir"/brakvel_*.deb "$pkgdir"/brakvel-server_*.deb)
for d in "${debs[@]}"; do
  [ -f "$d" ] || { echo "missing package: $d"; exit 1; }
done
root="$(mktemp -d /tmp/brakvel-lint-XXXXXX)"
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$pkgdir"/brakvel_*.deb "$root"
dpkg-deb -x "$pkgdir"/brakvel-server_*.deb "$root"

echo "== lintian"
lintian --fail-on error --allow-root "${debs[@]}" || bad=1
# The server's maintainer scripts run as root on the operator's machine:
# there not even a warning passes.
lintian --fail-on error,warning --allow-root "$pkgdir"/brakvel-server_*.deb || bad=1
echo "== desktop-file-validate"
desktop-file-validate "$root"/usr/share/applications/*.desktop || bad=1
echo "== appstreamcli validate"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || bad=1
echo "== systemd-analyze verify"
# The unit as shipped, but its commands pointed at the unpacked binary; systemd exits 0
# on an unknown or misspelt key, so anything it says counts.
unit="$root/usr/lib/systemd/system/brakvel-server.service"
grep -q '^ExecStart=/usr/bin/brakvel-server ' "$unit" || { echo "ExecStart is not /usr/bin/brakvel-server"; bad=1; }
mkdir -p "$root/verify"
sed "s|^\(Exec[A-Za-z]*\)=/usr/bin/|\1=$root/usr/bin/|" "$unit" > "$root/verify/brakvel-server.service"
said="$(systemd-analyze verify --man=no "$root/verify/brakvel-server.service" 2>&1)" || bad=1
[ -z "$said" ] || { echo "$said"; bad=1; }
# The template for a network of servers, checked as one of its instances.
template="$root/usr/lib/systemd/system/brakvel-server@.service"
[ -f "$template" ] || { echo "no template unit: $template"; bad=1; }
sed "s|^\(Exec[A-Za-z]*\)=/usr/bin/|\1=$root/usr/bin/|" "$template" > "$root/verify/brakvel-server@alpha.service"
said="$(systemd-analyze verify --man=no "$root/verify/brakvel-server@alpha.service" 2>&1)" || bad=1
[ -z "$said" ] || { echo "$said"; bad=1; }
echo "== systemd-analyze security"
# The sandbox as systemd scores it, in tenths: no worse than today's 1.8
# ("OK" runs to 3.9), so any option dropped shows here with what it left open.
max_exposure=18
systemd-analyze security --offline=true --threshold="$max_exposure" "$root/verify/brakvel-server.service" \
  > "$root/security.txt" 2>&1 || { grep -v '^✓' "$root/security.txt"; bad=1; }
systemd-analyze security --offline=true --threshold="$max_exposure" "$root/verify/brakvel-server@alpha.service" \
  > "$root/security.txt" 2>&1 || { grep -v '^✓' "$root/security.txt"; bad=1; }
# The score leaves out resource limits; a flood must meet them all the same.
for u in "$unit" "$template"; do
  for key in MemoryMax TasksMax; do
    grep -q "^$key=" "$u" || { echo "$(basename "$u") sets no $key"; bad=1; }
  done
done
# The desktop entry, the metainfo and the icons share one id.
id="$(basename "$root"/usr/share/applications/*.desktop .desktop)"
grep -q "<id>$id</id>" "$root"/usr/share/metainfo/"$id".metainfo.xml || { echo "metainfo id is not $id"; bad=1; }
for s in 64 128 256; do
  icon="$root/usr/share/icons/hicolor/${s}x${s}/apps/$id.png"
  file "$icon" | grep -q "PNG image data, $s x $s" || { echo "no ${s}x${s} PNG icon: $icon"; bad=1; }
done
exit "$bad"
