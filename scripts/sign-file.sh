#!/usr/bin/env bash
# Signs a file in place with a detached CMS signature appended to it:
#   file bytes | DER CMS | CMS length (4 bytes, little-endian) | magic
# The program checks this trailer to tell its own plugins from others.
# A file that already carries a trailer is signed again from its bare bytes.
#
# Usage: sign-file.sh <private-key.pem> <certificate.pem> <file>
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 <private-key.pem> <certificate.pem> <file>" >&2
  exit 2
fi
key=$1
cert=$2
file=$3
magic=$'~Tintara file signature~\n'
magic_len=${#magic}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
payload="$work/payload"
cp -p -- "$file" "$payload"

# Drop an earlier signature so that signing twice gives one trailer.
size=$(stat -c %s -- "$payload")
if [ "$size" -ge $((magic_len + 4)) ] && \
   [ "$(tail -c "$magic_len" -- "$payload" | od -An -c | tr -d ' \n')" = "$(printf '%s' "$magic" | od -An -c | tr -d ' \n')" ]; then
  cms_len=$(od -An -tu4 --endian=little -j $((size - magic_len - 4)) -N4 -- "$payload" | tr -d ' ')
  bare=$((size - magic_len - 4 - cms_len))
  if [ "$bare" -lt 0 ]; then
    echo "$0: $file has a damaged signature trailer" >&2
    exit 1
  fi
  truncate -s "$bare" -- "$payload"
fi

openssl cms -sign -binary -nosmimecap -md sha256 -in "$payload" \
  -signer "$cert" -inkey "$key" -outform DER -out "$work/sig.der"
sig_len=$(stat -c %s -- "$work/sig.der")
cat -- "$work/sig.der" >> "$payload"
printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((sig_len & 255)) $(((sig_len >> 8) & 255)) \
  $(((sig_len >> 16) & 255)) $(((sig_len >> 24) & 255)))" >> "$payload"
printf '%s' "$magic" >> "$payload"
mv -f -- "$payload" "$file"
