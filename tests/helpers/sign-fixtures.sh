#!/usr/bin/env bash
# Signs a copy of a Windows program with a test certificate authority made
# here, for the tests of the Authenticode verifier.
#
#   tests/helpers/sign-fixtures.sh <program.exe> <output folder>
#
# Writes into the output folder: unsigned.exe (the program as built),
# signed.exe (signed by a leaf certificate whose common name is
# "Kiv Tëst Signer", issued by the test root "Kiv Test Root"), tampered.exe
# (signed.exe with one byte of its code changed) and root.crt. Keys live only
# in the output folder; nothing is installed anywhere.
set -euo pipefail
program="$1"
out="$2"
mkdir -p "$out"
work="$(mktemp -d "$out/tmp.XXXXXX")"
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -utf8 -subj "/CN=Kiv Test Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$work/root.key" -out "$work/root.crt" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -utf8 -subj "/O=Kiv Tests/CN=Kiv Tëst Signer" \
  -keyout "$work/leaf.key" -out "$work/leaf.csr" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
  >"$work/leaf.ext"
openssl x509 -req -days 3650 -in "$work/leaf.csr" -CA "$work/root.crt" -CAkey "$work/root.key" \
  -set_serial 2 -extfile "$work/leaf.ext" -out "$work/leaf.crt" 2>/dev/null
cat "$work/leaf.crt" "$work/root.crt" >"$work/chain.crt"

cp "$program" "$work/unsigned.exe"
osslsigncode sign -certs "$work/chain.crt" -key "$work/leaf.key" -h sha256 -n "Kiv signing test" \
  -in "$work/unsigned.exe" -out "$work/signed.exe" >/dev/null
# One byte of the code (the first section starts at file offset 0x400 or
# 0x600 in the linker's layout) inverted: the signed digest no longer
# matches.
cp "$work/signed.exe" "$work/tampered.exe"
offset=$((0x610))
byte=$(od -An -tu1 -j "$offset" -N1 "$work/signed.exe" | tr -d ' ')
printf "\\$(printf '%03o' $((byte ^ 0xff)))" | dd of="$work/tampered.exe" bs=1 seek="$offset" conv=notrunc status=none
cmp -s "$work/signed.exe" "$work/tampered.exe" && { echo "tampering changed nothing" >&2; exit 1; }

mv "$work/unsigned.exe" "$work/signed.exe" "$work/tampered.exe" "$work/root.crt" "$out/"
