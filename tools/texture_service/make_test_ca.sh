#!/usr/bin/env bash
# Makes the certificates of the local texture service in FOLDER (created if missing):
#   ca.pem                     the test CA that the tests trust (VELVRA_CA_FILE, Wine's Root store)
#   server.pem, server.key     signed by that CA, for localhost / 127.0.0.1
#   untrusted.pem, .key        self-signed with the same names: proves that verification is on
# Nothing is made when ca.pem, server.pem and untrusted.pem already exist. Parallel callers are
# serialised by a lock beside the folder. Usage: make_test_ca.sh FOLDER
set -euo pipefail
folder=${1:?usage: make_test_ca.sh FOLDER}
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)

exec 9>"$folder.lock"
flock 9
if [ -s "$folder/ca.pem" ] && [ -s "$folder/server.pem" ] && [ -s "$folder/untrusted.pem" ]; then
  exit 0
fi

work=$(mktemp -d "$folder.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Wine compares DNS names only, so 127.0.0.1 is also listed as a DNS name.
cat >server.ext <<'EXT'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, DNS:127.0.0.1, IP:127.0.0.1, IP:::1
EXT

quiet() { "$@" >log 2>&1 || { echo "make_test_ca: $* failed" >&2; cat log >&2; exit 1; }; }

quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 -days 3650 \
  -keyout ca.key -out ca.pem -subj "/O=Velvra tests/CN=Velvra Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

quiet openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 \
  -keyout server.key -out server.csr -subj "/O=Velvra tests/CN=localhost"
quiet openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
  -days 825 -sha256 -extfile server.ext -out server.pem

# Same names, but signed by nobody the tests trust.
quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 -days 825 \
  -keyout untrusted.key -out untrusted.pem -subj "/O=Nobody/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,DNS:127.0.0.1,IP:127.0.0.1,IP:::1" \
  -addext "extendedKeyUsage=serverAuth"

# The CA key is not needed any more; the files appear in the folder whole, ca.pem last.
for f in server.key server.pem untrusted.key untrusted.pem ca.pem; do
  mv "$f" "$folder/$f.tmp"
  mv "$folder/$f.tmp" "$folder/$f"
done
