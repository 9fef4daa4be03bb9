#!/usr/bin/env bash
# The pseudo-language: the template's every text translated as itself in
# brackets ("Close" -> "[Close]"), compiled. usage: pseudo_po.sh POT PO MO
set -euo pipefail
pot="$1" po="$2" mo="$3"
# English plural rules, so that both forms of a plural text are bracketed.
msgen --no-wrap "$pot" |
  sed -e 's/^"Content-Type: text\/plain; charset=CHARSET\\n"$/"Content-Type: text\/plain; charset=UTF-8\\n"/' \
      -e 's/^"Plural-Forms: .*$/"Plural-Forms: nplurals=2; plural=(n != 1);\\n"/' |
  msgfilter --no-wrap --keep-header -o "$po" sed -e 's/^/[/' -e 's/$/]/'
msgfmt --check-format -o "$mo" "$po"
