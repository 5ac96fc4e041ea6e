// The ATA commands the library sends. Each fills the two task files of its
// command, hands them to the transport and returns its status unchanged: 0
// on success, nonzero on failure. The page readers read one 512-byte page
// and write the page buffer only on success.
#pragma once

#include <cstdint>

#include "ata/transport.h"

namespace orvane::ata {

std::int32_t AtaIdentifyDevice(platform::Platform& platform, DriveIndex drive, std::uint8_t* page);

std::int32_t AtaSmartReadData(platform::Platform& platform, DriveIndex drive, std::uint8_t* page);

// SMART READ THRESHOLDS: the thresholds page, in the attribute table's
// positions.
std::int32_t AtaSmartReadThresholds(platform::Platform& platform, DriveIndex drive,
                                    std::uint8_t* page);

// SMART RETURN STATUS, a command without data: the drive's answer is in the
// registers it returns, which *returned receives on success (see
// ReadSelfAssessment in ata/standard_pages.h).
std::int32_t AtaSmartReturnStatus(platform::Platform& platform, DriveIndex drive,
                                  wire::AtaTaskFile* returned);

// READ LOG EXT of one page; the low 8 bits of each number are sent. The
// transfer is 512 bytes whatever the count.
std::int32_t AtaReadLogExt(platform::Platform& platform, DriveIndex drive, std::int32_t log_address,
                           std::int32_t page_number, std::int32_t count, std::uint8_t* page);

// TRUSTED RECEIVE through the wide transport with its debug messages.
// length only sets the Count register (length / 512); the transfer is 512
// bytes.
std::int32_t AtaTrustedReceive(platform::Platform& platform, DriveIndex drive,
                               std::uint8_t protocol, std::uint16_t sp_specific,
                               std::uint32_t timeout_seconds, std::uint8_t* page,
                               std::int32_t length);

// The raw page exports: true exactly when the page was read into page.
bool ReadIdentifyPage(platform::Platform& platform, DriveIndex drive, std::uint8_t* page);
bool ReadSmartDataPage(platform::Platform& platform, DriveIndex drive, std::uint8_t* page);

}  // namespace orvane::ata
