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

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_ORVANE_H */
