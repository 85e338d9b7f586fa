#!/usr/bin/env bash
# The one test certificate authority of the project, for every HTTPS server that runs
# on loopback: the local CDN (scripts/local_cdn.sh), the window benchmark, and the C++
# tests and benchmarks (the build runs this into its own folder, see TestPki).
#
#   scripts/test_pki.sh DIR
#
# Makes in DIR, when a file is missing or any certificate ends within a day:
#   ca.pem, ca.key                  the authority every test client trusts
#   server.pem, server.key          127.0.0.1 and localhost, signed by it
#   other-host.pem, other-host.key  other.invalid, signed by it: host name checks fail
#   untrusted.pem, untrusted.key    127.0.0.1, signed by a second authority that
#                                   nothing trusts (untrusted-ca.pem): chain checks fail
# Otherwise it leaves DIR alone, so it is cheap to run before every use. Runs that
# overlap wait for each other (a lock in DIR). Keys are EC P-256: quick to make.
# Never commit what it makes.
set -euo pipefail

dir="${1:?usage: test_pki.sh DIR}"
days=7  # short, so a leaked key is soon worthless; renewed a day before it ends

mkdir -p "$dir"
exec 9>"$dir/.lock"
flock 9

leaves=(server other-host untrusted)

usable() {
  local f
  for f in ca.pem ca.key untrusted-ca.pem "${leaves[@]/%/.pem}" "${leaves[@]/%/.key}"; do
    [ -s "$dir/$f" ] || return 1
  done
  for f in ca.pem untrusted-ca.pem "${leaves[@]/%/.pem}"; do
    openssl x509 -checkend 86400 -noout -in "$dir/$f" >/dev/null 2>&1 || return 1
  done
}

authority() {  # NAME CN
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$1.key" -out "$1.pem" -days "$days" -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

leaf() {  # NAME CN SUBJECT_ALT_NAMES ISSUER
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$1.key" -out "$1.csr" -subj "/CN=$2" 2>/dev/null
  printf '%s\n' "subjectAltName=$3" "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$4.pem" -CAkey "$4.key" \
    -set_serial "0x$(openssl rand -hex 16)" -days "$days" -extfile "$1.ext" \
    -out "$1.pem" 2>/dev/null
}

usable && exit 0

# Made in a scratch folder and moved into place only when complete; the authority
# last, so a reader that sees the new authority also sees leaves it signed.
scratch="$(mktemp -d "$dir/.new-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
(
  umask 077
  cd "$scratch"
  authority ca "Marrowfell Test Authority"
  authority untrusted-ca "Untrusted Test Authority"
  leaf server 127.0.0.1 "IP:127.0.0.1,DNS:localhost" ca
  leaf other-host other.invalid "DNS:other.invalid" ca
  leaf untrusted 127.0.0.1 "IP:127.0.0.1,DNS:localhost" untrusted-ca
  chmod 644 ./*.pem
) || { echo "test_pki: cannot make certificates in $dir" >&2; exit 1; }
for f in "${leaves[@]/%/.key}" "${leaves[@]/%/.pem}" untrusted-ca.key untrusted-ca.pem ca.key ca.pem; do
  mv -f "$scratch/$f" "$dir/$f"
done
