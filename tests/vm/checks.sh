# shellcheck shell=bash disable=SC2154  # the disk_* arrays come from run
# The host-side checks of tests/vm/run, sourced by it. Each step of
# tests/vm/steps names a function check_<name>, called with the step's output
# file, the user it ran as, the boot (plain or tpm) and the step's exit
# status. A check reports with
# pass/fail; the drives given to QEMU are in the arrays disk_model,
# disk_serial, disk_firmware, disk_mib and disk_capacity_text (index = drive).

# The value of "<key> <value>" in file $1, or <missing>.
value_of() {
  awk -v k="$2" 'index($0, k " ") == 1 { print substr($0, length(k) + 2); found = 1; exit }
                 $0 == k { print ""; found = 1; exit }
                 END { if (!found) print "<missing>" }' "$1"
}

# expect FILE KEY WANTED [WHAT]
expect() {
  local got
  got=$(value_of "$1" "$2")
  if [ "$got" = "$3" ]; then pass "$2 = '$3'${4:+ ($4)}"
  else fail "$2 = '$got', wanted '$3'${4:+ ($4)}"; fi
}

# expect_failed FILE KEY: a nonzero status, the caller's page untouched.
expect_failed() {
  local got page
  got=$(value_of "$1" "$2")
  page=$(value_of "$1" "$2.page")
  if [ "$got" != "<missing>" ] && [ "$got" != 0 ] && [ "$page" = untouched ]; then
    pass "$2 failed cleanly (status $got, page untouched)"
  else
    fail "$2: status '$got', page $page; wanted a nonzero status and the page untouched"
  fi
}

# The probe (tests/vm/probe.cpp).
check_probe() {
  local f=$1 user=$2 boot=$3 rc=$4 d
  if [ "$rc" = 0 ]; then pass "exit status 0"; else fail "exit status $rc, wanted 0"; fi
  if [ "$user" = root ]; then
    expect "$f" uid 0
  else
    expect "$f" uid 1000
    case ",$(value_of "$f" groups)," in
      *,6,*) pass "runs in the disk group" ;;
      *) fail "groups '$(value_of "$f" groups)' lack the disk group (6)" ;;
    esac
  fi
  expect "$f" TESTSMARTDLL "2 01 02 03 04 05"
  expect "$f" default.GetTotalDevice 1 "on the library's default platform"
  expect "$f" default.GetTotalDevice.first 1
  expect "$f" default.0.GetDeviceModelName "${disk_model[0]}"
  expect "$f" default.1.GetDeviceModelName "${disk_model[1]}"
  # Drive 0's generic node held with O_EXCL by another process: the export
  # fails at once, and answers again when the holder lets go.
  expect "$f" exclusive.hold held
  expect "$f" exclusive.GetDeviceIDTable 0 "while another process holds the node exclusively"
  expect "$f" exclusive.waited "under 1 s"
  expect "$f" exclusive.after.GetDeviceIDTable 1
  expect "$f" GetTotalDevice 1 "only the drive whose firmware holds SF"
  expect "$f" GetTotalDevice.list "1,-7,-7,-7,-7,-7,-7,-7,-7,-7"

  for d in 0 1; do
    expect "$f" "$d.IdentifyDevice" 0 "${disk_bus[$d]}"
    expect "$f" "$d.GetDeviceIDTable" 1
    expect "$f" "$d.id.model" "${disk_model[$d]}"
    expect "$f" "$d.id.serial" "${disk_serial[$d]}"
    expect "$f" "$d.id.firmware" "${disk_firmware[$d]}"
    expect "$f" "$d.GetDeviceSMART" 1
    expect "$f" "$d.smart.raw.9" 1 "power-on hours"
    if [ "$(value_of "$f" "$d.smart.raw.190")" != "<missing>" ]; then
      pass "$d: attribute 190 present"
    else
      fail "$d: attribute 190 missing (ids $(value_of "$f" "$d.smart.ids"))"
    fi
    # The drive's own word: QEMU answers SMART RETURN STATUS (its registers
    # through CK_COND) and READ THRESHOLDS; its IDENTIFY says no General
    # Purpose Logging, so the own word asks no log (2 commands).
    expect "$f" "$d.ReturnStatus" 0 "SMART RETURN STATUS"
    expect "$f" "$d.ReturnStatus.requests" 1
    expect "$f" "$d.SelfAssessment" passed "the registers came back: 4Fh/C2h"
    expect "$f" "$d.ReadThresholds" 0 "SMART READ THRESHOLDS"
    expect "$f" "$d.thresholds.checksum" valid
    expect "$f" "$d.caps.smart" 1 "IDENTIFY: SMART supported and enabled"
    expect "$f" "$d.caps.gpl" 0 "IDENTIFY: no General Purpose Logging"
    expect "$f" "$d.own.requests" 2 "RETURN STATUS and READ THRESHOLDS, no READ LOG EXT"
    expect "$f" "$d.GetDeviceModelName" "${disk_model[$d]}"
    expect "$f" "$d.GetDeviceSerialNumber" "${disk_serial[$d]}"
    expect "$f" "$d.GetDeviceFirmwareRevision" "${disk_firmware[$d]}"
    expect "$f" "$d.GetDeviceCapacity_Byte" $((disk_mib[d] * 1048576))
    expect "$f" "$d.GetDeviceCapacity" "${disk_capacity_text[$d]}"
    # The drive aborts READ LOG EXT; TRUSTED RECEIVE is refused by libata
    # without allow_tpm and aborted by the drive with it.
    expect "$f" "$d.IsDeviceSupportVantrel" 0 "no workload log"
    expect "$f" "$d.IsDeviceSupportVantrel.sense_key" 0x0b "ABORTED COMMAND: the drive refused it"
    expect "$f" "$d.IsDeviceSupportVantrel.requests" 1
    for log in 80 00; do
      expect "$f" "$d.GetDeviceVantrel.$log" 0 "READ LOG EXT of log 0x$log refused"
      expect "$f" "$d.GetDeviceVantrel.$log.page" untouched
      expect "$f" "$d.GetDeviceVantrel.$log.sense_key" 0x0b "ABORTED COMMAND: the drive refused it"
      expect "$f" "$d.GetDeviceVantrel.$log.requests" 1
    done
    expect "$f" "$d.GetReadWorkloadByHour" 0 "no workload log"
    expect "$f" "$d.GetReadWorkloadByHour.requests" 2 "the first page of each aggregation"
    expect_failed "$f" "$d.TrustedReceive"
    if [ "$boot" = tpm ]; then
      expect "$f" "$d.TrustedReceive.sense_key" 0x0b "ABORTED COMMAND: the drive refused it"
    else
      expect "$f" "$d.TrustedReceive.sense_key" 0x05 "ILLEGAL REQUEST: libata refused it"
    fi
    expect "$f" "$d.TrustedReceive.requests" 1
    expect "$f" "$d.TrustedReceive.debug" 1 "one debug message of the timed transport"
    expect "$f" "$d.TrustedReceive.debug_message" "IOCTL_ATA_PASS_THROUGH command failed !!"
    # /dev/sdX itself: root may send SG_IO there, others get EPERM.
    if [ "$user" = root ]; then
      expect "$f" "$d.disk-node.IdentifyDevice" 0 "through /dev/sdX"
    else
      expect "$f" "$d.disk-node.IdentifyDevice" 1 "EPERM through /dev/sdX"
    fi
  done

  check_volumes "$f" "$boot"

  # Drive 2, the virtio-scsi disk, refuses the pass-through itself: not an
  # ATA device (platform::kErrorNotAtaDevice), and the exports fail as for
  # any drive that cannot be identified.
  expect "$f" 2.IdentifyDevice 536887636 "not an ATA device"
  expect "$f" 2.IdentifyDevice.requests 1
  expect "$f" 2.GetDeviceIDTable 0
  expect "$f" 2.GetDeviceIDTable.page untouched
  expect "$f" 2.GetDeviceSMART 0
  expect "$f" 2.GetDeviceModelName ""
  expect "$f" 2.GetDeviceCapacity_Byte 0
  expect "$f" 2.GetDeviceCapacity "0.00 MB"
  expect "$f" 2.GetDeviceStatus -1
  expect "$f" probe "done"
}

# The volume exports and the Opal check (probe keys volumes.* and
# default.N.IsDeviceSupportOPAL): drive 0's ext4 partition, mounted by the
# guest's init on /mnt/data, is letter C; its figures are those of statvfs
# and of df, which init noted ("# df /dev/sda1 1K-blocks used available ...").
check_volumes() {
  local f=$1 boot=$2 stat total free used capacity df_line
  expect "$f" volumes.0.GetDevicePartitionLetter C "sda1 on /mnt/data"
  expect "$f" volumes.0.GetDevicePartitionLetter.count 1
  expect "$f" volumes.1.GetDevicePartitionLetter "" "nothing mounted from drive 1"
  expect "$f" volumes.1.GetDevicePartitionLetter.count 0
  stat=$(value_of "$f" volumes.statvfs)
  read -r total free <<<"$stat"
  if [ "$stat" = failed ] || [ "$stat" = "<missing>" ] || [ "${total:-0}" = 0 ]; then
    fail "statvfs of /mnt/data: '$stat'"
    return
  fi
  expect "$f" volumes.C.GetFreeUseSpace "$total $free" "statvfs: f_blocks, f_bavail times f_frsize"
  df_line=$(sed -n 's|^# df /dev/sda1 *||p' "$work/results-$boot.txt.clean")
  read -r df_total _ df_available _ <<<"$df_line"
  if [ "$((df_total * 1024)) $((df_available * 1024))" = "$total $free" ]; then
    pass "df agrees: $df_total KiB, $df_available KiB available"
  else
    fail "df says '$df_line', statvfs '$stat'"
  fi
  expect "$f" volumes.0.GetTotalFreeUseSpace "$total $free"
  used=$((total - free))
  capacity=$((disk_mib[0] * 1048576))
  expect "$f" volumes.0.GetDeviceUsedCapacity "$used"
  expect "$f" volumes.0.GetDeviceUsedPercentage $(((used * 200 + capacity) / (2 * capacity))) \
    "of the drive's ${disk_mib[0]} MiB"
  expect "$f" volumes.D.GetFreeUseSpace "7 7" "no volume D: outputs untouched"
  expect "$f" volumes.1.GetTotalFreeUseSpace "0 0"
  expect "$f" volumes.1.GetDeviceUsedPercentage 0 "no volumes on a readable drive"
  expect "$f" volumes.2.GetDeviceUsedPercentage -2147483648 "drive 2 cannot be identified"
  expect "$f" default.0.IsDeviceSupportOPAL 0 "TRUSTED RECEIVE fails"
  expect "$f" default.1.IsDeviceSupportOPAL 0
}

# The report of `orvane --json` (with --all when $5 is "all"), flattened by
# orvane_fields into "<index>.<field> <value>" lines, strings unquoted; the
# NVMe drives' fields (after the ATA drives) as "nvme.<field> <value>".
orvane_fields() {
  awk '{ line = $0; sub(/^ */, "", line); sub(/,$/, "", line) }
       line ~ /^"protocol": "ATA"/ { device = "ata" }
       line ~ /^"protocol": "NVMe"/ { device = "nvme"; nvme = 1 }
       line ~ /^"index": / && !nvme { device = substr(line, 10) }
       line ~ /^"[a-z0-9_]+": / {
         key = substr(line, 2, index(line, "\":") - 2)
         value = substr(line, index(line, "\": ") + 3)
         if (value ~ /^".*"$/) value = substr(value, 2, length(value) - 2)
         print (device == "" ? "" : device ".") key " " value
       }' "$1"
}

# The exit status bits of the guest's NVMe drive in a report as USER in BOOT:
# 2 for a user without CAP_SYS_ADMIN (the kernel refuses the admin
# commands), else 8 when QEMU sets critical warning bit 2 (bad), else 0.
nvme_exit_bits() {
  if [ "$1" != root ]; then echo 2
  elif [ "${nvme_warning[$2]}" = 4 ]; then echo 8
  else echo 0; fi
}

# The guest's NVMe drive in a report as USER in BOOT (the fields of KV).
check_orvane_nvme() {
  local kv=$1 user=$2 boot=$3
  expect "$kv" nvme.path /dev/nvme0
  expect "$kv" nvme.device nvme0n1
  if [ "$user" != root ]; then
    expect_line "$kv" '^nvme\.error Identify Controller failed: ' "the NVMe drive: not read without CAP_SYS_ADMIN"
    expect "$kv" nvme.serial null
    return
  fi
  expect "$kv" nvme.serial "$nvme_serial"
  expect "$kv" nvme.error "<missing>"
  expect "$kv" nvme.critical_warning "${nvme_warning[$boot]}"
  if [ "${nvme_warning[$boot]}" = 0 ]; then expect "$kv" nvme.health_status_name good
  else expect "$kv" nvme.health_status_name bad "critical warning bit 2: reliability degraded"; fi
  expect_line "$kv" '^nvme\.temperature_celsius [0-9]+$' "the NVMe drive's temperature"
  expect_line "$kv" '^nvme\.data_written_bytes [1-9][0-9]*$' "the 2 MiB written in the guest"
  expect_line "$kv" '^nvme\.unexpected_power_losses [0-9]+$' "unsafe shutdowns"
}

check_orvane_json() {
  local f=$1 user=$2 boot=$3 rc=$4 all=${5:-} kv d want
  kv=$f.fields
  orvane_fields "$f" >"$kv"
  want=$(nvme_exit_bits "$user" "$boot")
  if [ "$rc" = "$want" ]; then pass "exit status $rc (every ATA drive good; the NVMe drive's bits $want)"
  else fail "exit status $rc, wanted $want"; fi
  check_orvane_nvme "$kv" "$user" "$boot"
  expect "$kv" library libOrvane.so "the Linux build, built in"
  expect "$kv" simulated false
  if [ "$all" = all ]; then
    expect "$kv" 0.supported false
    expect "$kv" 1.supported true
    expect "$kv" 2.ata_device false "the virtio-scsi disk: not an ATA device"
    expect "$kv" 2.error "<missing>" "no failure"
    expect "$kv" 2.health_status null
    expect "$kv" 3.ata_device false "the USB stick without SAT: not an ATA device"
    expect "$kv" 3.error "<missing>" "no failure"
  else
    expect "$kv" 0.model "<missing>" "drive 0 is not supported: not listed"
    expect "$kv" 1.supported true
    expect "$kv" 2.ata_device "<missing>" "the virtio-scsi disk: not listed, no failure"
    expect "$kv" 3.ata_device "<missing>" "the USB stick: not listed, no failure"
  fi
  for d in 0 1; do
    [ "$all" = all ] || [ "$d" = 1 ] || continue
    expect "$kv" "$d.model" "${disk_model[$d]}" "${disk_bus[$d]}"
    expect "$kv" "$d.serial" "${disk_serial[$d]}"
    expect "$kv" "$d.firmware" "${disk_firmware[$d]}"
    expect "$kv" "$d.capacity_bytes" $((disk_mib[d] * 1048576))
    expect "$kv" "$d.capacity_text" "${disk_capacity_text[$d]}"
    expect "$kv" "$d.health_status" 0
    expect "$kv" "$d.self_encrypting_opal2" false
    expect "$kv" "$d.vantrel_supported" false "QEMU's drives keep no workload log"
    expect "$kv" "$d.read_gib_last_week" null "no workload figures without the log"
    # QEMU's drives lack attribute 194: the temperature is attribute 190's;
    # no P/E rating, so no lifetime; no attribute 192.
    expect "$kv" "$d.temperature_celsius" 31 "attribute 190"
    expect "$kv" "$d.lifetime_days" null "no P/E rating"
    expect "$kv" "$d.unexpected_power_losses" null "no attribute 192"
    expect "$kv" "$d.ata_device" true
  done
  # Drive 0's ext4 partition: letter C with its mount point, and what df
  # says is in use (total less available).
  local df_line df_total df_available used capacity
  if [ "$all" = all ]; then
    expect "$kv" 0.letter C
    expect "$kv" 0.mountpoint /mnt/data
    df_line=$(sed -n 's|^# df /dev/sda1 *||p' "$work/results-$boot.txt.clean")
    read -r df_total _ df_available _ <<<"$df_line"
    used=$(((df_total - df_available) * 1024))
    capacity=$((disk_mib[0] * 1048576))
    expect "$kv" 0.used_bytes "$used" "df: $df_line"
    expect "$kv" 0.used_percent $(((used * 200 + capacity) / (2 * capacity)))
  fi
  expect "$kv" 1.volumes "[]"
  expect "$kv" 1.used_bytes null  # no lettered volume: no figure
}

check_orvane_all_json() { check_orvane_json "$@" all; }

# expect_line FILE REGEX WHAT: a line of the output matches the extended
# regular expression.
expect_line() {
  if grep -Eq -- "$2" "$1"; then pass "$3"
  else fail "$3: no line matches '$2'"; sed 's/^/        /' "$1" | head -n 20; fi
}

# orvane --scan as root: both drives, drive 1 supported; the list is shown.
check_orvane_scan() {
  local f=$1 rc=$4
  if [ "$rc" = 0 ]; then pass "exit status 0"; else fail "exit status $rc, wanted 0"; fi
  sed -n '/^=== end/!s/^/        /p' "$f"
  expect_line "$f" '^#INDEX +PATH +BUS +SUPPORTED +SERIAL +MODEL$' "a header line"
  expect_line "$f" "^0 +/dev/sda +ata +no +${disk_serial[0]} +${disk_model[0]}\$" "drive 0: AHCI, not supported"
  expect_line "$f" "^1 +/dev/sdb +ata +yes +${disk_serial[1]} +${disk_model[1]}\$" "drive 1: IDE, supported"
  expect_line "$f" '^2 +/dev/sdc +scsi +unknown +- +\(not an ATA device\)$' "drive 2: virtio-scsi, not an ATA device"
  expect_line "$f" '^3 +/dev/sdd +usb +unknown +- +\(not an ATA device\)$' "drive 3: USB stick, not an ATA device"
}

# orvane attributes /dev/sdb as a member of the disk group: QEMU's table.
check_orvane_attrs() {
  local f=$1 rc=$4
  if [ "$rc" = 0 ]; then pass "exit status 0"; else fail "exit status $rc, wanted 0"; fi
  expect_line "$f" '^Drive 1 \(/dev/sdb\): SMART attributes$' "the drive named by its path"
  expect_line "$f" '^  9  Power_On_Hours +[-POSRCK]{6}  0x[0-9a-f]{4} +[0-9]+ +[0-9]+ +1  [0-9a-f]{14}( .*)?$' \
    "power-on hours, raw value 1"
  expect_line "$f" '^190  Airflow_Temperature_Celsius ' "attribute 190"
}

# The probe again with ORVANE_DEBUG: the Linux backend's debug lines name the
# node, the SCSI outcome and the sense key of each failed command.
check_probe_debug() {
  local f=$1 boot=$3 key
  expect_line "$f" '^orvane: /dev/sg[0-9]+: command 0x2F failed: SCSI status 0x02, host 0x0, driver 0x8, sense key 0x0b, ATA Status 0x51 Error 0x04$' \
    "READ LOG EXT: aborted by the drive"
  key=0x05
  [ "$boot" = tpm ] && key=0x0b
  expect_line "$f" "^orvane: /dev/sg[0-9]+: command 0x5C failed: SCSI status 0x02, host 0x0, driver 0x8, sense key $key" \
    "TRUSTED RECEIVE: sense key $key"
  expect_line "$f" '^orvane: /dev/sg[0-9]+: command 0xEC failed: SCSI status 0x02, host 0x0, driver 0x8, sense key 0x05, not delivered: not an ATA device$' \
    "drive 2: IDENTIFY DEVICE refused, not an ATA device"
}

# orvane as a user outside the disk group, with ORVANE_DEBUG: each drive is
# reported as unreadable with the fix, and the library's debug lines name
# the nodes it could not open.
check_orvane_denied() {
  local f=$1 rc=$4 d
  if [ "$rc" = 2 ]; then pass "exit status 2: a drive could not be read"; else fail "exit status $rc, wanted 2"; fi
  for d in a b; do
    expect_line "$f" "^orvane: /dev/sd$d: IDENTIFY DEVICE failed: /dev/sg[0-9]+: Permission denied; run as root or add your user to the \`disk\` group\$" \
      "/dev/sd$d: the permission hint"
    expect_line "$f" "^orvane: open /dev/sd$d: Permission denied\$" "/dev/sd$d: the library's debug line"
  done
  expect_line "$f" '^orvane: open /dev/sg[0-9]+: Permission denied$' "the library's debug line of the sg node"
  expect_line "$f" '^  Error: +IDENTIFY DEVICE failed: /dev/sg[0-9]+: Permission denied' "the Error line of the report"
}

# orvane with a history file that has a section for drive 2's serial number
# as the system has it: the disk that now rejects the pass-through answered
# before, so it is a failure (exit bit 2, one error line); the USB stick
# stays no failure.
check_orvane_known() {
  local f=$1 user=$2 boot=$3 rc=$4 want
  want=$((2 | $(nvme_exit_bits "$user" "$boot")))
  if [ "$rc" = "$want" ]; then pass "exit status $rc: a drive failed"; else fail "exit status $rc, wanted $want"; fi
  expect_line "$f" '^orvane: /dev/sdc: IDENTIFY DEVICE failed: the drive \(serial number VIRTIO-SCSI-0001, in the history file\) rejects the ATA pass-through$' \
    "/dev/sdc: known by its VPD serial number"
  if grep -q '^orvane: /dev/sdd' "$f"; then fail "/dev/sdd: an error line"; else pass "/dev/sdd: no error line"; fi
}

# The text report of `orvane --all`: the rows of drive 0's volume.
check_orvane_all_text() {
  local f=$1 row
  for row in "Volumes: *C (/mnt/data)" "Used space: *[0-9,]* bytes ([0-9.]* [kMGTPE]*B)" "Used space (%): *[0-9]*" \
             "Self-encrypting (Opal 2): *no"; do
    if grep -qx "  $row" "$f"; then pass "a row '$(grep -x "  $row" "$f" | head -n 1 | sed 's/^ *//')'"
    else fail "no row matching '$row'"; fi
  done
}

# Prints, per boot, step and drive, what the kernel answered to each of the
# probe's commands: the request line noted before each result.
report_requests() {
  local work=$1 name f
  shift
  echo "what the guest reported (drive 0 AHCI, drive 1 IDE):"
  for name in "$@"; do
    for f in "$work/$name"-*.out; do
      [ -f "$f" ] || continue
      awk -v tag="${f##*/}" '
        /^# request / { last = $0; sub(/^# request /, "", last); next }
        /^[01]\.(IdentifyDevice|GetDeviceSMART|IsDeviceSupportVantrel|GetDeviceVantrel\.80|GetDeviceVantrel\.00|TrustedReceive|disk-node\.IdentifyDevice) / {
          printf "  %-22s %-28s %-3s %s\n", substr(tag, 1, length(tag) - 4), $1, $2, last
        }' "$f"
    done
  done
}

# The measure mode (tests/vm/measure-steps): a step ran when its stopwatch
# printed a median; the exit status of what it timed is only shown (smartctl
# sets bits of it for commands the drive refused).
check_measure() {
  local f=$1 rc=$4 median
  median=$(value_of "$f" median)
  if [ "$median" = "<missing>" ]; then
    fail "no timing (exit status $rc); it printed:"
    tail -n 5 "$f" | sed 's/^/        /'
  else
    pass "median $median ms of $(grep -c '^run ' "$f") runs, exit status $(value_of "$f" status)"
  fi
}

# A measured step run with the addresses fixed: checked as one timed.
check_fixed() { check_measure "$@"; }

# The cost probe (tests/vm/cost.cpp) under the stopwatch: what its warm-up
# run printed, per drive; a measurement, bound to nothing.
check_cost() {
  local f=$1 rc=$4 d key
  for d in 0 1; do
    key=$(awk -v d="$d" '$1 == "|" && $2 == d ".ratio.open_sgio_close" { print $3 }' "$f")
    if [ -z "$key" ]; then
      fail "drive $d: no cost measured (exit status $rc)"
      continue
    fi
    pass "drive $d ($(awk -v d="$d" '$1 == "|" && $2 == d ".node" { print $3 }' "$f")):" \
      "$(awk -v d="$d" '$1 == "|" && index($2, d ".") == 1 && $2 != d ".node" {
                          printf "%s%s %s", sep, substr($2, length(d) + 2), $3; sep = ", " }' "$f")"
  done
}

# A count of system calls (strace -f -c, start-up included): the total, and
# of them the ones that failed; a measurement, bound to nothing.
check_syscalls() {
  local f=$1 calls
  calls=$(syscalls_of "$f" total)
  if [ -z "$calls" ]; then
    fail "no strace summary; it printed:"
    tail -n 5 "$f" | sed 's/^/        /'
  else
    pass "$calls system calls ($(syscalls_of "$f" errors) failed)," \
      "ioctl $(syscalls_of "$f" ioctl), openat $(syscalls_of "$f" openat)," \
      "newfstatat $(syscalls_of "$f" newfstatat)"
  fi
}

# syscalls_of FILE NAME: the calls strace -c counted of system call NAME
# (total: of all; errors: the failed ones of all), 0 when it made none.
syscalls_of() {
  awk -v k="$2" '
    $NF == "total" { total = $4; errors = (NF == 6 ? $5 : 0) }
    $NF == k && k != "total" && $1 ~ /^[0-9.]+$/ { calls = $4 }
    END {
      if (k == "total") print total
      else if (k == "errors") print (total == "" ? "" : errors)
      else print (calls == "" ? 0 : calls)
    }' "$1"
}

# Prints, per boot, the median wall time of each measured command and the
# SCSI commands (and, of them, errors) each disk received in one run.
report_measure() {
  local work=$1 name step f counts disk
  shift
  echo "measured (median wall time; SCSI commands per disk in one run, errors in brackets):"
  for name in "$@"; do
    echo "  boot $name (${boot_cmdline[$name]:-no extra options}):"
    for step in "${steps[@]}"; do
      f=$work/$name-$step.out
      [ -f "$f" ] || continue
      counts=""
      # shellcheck disable=SC2013  # disk names are single words
      for disk in $(awk '$1 == "requests" { print $2 }' "$f"); do
        counts="$counts  $disk $(awk -v d="$disk" '$1 == "requests" && $2 == d { print $3 }' "$f")"
        counts="$counts ($(awk -v d="$disk" '$1 == "errors" && $2 == d { print $3 }' "$f"))"
      done
      if [ "${step_check[$step]}" = syscalls ]; then
        printf '    %-40s %6s system calls (%s failed)\n' "${step#strace-}" \
          "$(syscalls_of "$f" total)" "$(syscalls_of "$f" errors)"
        continue
      fi
      local shown=${step_command[$step]}
      [ "${step_check[$step]}" != fixed ] || shown="$shown (fixed addresses)"
      printf '    %-40s %8s ms %s\n' "$shown" "$(value_of "$f" median)" "$counts"
    done
    measure_targets "$work" "$name"
  done
}

# The median of step $3 of boot $2 in the folder $1, empty when it did not
# run.
median_of() {
  local f=$1/$2-$3.out value
  [ -f "$f" ] || return 0
  value=$(value_of "$f" median)
  [ "$value" = "<missing>" ] || echo "$value"
}

# "LABEL: A / (B [+ C])" as a ratio, when every time is there.
time_ratio() {
  local label=$1 a=$2 b=$3 c=0
  [ $# -lt 4 ] || c=$4
  [ -n "$a" ] && [ -n "$b" ] && [ -n "$c" ] || return 0
  awk -v l="$label" -v a="$a" -v b="$b" -v c="$c" 'BEGIN { printf "    %s: %.2f\n", l, a / (b + c) }'
}

# The targets of a report: orvane --all at most 0.2 of the time smartctl -x
# takes over the ATA disks; its system calls at most those of one smartctl
# -x; orvane /dev/sdb at most half of smartctl -x /dev/sdb. The same ratios
# with the addresses fixed show what is left once QEMU's translation of
# code at randomised addresses is taken out (tests/vm/stopwatch.cpp).
measure_targets() {
  local work=$1 name=$2 s_all s_sdb s_replaced s_smart
  time_ratio "orvane --all / (smartctl -x sda + sdb) (target 0.20)" \
    "$(median_of "$work" "$name" orvane-all)" "$(median_of "$work" "$name" smartctl-sda)" \
    "$(median_of "$work" "$name" smartctl-sdb)"
  time_ratio "the same, addresses fixed" "$(median_of "$work" "$name" orvane-all-fixed)" \
    "$(median_of "$work" "$name" smartctl-sda-fixed)" "$(median_of "$work" "$name" smartctl-sdb-fixed)"
  time_ratio "orvane --version / smartctl -V" "$(median_of "$work" "$name" orvane-version)" \
    "$(median_of "$work" "$name" smartctl-version)"
  time_ratio "the same, addresses fixed" "$(median_of "$work" "$name" orvane-version-fixed)" \
    "$(median_of "$work" "$name" smartctl-version-fixed)"
  [ -f "$work/$name-strace-orvane-all.out" ] && [ -f "$work/$name-strace-smartctl-sdb.out" ] ||
    return 0
  s_all=$(syscalls_of "$work/$name-strace-orvane-all.out" total)
  s_sdb=$(syscalls_of "$work/$name-strace-orvane-sdb.out" total)
  s_smart=$(syscalls_of "$work/$name-strace-smartctl-sdb.out" total)
  [ -n "$s_all" ] && [ -n "$s_sdb" ] && [ -n "$s_smart" ] || return 0
  s_replaced=""
  if [ -f "$work/$name-strace-orvane-sdb-replaced.out" ]; then
    s_replaced=$(syscalls_of "$work/$name-strace-orvane-sdb-replaced.out" total)
  fi
  echo "    system calls: orvane --all $s_all against smartctl -x /dev/sdb $s_smart (target: at most)," \
    "orvane /dev/sdb $s_sdb${s_replaced:+, $s_replaced when it replaces the history file}" \
    "(target: at most $((s_smart / 2)))"
}

# The NVMe probe (tests/vm/nvme_probe.cpp) as root: QEMU's controller, both
# pages, the critical warning this boot gave QEMU.
check_nvme_probe() {
  local f=$1 boot=$3 rc=$4
  if [ "$rc" = 0 ]; then pass "exit status 0"; else fail "exit status $rc, wanted 0"; fi
  expect "$f" controllers 1
  expect "$f" nvme0.node /dev/nvme0
  expect "$f" nvme0.namespaces "1:$((nvme_mib * 1048576))" "namespace 1 and its size from sysfs"
  expect "$f" nvme0.identify ok
  expect "$f" nvme0.smart ok
  expect "$f" nvme0.serial "$nvme_serial"
  expect "$f" nvme0.critical_warning "${nvme_warning[$boot]}"
  if [ "${nvme_warning[$boot]}" = 0 ]; then expect "$f" nvme0.verdict good
  else expect "$f" nvme0.verdict bad "reliability degraded"; fi
  # The pages themselves, for the decoding table of the unit tests.
  cp "$f" "$work/nvme-pages-$boot.txt"
}

# The NVMe probe as a member of the disk group (with ORVANE_DEBUG), with the
# node open to it:
# Get Log Page needs CAP_SYS_ADMIN on every kernel; Identify Controller too
# before Linux 6.2. A refused command leaves the page untouched.
check_nvme_probe_user() {
  local f=$1 rc=$4 identify
  if [ "$rc" = 0 ]; then pass "exit status 0"; else fail "exit status $rc, wanted 0"; fi
  expect "$f" uid 1000
  expect "$f" controllers 1
  expect "$f" nvme0.smart "not-delivered 13 untouched" "EACCES without CAP_SYS_ADMIN"
  identify=$(value_of "$f" nvme0.identify)
  case $identify in
    ok|"not-delivered 13 untouched") pass "nvme0.identify = '$identify'" ;;
    *) fail "nvme0.identify = '$identify', wanted ok or 'not-delivered 13 untouched'" ;;
  esac
  expect_line "$f" '^orvane: /dev/nvme0: NVMe admin command 0x02 failed: Permission denied \(admin commands need CAP_SYS_ADMIN\)$' \
    "the debug line says what the health log needs"
}

# A compare script's verdicts (python3 SCRIPT ARGS...): each "ok ..." line a
# pass, any other line (a "FAIL ...", or what the script said when it broke)
# a failure. No bytecode is written beside the scripts.
compare_results() {
  local line
  while IFS= read -r line; do
    case $line in
      ok*) pass "${line#ok }" ;;
      *) fail "${line#FAIL }" ;;
    esac
  done < <(PYTHONDONTWRITEBYTECODE=1 python3 "$@" 2>&1 || true)
}

# smartctl and nvme-cli in the guest: their JSON is compared by the last step.
check_nvme_peer() {
  local f=$1
  if grep -q '{' "$f"; then pass "printed JSON"; else fail "no JSON:"; head -n 5 "$f"; fi
}

# nvme id-ctrl, the last of the peers: the probe's figures against all three.
check_nvme_compare() {
  local f=$1 boot=$3
  check_nvme_peer "$f"
  compare_results "$here/compare_nvme.py" "$work/$boot-nvme-probe.out" \
    "$work/$boot-nvme-smartctl.out" "$work/$boot-nvme-cli-smart.out" "$f"
}

# smartctl -x -j of drive N (the step ata-smartctl-N): the self-assessment
# and each attribute's threshold and failure as the probe read them, and the
# self-assessment as the report (orvane --all --json) gave it.
check_ata_compare() {
  local f=$1 boot=$3 drive
  drive=${f%.out}
  drive=${drive##*-}
  check_nvme_peer "$f"
  compare_results "$here/compare_ata.py" "$work/$boot-probe.out" "$drive" "$f" \
    "$work/$boot-orvane-all-json.out"
}

# orvane-exporter's confinement against the real nodes (confine_probe.cpp):
# this user opens the drives' sg and sd nodes; confined as the HTTP side,
# by Landlock and seccomp (as root also by becoming nobody; as vmuser it
# keeps the disk group), it opens none of them nor the history file, and
# still makes an IP socket; confined as the drive reader it opens the nodes
# and no IP socket.
check_confine() {
  local f=$1 user=$2 rc=$4 n mode
  if [ "$rc" = 0 ]; then pass "exit status 0"; else fail "exit status $rc, wanted 0"; fi
  expect_line "$f" '^serving confined uid [0-9]+, landlock ABI [0-9]+, seccomp$' \
    "the HTTP side is confined by Landlock and seccomp"
  if [ "$user" = root ]; then
    expect_line "$f" '^serving confined uid 65534,' "the HTTP side of root runs as nobody"
  else
    expect_line "$f" '^serving confined uid 1000,' "the HTTP side of vmuser keeps its user"
  fi
  for n in sg0 sg1 sda sdb; do
    for mode in rw ro; do
      expect_line "$f" "^before /dev/$n $mode opened\$" "$user opens /dev/$n $mode"
      expect_line "$f" "^serving /dev/$n $mode refused\$" "the HTTP side cannot open /dev/$n $mode"
      expect_line "$f" "^reader /dev/$n $mode opened\$" "the drive reader opens /dev/$n $mode"
    done
  done
  for what in "state write" "state read" "state unlink"; do
    expect_line "$f" "^serving $what refused\$" "the HTTP side: $what refused"
  done
  expect_line "$f" '^serving socket opened$' "the HTTP side makes an IP socket"
  expect_line "$f" '^reader confined yes$' "the drive reader is confined"
  expect_line "$f" '^reader socket refused$' "the drive reader makes no IP socket"
  expect_line "$f" '^after state opened$' "the history file is still there"
}

# orvane-exporter on the real drives (serve_probe.cpp): its HTTP side
# confined, its drive reader reads both drives through the kernel (drive 1,
# the supported one, answers every command), and SIGTERM ends it with 0.
check_serve() {
  local f=$1 user=$2 rc=$4
  if [ "$rc" = 0 ]; then pass "exit status 0"; else fail "exit status $rc, wanted 0"; fi
  if [ "$user" = root ]; then
    expect_line "$f" '^confined the HTTP side runs confined \(uid 65534, landlock ABI [0-9]+, seccomp\)' \
      "the exporter's HTTP side runs as nobody, confined"
  else
    expect_line "$f" '^confined the HTTP side runs confined \(uid 1000, landlock ABI [0-9]+, seccomp\)' \
      "the exporter's HTTP side keeps vmuser, confined"
  fi
  expect_line "$f" '^up sda [01]$' "sda is in the metrics"
  expect_line "$f" '^up sdb 1$' "sdb answered every command of the refresh"
  expect_line "$f" '^status 0$' "SIGTERM ends it with exit status 0"
}
