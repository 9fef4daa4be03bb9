#!/usr/bin/env bash
# The certificates test_cert_check.cpp judges, made by the host's openssl
# into DIR when the Windows tests are built (only certificates are read
# there, never keys). Names say who signed them and for what:
#   authority, stranger  self-signed authorities; the test's chain engine
#                        knows authority alone
#   by-authority*        signed by authority: for localhost, 127.0.0.1 and
#                        ::1; -clients for client use only; -expired in 2020;
#                        -star for *.example.com; -star-com for *.com;
#                        -cn named by its common name alone
#   by-stranger          signed by stranger, for localhost and 127.0.0.1
#   self*                self-signed for localhost and 127.0.0.1; -clients,
#                        -expired as above; -other for other.example
#   tests/windows/make_certs.sh DIR
set -euo pipefail
DIR="$1"
rm -rf "$DIR"
mkdir -p "$DIR"
cd "$DIR"

ossl() { openssl "$@" 2>/dev/null; }
DAYS=3650
HERE="subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"

for who in authority stranger; do
  ossl req -x509 -newkey rsa:2048 -nodes -subj "/CN=Brakvel test $who" -days $DAYS \
    -keyout $who.key -out $who.pem
done
ossl genrsa -out leaf.key 2048

# name, signer, then -addext values; signer "self" for self-signed.
makeCert() {
  local name="$1" signer="$2"
  shift 2
  local ext=()
  for e in "$@"; do ext+=(-addext "$e"); done
  if [ "$signer" = self ]; then
    ossl req -x509 -new -key leaf.key -subj /CN=localhost -days $DAYS "${ext[@]}" -out $name.pem
  else
    ossl req -new -key leaf.key -subj /CN=localhost "${ext[@]}" -out $name.csr
    ossl x509 -req -in $name.csr -CA $signer.pem -CAkey $signer.key -CAcreateserial -days $DAYS \
      -copy_extensions copy -out $name.pem
  fi
}

# name, signer: valid on 1 January 2020 only.
makeExpired() {
  local name="$1" signer="$2"
  printf '%s\n' '[ca]' 'default_ca = d' '[d]' 'database = index.txt' 'new_certs_dir = .' \
    'serial = serial' 'default_md = sha256' 'policy = p' 'copy_extensions = copy' 'unique_subject = no' \
    '[p]' 'commonName = supplied' > expired.cnf
  : > index.txt
  echo 01 > serial
  ossl req -new -key leaf.key -subj /CN=localhost -addext "$HERE" -out $name.csr
  if [ "$signer" = self ]; then
    ossl ca -batch -config expired.cnf -selfsign -keyfile leaf.key -in $name.csr \
      -startdate 20200101000000Z -enddate 20200102000000Z -out $name.pem
  else
    ossl ca -batch -config expired.cnf -cert $signer.pem -keyfile $signer.key -in $name.csr \
      -startdate 20200101000000Z -enddate 20200102000000Z -out $name.pem
  fi
}

makeCert by-authority authority "$HERE"
makeCert by-authority-clients authority "$HERE" extendedKeyUsage=clientAuth
makeExpired by-authority-expired authority
makeCert by-authority-star authority "subjectAltName=DNS:*.example.com"
makeCert by-authority-star-com authority "subjectAltName=DNS:*.com"
makeCert by-authority-cn authority
makeCert by-stranger stranger "$HERE"
makeCert self self "$HERE"
makeCert self-clients self "$HERE" extendedKeyUsage=clientAuth
makeExpired self-expired self
makeCert self-other self "subjectAltName=DNS:other.example"
touch made
