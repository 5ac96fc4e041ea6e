#!/bin/sh
# orvane needs no HTTP, TLS or compression library; orvane-exporter, the
# one program that serves HTTP, needs the HTTP library.
#   check_needed.sh ORVANE ORVANE_EXPORTER
set -eu
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
status=0
orvane=$(needed "$1")
exporter=$(needed "$2")
echo "orvane needs: $(echo "$orvane" | tr '\n' ' ')"
echo "orvane-exporter needs: $(echo "$exporter" | tr '\n' ' ')"
[ -n "$orvane" ] || { echo "FAIL: no NEEDED entry read from $1"; exit 1; }
for pattern in httplib ssl crypto gnutls 'libz\.' brotli zstd; do
  if echo "$orvane" | grep -q "$pattern"; then
    echo "FAIL: orvane needs $(echo "$orvane" | grep "$pattern" | tr '\n' ' ')"
    status=1
  fi
done
echo "$exporter" | grep -q httplib || { echo "FAIL: orvane-exporter needs no HTTP library"; status=1; }
[ "$status" -ne 0 ] || echo "PASS: only orvane-exporter links the HTTP library"
exit "$status"
