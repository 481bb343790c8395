#!/bin/sh
# Makes what the update tests trust, in DIR, fresh for every run: a test CA with a certificate
# for 127.0.0.1, a second CA that nothing trusts, and two throwaway minisign key pairs without a
# password (the trusted one and a stranger).  usage: make_keys.sh DIR
set -eu
dir="$1"
cd "$dir"
ca() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -keyout "$1.key" -out "$1.pem" -subj "/CN=$2" 2>/dev/null
}
ca ca "Quorvane Test CA"
ca other-ca "Untrusted Test CA"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key \
  -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.pem 2>/dev/null
minisign -G -W -p trusted.pub -s trusted.key >/dev/null
minisign -G -W -p stranger.pub -s stranger.key >/dev/null
