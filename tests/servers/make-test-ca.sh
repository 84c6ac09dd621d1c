#!/usr/bin/env bash
# Makes a throw-away certificate authority and a server certificate it signed, for loopback test
# servers (tests/servers/https_server.py) and for demo set-ups. Nothing here is ever trusted outside
# the process that is handed ca.pem.
#
# Usage: make-test-ca.sh OUT_DIR [NAME...]
#   OUT_DIR  folder to write into (made when missing); everything in it is private to the caller
#   NAME     extra DNS names for the server certificate (127.0.0.1, ::1 and localhost are always in)
#
# Writes into OUT_DIR:
#   ca.pem, ca.key          the CA (P-256, valid 2 days)
#   server.pem, server.key  the server certificate for 127.0.0.1, ::1, localhost and NAME...
#   server-chain.pem        server.pem followed by ca.pem
# Needs only openssl. Prints nothing on success; exits non-zero with openssl's message on failure.
set -euo pipefail

out=${1:?usage: make-test-ca.sh OUT_DIR [NAME...]}
shift
mkdir -p "$out"
chmod 700 "$out"
cd "$out"

# 127.0.0.1 also as a DNS name: libcurl on Windows' TLS stack matches the connection's host against
# the certificate's DNS names only, an address included.
san="IP:127.0.0.1,IP:::1,DNS:localhost,DNS:127.0.0.1"
for name in "$@"; do san="$san,DNS:$name"; done

quiet() { "$@" >/dev/null 2>openssl.err || { cat openssl.err >&2; exit 1; }; }

quiet openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -days 2 \
  -subj "/CN=Kavet throw-away test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout ca.key -out ca.pem
quiet openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 \
  -subj "/CN=localhost" -keyout server.key -out server.csr
cat > server.ext <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$san
EXT
quiet openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -sha256 -days 2 \
  -extfile server.ext -out server.pem
cat server.pem ca.pem > server-chain.pem
rm -f server.csr server.ext ca.srl openssl.err
chmod 600 ca.key server.key
