/*
 * Orvane: SSD health library.
 *
 * The C interface that hosts load: Orvane.dll (32-bit Windows), libOrvane.so
 * (Linux, SG_IO / SAT) and libOrvaneSim.so (virtual drives). Usable from C
 * and C++.
 *
 * This header is the one list of the exports. Each declaration stands on one
 * line and starts with ORVANE_EXPORT(ordinal), or ORVANE_ALIAS(ordinal,
 * target) for a second name of one implementation; the build generates the
 * Windows .def file and the Linux export list from these lines, so the three
 * cannot drift apart.
 *
 * Conventions that hold for every export:
 *  - Failures are reported through the result only: 0 for a truth value, a
 *    counter or a capacity; an empty text; -1 when IDENTIFY DEVICE fails and
 *    -123 when SMART READ DATA fails for the verdict-returning exports.
 *  - Text results live in buffers the library owns, one per export, cleared
 *    at the start of each call and valid until the next call of the same
 *    export. The host never frees them.
 *  - The library is not safe for concurrent calls: a host serialises them.
 *    (The exports that fill the caller's buffer or return a number, listed in
 *    README's Threads section, bear calls from several threads; a text
 *    export's buffer is shared by all threads.)
 *  - Every drive query opens physical drive N for reading and writing, which
 *    needs administrator rights on Windows and access to the disk's SCSI
 *    generic node (or /dev/sdX as root) on Linux.
 */
#ifndef ORVANE_ORVANE_H
#define ORVANE_ORVANE_H

/* Laid out by hand, and C as well as C++: clang-format would wrap the one line
 * per export that the build reads, clang-tidy would have C++'s using and
 * <cstdint>. */
/* clang-format off */
/* NOLINTBEGIN(modernize-use-using,modernize-deprecated-headers) */

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define ORVANE_CALL __cdecl
#define ORVANE_API
#else
#define ORVANE_CALL
#define ORVANE_API __attribute__((visibility("default")))
#endif

/* The ordinal is read by the build from the declaration line. */
#define ORVANE_EXPORT(ordinal) ORVANE_API
#define ORVANE_ALIAS(ordinal, target) ORVANE_API

#ifdef __cplusplus
extern "C" {
#endif

/* The number N of a physical drive ("\\.\PhysicalDriveN" on Windows, the N-th
 * SCSI disk /dev/sda, /dev/sdb, ... on Linux). */
typedef int32_t OrvaneDriveIndex;

/* A truth value: 1 for true or success, 0 for false or failure. */
typedef uint8_t OrvaneBool;

/* ---- Smoke test ---------------------------------------------------------- */

/* Writes the line "printf from Orvane.dll" to standard output, stores 2 in
 * *value and the bytes 01 02 03 04 05 in bytes[0..4]. Touches no drive. */
ORVANE_EXPORT(52) void ORVANE_CALL TESTSMARTDLL(int32_t *value, uint8_t *bytes);

/* ---- Raw pages ----------------------------------------------------------- */

/* Reads the 512-byte IDENTIFY DEVICE page of the drive into page, exactly as
 * the drive sent it. Returns 1 on success; on failure returns 0 and leaves
 * page as the caller left it. page must hold 512 bytes. */
ORVANE_EXPORT(12) OrvaneBool ORVANE_CALL GetDeviceIDTable(OrvaneDriveIndex drive, uint8_t *page);

/* Reads the 512-byte SMART READ DATA page of the drive into page, exactly as
 * the drive sent it. Returns 1 on success; on failure returns 0 and leaves
 * page as the caller left it. page must hold 512 bytes. */
ORVANE_EXPORT(15) OrvaneBool ORVANE_CALL GetDeviceSMART(OrvaneDriveIndex drive, uint8_t *page);


/* ---- Drive identity ------------------------------------------------------ */

/* Stores, from list[0] in ascending order, the index of each drive among 0 to
 * 9 whose firmware revision contains "SF" (case-sensitive), and returns how
 * many (0 to 10). list must hold 10 elements; elements after the last drive
 * found are not written. A null list gives 0. */
ORVANE_EXPORT(35) int32_t ORVANE_CALL GetTotalDevice(int32_t *list);

/* Identity texts, from IDENTIFY DEVICE with leading and trailing spaces
 * removed, in library-owned buffers (41, 21 and 9 bytes) cleared at each
 * call. A drive that cannot be read gives the empty text. */
ORVANE_EXPORT(13) const char *ORVANE_CALL GetDeviceModelName(OrvaneDriveIndex drive);
ORVANE_EXPORT(16) const char *ORVANE_CALL GetDeviceSerialNumber(OrvaneDriveIndex drive);
ORVANE_EXPORT(11) const char *ORVANE_CALL GetDeviceFirmwareRevision(OrvaneDriveIndex drive);

/* Capacity in bytes: the 48-bit sector count when the drive supports 48-bit
 * addressing, else the 28-bit one, times 512. 0 when the drive cannot be
 * read. */
ORVANE_EXPORT(9) uint64_t ORVANE_CALL GetDeviceCapacity_Byte(OrvaneDriveIndex drive);

/* Capacity text in whole MB below 1024 MB ("1023.00 MB"), else GB below
 * 1048576 MB ("238.47 GB"), else TB, in powers of two; in a 64-byte
 * library-owned buffer. A drive that cannot be read gives "0.00 MB". */
ORVANE_EXPORT(8) const char *ORVANE_CALL GetDeviceCapacity(OrvaneDriveIndex drive);

/* SMART version text "%c.%c" of SMART page bytes 388 and 389 ("2.1"), in a
 * 10-byte library-owned buffer; empty when SMART READ DATA fails. */
ORVANE_EXPORT(30) const char *ORVANE_CALL GetSMARTVersion(OrvaneDriveIndex drive);

/* ---- SMART counters ------------------------------------------------------ */

/* Raw values of SMART attributes, summed over every entry with the id: the
 * average erase count (0xA4), the temperature in degrees Celsius (0xC2, two
 * raw bytes), the protect mode (0xA7), the later bad blocks (0xA6) and the
 * unexpected power losses (0xC0). 0 when the attribute is absent or SMART READ
 * DATA fails. */
ORVANE_EXPORT(6) uint64_t ORVANE_CALL GetAverageEraseCount(OrvaneDriveIndex drive);
ORVANE_EXPORT(7) uint64_t ORVANE_CALL GetCurrentTemp(OrvaneDriveIndex drive);
ORVANE_EXPORT(31) uint64_t ORVANE_CALL GetSSDProtectMode(OrvaneDriveIndex drive);
ORVANE_EXPORT(37) uint64_t ORVANE_CALL GetTotalLaterBadBlockCount(OrvaneDriveIndex drive);
ORVANE_EXPORT(41) uint64_t ORVANE_CALL GetUnexpectedPowerLossCount(OrvaneDriveIndex drive);

/* The P/E cycle rating of SMART page bytes 398 to 401; a value below 1000 is
 * in hundreds and is multiplied by 100. 0 when SMART READ DATA fails. */
ORVANE_EXPORT(23) int32_t ORVANE_CALL GetPECycle(OrvaneDriveIndex drive);

/* ---- Health -------------------------------------------------------------- */

/* Health verdicts. */
#define ORVANE_HEALTH_GOOD 0
#define ORVANE_HEALTH_WARNING 1
#define ORVANE_HEALTH_BAD 2
#define ORVANE_IDENTIFY_FAILED (-1)
#define ORVANE_SMART_READ_FAILED (-123)

/* The drive's verdict: 0 good, 1 warning, 2 bad; -1 when IDENTIFY DEVICE
 * fails, -123 when SMART READ DATA fails. */
ORVANE_EXPORT(17) int32_t ORVANE_CALL GetDeviceStatus(OrvaneDriveIndex drive);

/* The verdict (0, 1 or 2) from the health fields of a 512-byte SMART data
 * page (read only), the firmware revision and SMART version texts, the later
 * bad block count, the average erase count, the protect mode and the P/E cycle
 * rating. Keeps no state and touches no drive. */
ORVANE_EXPORT(48) int32_t ORVANE_CALL HealthStatusCalculate(const uint8_t *smart_page, const char *firmware, const char *smart_version, uint64_t later_bad_blocks, uint64_t average_erase_count, uint64_t protect_mode, int32_t pe_cycle_rating);

/* ---- Volumes and free space --------------------------------------------- */

/* Stores in letters[0..9] the drive letters B to Z, in ascending order, of
 * the volumes whose first extent lies on the drive, at most 10, the bytes
 * after the last letter 0 (no terminating 0 with 10 letters), and their
 * number in *count. All 10 bytes are written; letters must hold 10. On
 * Linux the letters are assigned to mounted filesystems (README). */
ORVANE_EXPORT(14) void ORVANE_CALL GetDevicePartitionLetter(OrvaneDriveIndex drive, char *letters, int32_t *count);

/* Total and free bytes of the volume on a drive letter (clusters times
 * sectors per cluster times bytes per sector). When the volume's free-space
 * query fails both outputs are left as they were, so preset them. */
ORVANE_EXPORT(22) void ORVANE_CALL GetFreeUseSpace(char letter, uint64_t *total_bytes, uint64_t *free_bytes);

/* The sums of GetFreeUseSpace over the drive's letters; 0 and 0 for a drive
 * without any. Both outputs are always written. */
ORVANE_EXPORT(36) void ORVANE_CALL GetTotalFreeUseSpace(OrvaneDriveIndex drive, uint64_t *total_bytes, uint64_t *free_bytes);

/* Total minus free bytes of the drive's lettered volumes. */
ORVANE_EXPORT(18) uint64_t ORVANE_CALL GetDeviceUsedCapacity(OrvaneDriveIndex drive);

/* The used bytes in percent of the drive's capacity (GetDeviceCapacity_Byte),
 * rounded half up; -2147483648 when the capacity cannot be read. */
ORVANE_EXPORT(19) int32_t ORVANE_CALL GetDeviceUsedPercentage(OrvaneDriveIndex drive);

/* ---- Self-encryption ----------------------------------------------------- */

/* 1 when the drive's TCG Level 0 Discovery response (TRUSTED RECEIVE) names
 * Opal SSC V2.00 as its last security subsystem class, else 0 (also when the
 * drive cannot be read or refuses the command). */
ORVANE_EXPORT(50) OrvaneBool ORVANE_CALL IsDeviceSupportOPAL(OrvaneDriveIndex drive);

/* ---- Lifetime and history ------------------------------------------------ */

/* A lifetime estimate: remaining days, percent, and 1 when the estimate
 * reached the three-year horizon or the erase count exceeds the rating. */
typedef struct OrvaneLifetimeEstimate {
  int32_t lifetime;
  int32_t percentage;
  int32_t overlifetime;
} OrvaneLifetimeEstimate;

/* The stateless estimate of the drive's remaining lifetime as a percentage of
 * the rated erase cycles left; -1 when IDENTIFY DEVICE fails, -123 when SMART
 * READ DATA fails. Touches no file. */
ORVANE_EXPORT(20) int32_t ORVANE_CALL GetEstimatedLifetime(OrvaneDriveIndex drive);

/* Updates the drive's daily workload history in ./Workload.ini (section: its
 * serial number) and returns the persistent lifetime estimate's percentage,
 * recomputed on the first call of each day; -1 when IDENTIFY DEVICE fails,
 * -123 when SMART READ DATA fails (the file then untouched). */
ORVANE_EXPORT(21) int32_t ORVANE_CALL GetEstimatedLifetimeByWorkload(OrvaneDriveIndex drive);

/* Fills records[index] from an average erase count, a P/E cycle rating and the
 * power-on hours. mode 0: stateless, fills lifetime and percentage and leaves
 * overlifetime; any other mode: the persistent estimate of the history kept in
 * section `section` of ./Workload.ini (control bytes in it become '_'; a null
 * section keeps nothing). A null records does nothing. */
ORVANE_EXPORT(51) void ORVANE_CALL LifeTimeCalculate(OrvaneLifetimeEstimate *records, const char *section, int32_t index, uint64_t average_erase_count, int32_t pe_cycle_rating, uint64_t power_on_hours, int32_t mode);

/* Update the drive's power-loss history in ./Workload.ini and return the
 * unexpected power losses since the current day, or hour, was first seen, or
 * those of the last seven days; a negative hour figure comes back as its
 * two's complement. All bits set when IDENTIFY DEVICE fails. */
ORVANE_EXPORT(38) uint64_t ORVANE_CALL GetUnexpectedDiffPowerLossCountByDay(OrvaneDriveIndex drive);
ORVANE_EXPORT(39) uint64_t ORVANE_CALL GetUnexpectedDiffPowerLossCountByHour(OrvaneDriveIndex drive);
ORVANE_EXPORT(40) uint64_t ORVANE_CALL GetUnexpectedDiffPowerLossCountByWeek(OrvaneDriveIndex drive);

/* ---- Vantrel workload log ------------------------------------------------ */

/* The drive's workload log: a ring of entries in the host-specific logs 0x80
 * to 0x85, one entry per time slot. Version 1 is a ring of 72 entries (18
 * pages of logs 0x80 and 0x81), version 2 a ring of 168 (96 pages of logs
 * 0x80 to 0x85), slot 0 the oldest and the last slot the newest, which the
 * queries treat as the hours of a week. Every call reads the log afresh. */

/* 1 when the drive answers page 0 of log 0x80 with a version byte of 1 or 2,
 * else 0. One READ LOG EXT. */
ORVANE_EXPORT(49) OrvaneBool ORVANE_CALL IsDeviceSupportVantrel(OrvaneDriveIndex drive);

/* Reads page page_number of log log_address (the low 8 bits of each) into the
 * caller's 512-byte page. Returns 1 on success; on failure returns 0 and
 * leaves page as the caller left it. One READ LOG EXT; any log can be read. */
ORVANE_EXPORT(10) OrvaneBool ORVANE_CALL GetDeviceVantrel(OrvaneDriveIndex drive, int32_t log_address, int32_t page_number, uint8_t *page);

/* The result of the version-1 aggregation: 232 bytes, every double on a
 * multiple of 8 bytes (the padding after version makes it so on every ABI). */
typedef struct VantrelWorkloadRecord {
  int32_t version;  /* byte 0 of page 0 of log 0x80 (0 to 255) */
  int32_t padding;  /* not written */
  double pairA[2];
  double sectors[2]; /* bytes read, bytes written */
  double quadA[4];   /* the entries' elements 0, 2, 1, 3, in this order */
  double octetA[8];
  double octetB[8];
  double quadB[4];   /* the entries' elements 0, 2, 1, 3, in this order */
} VantrelWorkloadRecord;

/* The result of the version-2 aggregation: 9,896 bytes with no gaps. The
 * sums cover the caller's window of slots, the series, stamps and tags the
 * whole ring of 168 slots (slot 0 the oldest). */
typedef struct VantrelWorkloadRecord2 {
  double pairA[2];
  double sectors[2]; /* bytes read, bytes written */
  double quadA[4];   /* the entries' elements 0, 2, 1, 3, in this order */
  double octetA[8];
  double octetB[8];
  double quadB[4];   /* the entries' elements 0, 2, 1, 3, in this order */
  double seriesA[168];
  double seriesB[168];
  double seriesC[168];
  double seriesD[168];
  double seriesE[168];
  double seriesF[168];
  double sextetA[6];
  double sextetB[6];
  double stamps[168];
  uint8_t tags[168]; /* byte 0 of each slot's tag */
} VantrelWorkloadRecord2;

#ifdef __cplusplus
#define ORVANE_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define ORVANE_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif
ORVANE_STATIC_ASSERT(sizeof(double) == 8, "IEEE double precision");
ORVANE_STATIC_ASSERT(sizeof(VantrelWorkloadRecord) == 232, "VantrelWorkloadRecord is 232 bytes");
ORVANE_STATIC_ASSERT(offsetof(VantrelWorkloadRecord, pairA) == 8, "pairA at 8");
ORVANE_STATIC_ASSERT(offsetof(VantrelWorkloadRecord, sectors) == 24, "sectors at 24");
ORVANE_STATIC_ASSERT(offsetof(VantrelWorkloadRecord, quadA) == 40, "quadA at 40");
ORVANE_STATIC_ASSERT(offsetof(VantrelWorkloadRecord, octetA) == 72, "octetA at 72");
ORVANE_STATIC_ASSERT(offsetof(VantrelWorkloadRecord, octetB) == 136, "octetB at 136");
ORVANE_STATIC_ASSERT(offsetof(VantrelWorkloadRecord, quadB) == 200, "quadB at 200");
ORVANE_STATIC_ASSERT(sizeof(VantrelWorkloadRecord2) == 9896, "VantrelWorkloadRecord2 is 9,896 bytes");
ORVANE_STATIC_ASSERT(offsetof(VantrelWorkloadRecord2, sectors) == 16, "sectors at 16");
ORVANE_STATIC_ASSERT(offsetof(VantrelWorkloadRecord2, quadA) == 32, "quadA at 32");
ORVANE_STATIC_ASSERT(offsetof(VantrelWorkloadRecord2, octetA) == 64, "octetA at 64");
ORVANE_STATIC_ASSERT(offsetof(VantrelWorkloadRecord2, octetB) == 128, "octetB at 128");
ORVANE_STATIC_ASSERT(offsetof(VantrelWorkloadRecord2, quadB) == 192, "quadB at 192");
ORVANE_STATIC_ASSERT(offsetof(VantrelWorkloadRecord2, seriesA) == 224, "seriesA at 224");
ORVANE_STATIC_ASSERT(offsetof(VantrelWorkloadRecord2, seriesF) == 224 + 5 * 1344, "seriesF at 6944");
ORVANE_STATIC_ASSERT(offsetof(VantrelWorkloadRecord2, sextetA) == 8288, "sextetA at 8288");
ORVANE_STATIC_ASSERT(offsetof(VantrelWorkloadRecord2, sextetB) == 8336, "sextetB at 8336");
ORVANE_STATIC_ASSERT(offsetof(VantrelWorkloadRecord2, stamps) == 8384, "stamps at 8384");
ORVANE_STATIC_ASSERT(offsetof(VantrelWorkloadRecord2, tags) == 9728, "tags at 9728");

/* Version-1 aggregation: reads the 18 pages (log 0x80 pages 0 to 15, log
 * 0x81 pages 0 and 1) into a ring of 72 slots and sums every entry taken.
 * record is the address of the caller's pointer to a zero-filled record.
 * Stores version once page 0 is read, and the sums only when all 18 pages
 * were read; returns 1 then, 0 when a read failed (or record or *record is
 * null, which reads nothing). Reads the pages as version 1 whatever the
 * version byte says. */
ORVANE_EXPORT(1) OrvaneBool ORVANE_CALL CalculateVantrelWorkload(OrvaneDriveIndex drive, VantrelWorkloadRecord **record);

/* Version-2 aggregation: reads the 96 pages of logs 0x80 to 0x85 into a ring
 * of 168 slots and sums the slots first to end - 1, both clamped to 0..168
 * (a window with first >= end sums nothing). Writes the record only when all
 * 96 pages were read and returns 1; on a failed read returns 0 and leaves the
 * record untouched (a null record reads nothing and gives 0). */
ORVANE_EXPORT(2) OrvaneBool ORVANE_CALL CalculateVantrelWorkload2(OrvaneDriveIndex drive, int32_t first, int32_t end, VantrelWorkloadRecord2 *record);

/* Bytes read and written over the last hour, day and week, in GiB (2^30
 * bytes): for a version-2 log the newest slot, the 24 newest and all 168;
 * for a version-1 log the whole log for all three. Each runs the version-1
 * aggregation and, unless the version is 1, the version-2 one (114 READ LOG
 * EXT for a version-2 log). 0.0 when the drive cannot be read; negative
 * fields in the log can make a workload negative. */
ORVANE_EXPORT(27) double ORVANE_CALL GetReadWorkloadByDay(OrvaneDriveIndex drive);
ORVANE_EXPORT(28) double ORVANE_CALL GetReadWorkloadByHour(OrvaneDriveIndex drive);
ORVANE_EXPORT(29) double ORVANE_CALL GetReadWorkloadByWeek(OrvaneDriveIndex drive);
ORVANE_EXPORT(45) double ORVANE_CALL GetWriteWorkloadByDay(OrvaneDriveIndex drive);
ORVANE_EXPORT(46) double ORVANE_CALL GetWriteWorkloadByHour(OrvaneDriveIndex drive);
ORVANE_EXPORT(47) double ORVANE_CALL GetWriteWorkloadByWeek(OrvaneDriveIndex drive);

/* Arrays of the same windows, in library-owned buffers valid until the next
 * call of the same function under either of its names (both names return
 * one buffer). They hold IEEE single-precision sums (24 bits of precision)
 * of the aggregation the workload query of the span uses: for a version-1
 * log the whole log, for a version-2 log the window.
 *  - 32 bytes, 8 floats: the four quadA sums, then the four quadB sums, in
 *    the records' order (GetAlignment4KArrayBy* = GetSeqRandReadWriteArrayBy*);
 *  - 64 bytes, 16 floats: the eight octetA sums, then the eight octetB sums
 *    (GetReadLenthArrayBy* = GetWriteLenthArrayBy*).
 * A failed read leaves zeros. Never null. */
ORVANE_EXPORT(3) const float *ORVANE_CALL GetAlignment4KArrayByDay(OrvaneDriveIndex drive);
ORVANE_EXPORT(4) const float *ORVANE_CALL GetAlignment4KArrayByHour(OrvaneDriveIndex drive);
ORVANE_EXPORT(5) const float *ORVANE_CALL GetAlignment4KArrayByWeek(OrvaneDriveIndex drive);
ORVANE_ALIAS(32, GetAlignment4KArrayByDay) const float *ORVANE_CALL GetSeqRandReadWriteArrayByDay(OrvaneDriveIndex drive);
ORVANE_ALIAS(33, GetAlignment4KArrayByHour) const float *ORVANE_CALL GetSeqRandReadWriteArrayByHour(OrvaneDriveIndex drive);
ORVANE_ALIAS(34, GetAlignment4KArrayByWeek) const float *ORVANE_CALL GetSeqRandReadWriteArrayByWeek(OrvaneDriveIndex drive);
ORVANE_EXPORT(24) const float *ORVANE_CALL GetReadLenthArrayByDay(OrvaneDriveIndex drive);
ORVANE_EXPORT(25) const float *ORVANE_CALL GetReadLenthArrayByHour(OrvaneDriveIndex drive);
ORVANE_EXPORT(26) const float *ORVANE_CALL GetReadLenthArrayByWeek(OrvaneDriveIndex drive);
ORVANE_ALIAS(42, GetReadLenthArrayByDay) const float *ORVANE_CALL GetWriteLenthArrayByDay(OrvaneDriveIndex drive);
ORVANE_ALIAS(43, GetReadLenthArrayByHour) const float *ORVANE_CALL GetWriteLenthArrayByHour(OrvaneDriveIndex drive);
ORVANE_ALIAS(44, GetReadLenthArrayByWeek) const float *ORVANE_CALL GetWriteLenthArrayByWeek(OrvaneDriveIndex drive);

#ifdef __cplusplus
}
#endif

/* NOLINTEND(modernize-use-using,modernize-deprecated-headers) */
/* clang-format on */
#endif /* ORVANE_ORVANE_H */
