#!/bin/sh
# orvane, the report, needs no HTTP, TLS or compression library; nor does
# orvane-exporter, whose HTTP server is its own.
#   check_needed.sh ORVANE ORVANE_EXPORTER
set -eu
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
status=0
for program in "$1" "$2"; do
  libraries=$(needed "$program")
  echo "$(basename "$program") needs: $(echo "$libraries" | tr '\n' ' ')"
  [ -n "$libraries" ] || { echo "FAIL: no NEEDED entry read from $program"; exit 1; }
  for pattern in httplib ssl crypto gnutls 'libz\.' brotli zstd; do
    if echo "$libraries" | grep -q "$pattern"; then
      echo "FAIL: $(basename "$program") needs $(echo "$libraries" | grep "$pattern" | tr '\n' ' ')"
      status=1
    fi
  done
done
[ "$status" -ne 0 ] || echo "PASS: no HTTP, TLS or compression library"
exit "$status"
