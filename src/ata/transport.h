// The ATA pass-through transport: the only path by which the library reaches
// a drive. Each call opens the drive, sends exactly one request, closes the
// drive and releases everything it obtained.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "wire/task_file.h"

namespace orvane::ata {

using DriveIndex = std::int32_t;

// The time-out of IssueAtaCommand, in seconds.
inline constexpr std::uint32_t kDefaultTimeoutSeconds = 30;

// Sends the command in *current and *previous (bytes 0 to 6 of each; byte 7
// is sent as 0 and never touched) to physical drive `drive`.
//
// length > 0 asks for that many bytes from the drive into data, length < 0
// sends -length bytes from data, 0 transfers nothing. *bytes_returned
// receives the byte count the OS reports for the output (header and data).
//
// Returns 0 on success: the task files hold the returned registers and, for
// data in, data holds the bytes read. Returns -1 when the drive cannot be
// opened (task files and data untouched), when the drive set ERR (task files
// hold the returned registers, data untouched) or when data in was asked for
// and did not arrive (likewise). Returns the OS error code when the request
// was not delivered, or -1 when that code is 0 (task files and data
// untouched).
std::int32_t IssueAtaCommand(platform::Platform& platform, DriveIndex drive,
                             wire::AtaTaskFile* current, wire::AtaTaskFile* previous,
                             std::uint8_t* data, std::int32_t length,
                             std::uint32_t* bytes_returned);

// The same request logic with the caller's time-out, a UTF-16 device path,
// and a debug message for each of the three kinds of failed request.
std::int32_t IssueAtaCommandWideWithDebug(platform::Platform& platform, DriveIndex drive,
                                          wire::AtaTaskFile* current, wire::AtaTaskFile* previous,
                                          std::uint8_t* data, std::int32_t length,
                                          std::uint32_t* bytes_returned,
                                          std::uint32_t timeout_seconds);

// The pass-through flags an opcode needs: USE_DMA for the DMA commands,
// 48BIT_COMMAND for the 48-bit ones, 0 for any other opcode.
std::uint16_t AtaCommandFlags(std::uint8_t opcode);

}  // namespace orvane::ata
