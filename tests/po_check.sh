#!/usr/bin/env bash
# The catalogs: each well formed (msgfmt --check), with no text left
# untranslated or fuzzy, and holding every text the sources mark today
# (POT, extracted at build time). usage: po_check.sh PO_DIR POT LANG...
set -u
po_dir="${1:?usage: po_check.sh PO_DIR POT LANG...}" pot="${2:?}"
shift 2
bad=0
[ -s "$pot" ] || { echo "no template at $pot: build the pseudo_translation target"; exit 1; }
for lang in "$@"; do
  po="$po_dir/$lang.po"
  if ! out=$(msgfmt --check --statistics -o /dev/null "$po" 2>&1); then
    echo "$po: msgfmt --check fails:"; echo "$out"; bad=1
  fi
  left=$(msgattrib --untranslated --no-obsolete "$po" | grep -c '^msgid "[^"]' || true)
  fuzzy=$(msgattrib --only-fuzzy --no-obsolete "$po" | grep -c '^msgid "[^"]' || true)
  if [ "$left" != 0 ] || [ "$fuzzy" != 0 ]; then
    echo "$po: $left untranslated and $fuzzy fuzzy texts:"
    msgattrib --untranslated --no-obsolete "$po" | grep '^msgid "[^"]'
    msgattrib --only-fuzzy --no-obsolete "$po" | grep '^msgid "[^"]'
    bad=1
  fi
  if ! out=$(msgcmp --use-untranslated "$po" "$pot" 2>&1); then
    echo "$po lacks texts the sources mark (run: cmake --build BUILD --target pot):"; echo "$out"; bad=1
  fi
done
[ "$bad" = 0 ] && echo "catalogs $* are whole"
exit "$bad"
