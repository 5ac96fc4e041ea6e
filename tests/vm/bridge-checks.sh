# shellcheck shell=bash disable=SC2154  # work, disk_* and the helpers come from run and checks.sh
# The checks of the steps of tests/vm/bridge-steps, sourced by tests/vm/run
# after checks.sh: drive 4 is drive 0 (AHCI) behind the guest's USB bridge.

# orvane_vm_bridge_up: the disk came up on the USB bus as sde.
check_bridge_up() {
  local f=$1 rc=$4
  if [ "$rc" = 0 ]; then pass "exit status 0"; else fail "exit status $rc, wanted 0"; fi
  expect_line "$f" '^# bridge [a-z0-9-]+: disk sde sg sg[0-9]+ bus /sys/devices/platform/dummy_hcd\.0/usb[0-9]+/' \
    "drive 0 behind the bridge is sde, below the dummy_hcd controller"
  # Anything else it said (a driver that did not load, the bridge's log).
  grep -v '^# bridge \|^=== end' "$f" | sed 's/^/  note /' || true
}

# orvane_vm_sgrecord /dev/sg4: what SG_IO answered through the bridge to each
# of the library's commands (the source of tests/fixtures/sat's bridge
# examples), shown; every command got an answer.
check_sg_record() {
  local f=$1 rc=$4
  if [ "$rc" = 0 ]; then pass "exit status 0"; else fail "exit status $rc, wanted 0"; fi
  sed -n '/^=== end/!s/^/        /p' "$f"
  if [ "$(grep -c '^sg ' "$f")" = 5 ]; then pass "5 answers recorded"
  else fail "$(grep -c '^sg ' "$f") answers recorded, wanted 5"; fi
}

# orvane --scan: the bridge's disk is USB-attached, the others are not.
check_bridge_scan() {
  local f=$1 rc=$4
  if [ "$rc" = 0 ]; then pass "exit status 0"; else fail "exit status $rc, wanted 0"; fi
  sed -n '/^=== end/!s/^/        /p' "$f"
  expect_line "$f" "^0 +/dev/sda +ata +no +${disk_serial[0]} +${disk_model[0]}\$" "drive 0: on its libata port"
  expect_line "$f" "^4 +/dev/sde +usb +no +${disk_serial[0]} +${disk_model[0]}\$" "drive 4: drive 0 on the USB bus"
}

# orvane --scan --json: the bus of each drive.
check_bridge_scan_json() {
  local f=$1 rc=$4 kv
  kv=$f.fields
  orvane_fields "$f" >"$kv"
  if [ "$rc" = 0 ]; then pass "exit status 0"; else fail "exit status $rc, wanted 0"; fi
  expect "$kv" 0.bus ata
  expect "$kv" 1.bus ata
  expect "$kv" 4.bus usb "drive 0 behind the bridge"
  expect "$kv" 4.serial "${disk_serial[0]}"
}

# orvane --all --json: drive 4 reports what drive 0 reports, field by field,
# but for the volumes (which the kernel gives to sda alone).
check_bridge_json() {
  local f=$1 user=$2 boot=$3 rc=$4 kv want
  kv=$f.fields
  orvane_fields "$f" >"$kv"
  want=$(nvme_exit_bits "$user" "$boot")
  if [ "$rc" = "$want" ]; then pass "exit status $rc (every ATA drive good; the NVMe drive's bits $want)"
  else fail "exit status $rc, wanted $want"; fi
  expect "$kv" 4.path /dev/sde
  expect "$kv" 4.model "${disk_model[0]}" "identity through the bridge"
  expect "$kv" 4.serial "${disk_serial[0]}"
  expect "$kv" 4.firmware "${disk_firmware[0]}"
  expect "$kv" 4.health_status 0
  expect "$kv" 4.vantrel_supported false "the drive has no workload log: its failed READ LOG EXT is no page"
  expect "$kv" 4.read_gib_last_week null
  # The self-assessment's registers come back with CK_COND in the sense the
  # bridge passes on; a bridge that answers with empty sense gives none,
  # and the report says no self-assessment, never "passed".
  local own=''
  case $f in
    *empty-json.out)
      expect "$kv" 4.smart_status_passed null "empty sense: no registers, no self-assessment"
      own='|smart_status_passed|verdict_detail' ;;
    *) expect "$kv" 4.smart_status_passed true "the registers through the bridge" ;;
  esac
  # The fields of each drive in order (its attribute table too), without
  # the device prefix and the volumes (drive 0's file system is mounted,
  # the bridge's copy of the disk is not).
  # (The report's closing keys follow the last drive, 4.)
  local skip="^(index|device|path|volumes|letter|mountpoint|used_bytes|used_percent|messages|exit_status$own) "
  sed -n 's/^0\.//p' "$kv" | grep -Ev "$skip" >"$kv.0"
  sed -n 's/^4\.//p' "$kv" | grep -Ev "$skip" >"$kv.4"
  if [ -s "$kv.0" ] && cmp -s "$kv.0" "$kv.4"; then
    pass "every other field of drive 4 is drive 0's ($(wc -l <"$kv.0") fields, attributes included)"
  else
    fail "drive 4's fields differ from drive 0's:"
    { diff "$kv.0" "$kv.4" || true; } | head -n 10 | sed 's/^/        /'
  fi
}

# smartctl -x -j -d sat through the bridge (normal mode): the self-assessment
# and thresholds are drive 0's as the probe read them directly, and the
# report's drive 4 (the bridge-json step) has the same self-assessment.
check_ata_compare_bridge() {
  local f=$1 boot=$3
  check_nvme_peer "$f"
  compare_results "$here/compare_ata.py" "$work/$boot-probe.out" 0 "$f" \
    "$work/$boot-bridge-json.out" 4
}

# orvane page 0 identify|smart: the direct disk's page, for bridge_page.
check_direct_page() {
  local f=$1 rc=$4
  if [ "$rc" = 0 ]; then pass "exit status 0"; else fail "exit status $rc, wanted 0"; fi
  expect_line "$f" '^1f0  ' "a whole page"
}

# orvane page 2 identify|smart: byte for byte the page of the direct disk
# (the step direct-identify or direct-smart of the same boot); the debug
# lines of the library aside.
check_bridge_page() {
  local f=$1 boot=$3 rc=$4 page direct
  page=${f##*-}
  direct=$work/$boot-direct-$page
  if [ "$rc" = 0 ]; then pass "exit status 0"; else fail "exit status $rc, wanted 0"; fi
  if [ ! -f "$direct" ]; then fail "no output of direct-${page%.out}"; return; fi
  if cmp -s <(grep -v '^orvane: \|^=== end' "$f") <(grep -v '^orvane: \|^=== end' "$direct"); then
    pass "the ${page%.out} page is drive 0's, byte for byte"
  else
    fail "the ${page%.out} page differs from drive 0's:"
    { diff <(grep -v '^=== end' "$direct") <(grep -v '^=== end' "$f") || true; } | head -n 10 |
      sed 's/^/        /'
  fi
  case $f in
    *only12-identify.out)
      expect_line "$f" '^orvane: /dev/sg[0-9]+: ATA PASS-THROUGH \(16\) refused, \(12\) taken' \
        "the bridge refused (16): IDENTIFY went again as (12)" ;;
  esac
}

# orvane page 2 log 0 0: QEMU's drive aborts READ LOG EXT, and the bridge
# sends its buffer (the last page that came) in the data phase all the
# same: the command fails, and no page is shown.
check_bridge_log() {
  local f=$1 rc=$4
  if [ "$rc" != 0 ]; then pass "exit status $rc: the command failed"; else fail "exit status 0, wanted a failure"; fi
  if grep -Eq '^[0-9a-f]{3}  ' "$f"; then
    fail "a page was shown:"; head -n 4 "$f" | sed 's/^/        /'
  else
    pass "no page shown"
  fi
  expect_line "$f" 'READ LOG EXT of log 0x00 page 0 failed' "the failure named"
  case $f in
    *only12-log.out)
      expect_line "$f" '^orvane: /dev/sg[0-9]+: command 0x2F failed: SCSI status 0x02, host 0x0, driver 0x8, sense key 0x05' \
        "READ LOG EXT (16) refused by the bridge, not sent as (12)" ;;
    *empty-log.out)
      expect_line "$f" '^orvane: /dev/sg[0-9]+: command 0x2F failed: SCSI status 0x02, host 0x0, driver 0x8, sense key 0x00' \
        "empty sense: a failed command, sense key 0x00 in the debug line" ;;
    *)
      expect_line "$f" '^orvane: /dev/sg[0-9]+: command 0x2F failed: SCSI status 0x02, host 0x0, driver 0x8, sense key 0x0b' \
        "aborted by the drive, the sense passed on by the bridge" ;;
  esac
}
