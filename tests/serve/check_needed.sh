#!/bin/sh
# orvane, the report, needs no HTTP, TLS, YAML or compression library.
# orvane-exporter, whose HTTP server is its own, needs no HTTP or
# compression library; TLS (OpenSSL) and the YAML reader of its web
# config are its alone.
#   check_needed.sh ORVANE ORVANE_EXPORTER
set -eu
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
status=0
check() {
  program=$1
  shift
  libraries=$(needed "$program")
  echo "$(basename "$program") needs: $(echo "$libraries" | tr '\n' ' ')"
  [ -n "$libraries" ] || { echo "FAIL: no NEEDED entry read from $program"; exit 1; }
  for pattern in "$@"; do
    if echo "$libraries" | grep -q "$pattern"; then
      echo "FAIL: $(basename "$program") needs $(echo "$libraries" | grep "$pattern" | tr '\n' ' ')"
      status=1
    fi
  done
}
check "$1" httplib ssl crypto gnutls yaml 'libz\.' brotli zstd
check "$2" httplib microhttpd curl gnutls 'libz\.' brotli zstd
[ "$status" -ne 0 ] || echo "PASS: orvane needs no HTTP, TLS or compression library; orvane-exporter no HTTP or compression library"
exit "$status"
