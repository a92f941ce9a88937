#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Makes the TEST-ONLY update signing keys in the given folder: the key the
# tests' bundle trusts and another one nobody trusts, each with its Base64
# public key. They exist only in the build tree; a release key is never made
# here (see the README, "Signed updates").
#   make-test-update-keys.sh OUT_DIR SIGN_UPDATE_SCRIPT
set -eu
out="$1"; sign="$2"
mkdir -p "$out"
for name in TEST-ONLY-update-ed25519 TEST-ONLY-other-ed25519; do
  openssl genpkey -algorithm ed25519 -out "$out/$name.pem" 2>/dev/null
  sh "$sign" --public-key "$out/$name.pem" > "$out/$name.pub"
done
touch "$out/stamp"
