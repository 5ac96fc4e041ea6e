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

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_ORVANE_H */
