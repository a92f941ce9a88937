#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Makes the test PKI in the given folder with the openssl command:
# a test CA, gateway certificates, client PKCS#12 files and two non-PKCS#12
# files. Keys live only in the build tree.
#   make-test-certs.sh OUT_DIR P12_PASSWORD
set -eu
out="$1"; pass="$2"
mkdir -p "$out"
cd "$out"
days=3650

ext() { # name san
  printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=%s\n' "$1" > "$2"
  if [ -n "${3:-}" ]; then printf 'subjectAltName=%s\n' "$3" >> "$2"; fi
}

ca() { # name cn
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days $days \
    -keyout "$1.key" -out "$1.crt" -subj "/O=KestVPN Test/CN=$2" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}

leaf() { # name ca cn usage san
  openssl req -newkey rsa:2048 -nodes -sha256 -keyout "$1.key" -out "$1.csr" \
    -subj "/O=KestVPN Test/CN=$3" 2>/dev/null
  ext "$4" "$1.ext" "${5:-}"
  openssl x509 -req -in "$1.csr" -CA "$2.crt" -CAkey "$2.key" -CAcreateserial \
    -sha256 -days $days -out "$1.crt" -extfile "$1.ext" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

san='DNS:localhost,DNS:gateway.kest.test,IP:127.0.0.1,IP:::1'
ca ca "KestVPN Test CA"
ca wrong-ca "KestVPN Untrusted CA"
leaf server ca localhost serverAuth "$san"
leaf wrong-server wrong-ca localhost serverAuth "$san"
leaf othername-server ca other.kest.test serverAuth "DNS:other.kest.test"
leaf client ca alice clientAuth
leaf wrong-client wrong-ca alice clientAuth

p12() { # name
  openssl pkcs12 -export -inkey "$1.key" -in "$1.crt" -out "$1.p12" -passout "pass:$pass" -name alice
}
p12 client
p12 wrong-client

head -c 8193 /dev/zero | tr '\0' 'A' > oversize-8193.bin
printf '%s\n' "This is not a PKCS#12 structure; the client must refuse it cleanly." > not-p12.bin
chmod 600 ./*.key
touch stamp
