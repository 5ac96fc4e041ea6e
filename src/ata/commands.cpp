/*
 * Builds the register values of ATA commands and sends them to a drive through the platform layer,
 * handing back the issuer's status, where 0 means success. Page reads go through one shared
 * helper; SMART RETURN STATUS and TRUSTED RECEIVE call their issuer directly, the first because it
 * needs the registers back, the second because it takes a timeout. The two functions at the end
 * reduce that status to a truth value for callers that need no error code. No state is kept
 * between calls.
 */
#include "ata/commands.h"

#include "ata/pages.h"
#include "wire/opcodes.h"

namespace orvane::ata {
namespace {

constexpr std::int32_t kPageLength = static_cast<std::int32_t>(kPageSize);

// Takes both register sets by value, so a caller may pass one task file for both, and whatever the
// issuer changes through the pointers ends with the copies. Only the status and the page reach the
// caller.
std::int32_t IssuePageRead(platform::Platform& platform, DriveIndex drive,
                           wire::AtaTaskFile current, wire::AtaTaskFile previous,
                           std::uint8_t* page) {
  std::uint32_t bytes_returned = 0;
  return IssueAtaCommand(platform, drive, &current, &previous, page, kPageLength, &bytes_returned);
}

// A SMART command's registers: its feature and the signature in LBA Mid
// and High.
wire::AtaTaskFile SmartTaskFile(std::uint8_t feature) {
  wire::AtaTaskFile tf;
  tf.bytes[wire::kFeatures] = feature;
  // Drives abort a SMART command that lacks this signature, so it goes in whatever the feature is.
  tf.bytes[wire::kLbaMid] = wire::kSmartSignatureMid;
  tf.bytes[wire::kLbaHigh] = wire::kSmartSignatureHigh;
  tf.bytes[wire::kCommand] = wire::kSmart;
  return tf;
}

}  // namespace

std::int32_t AtaIdentifyDevice(platform::Platform& platform, DriveIndex drive, std::uint8_t* page) {
  wire::AtaTaskFile tf;
  tf.bytes[wire::kCommand] = wire::kIdentifyDevice;
  return IssuePageRead(platform, drive, tf, tf, page);
}

std::int32_t AtaSmartReadData(platform::Platform& platform, DriveIndex drive, std::uint8_t* page) {
  const wire::AtaTaskFile tf = SmartTaskFile(wire::kSmartReadDataFeature);
  return IssuePageRead(platform, drive, tf, tf, page);
}

std::int32_t AtaSmartReadThresholds(platform::Platform& platform, DriveIndex drive,
                                    std::uint8_t* page) {
  const wire::AtaTaskFile tf = SmartTaskFile(wire::kSmartReadThresholdsFeature);
  return IssuePageRead(platform, drive, tf, tf, page);
}

std::int32_t AtaSmartReturnStatus(platform::Platform& platform, DriveIndex drive,
                                  wire::AtaTaskFile* returned) {
  wire::AtaTaskFile current = SmartTaskFile(wire::kSmartReturnStatusFeature);
  wire::AtaTaskFile previous = current;
  std::uint32_t bytes_returned = 0;
  // This command transfers no data, hence the null buffer and zero length: the drive answers in
  // the registers, which come back through current.
  const std::int32_t status =
      IssueAtaCommand(platform, drive, &current, &previous, nullptr, 0, &bytes_returned);
  // On failure the caller's task file stays as it was, so check the status before reading it.
  if (status == 0) *returned = current;
  return status;
}

std::int32_t AtaReadLogExt(platform::Platform& platform, DriveIndex drive, std::int32_t log_address,
                           std::int32_t page_number, std::int32_t count, std::uint8_t* page) {
  wire::AtaTaskFile current;
  current.bytes[wire::kCount] = static_cast<std::uint8_t>(count);
  current.bytes[wire::kLbaLow] = static_cast<std::uint8_t>(log_address);
  // Only the low 8 bits survive the cast: page 15 stays 15, while page 256 would read page 0.
  current.bytes[wire::kLbaMid] = static_cast<std::uint8_t>(page_number);
  current.bytes[wire::kCommand] = wire::kReadLogExt;
  // READ LOG EXT is a 48-bit command whose previous registers carry the high-order bytes, so they
  // get a fresh task file instead of a copy of current.
  return IssuePageRead(platform, drive, current, wire::AtaTaskFile{}, page);
}

std::int32_t AtaTrustedReceive(platform::Platform& platform, DriveIndex drive,
                               std::uint8_t protocol, std::uint16_t sp_specific,
                               std::uint32_t timeout_seconds, std::uint8_t* page,
                               std::int32_t length) {
  wire::AtaTaskFile tf;
  tf.bytes[wire::kFeatures] = protocol;
  // The count is in 512-byte blocks: a length of 512 gives 1, 1024 gives 2.
  tf.bytes[wire::kCount] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(length) >> 9);
  tf.bytes[wire::kLbaMid] = static_cast<std::uint8_t>(sp_specific >> 8);
  tf.bytes[wire::kLbaHigh] = static_cast<std::uint8_t>(sp_specific);
  tf.bytes[wire::kCommand] = wire::kTrustedReceive;
  wire::AtaTaskFile previous = tf;
  std::uint32_t bytes_returned = 0;
  return IssueAtaCommandWideWithDebug(platform, drive, &tf, &previous, page, kPageLength,
                                      &bytes_returned, timeout_seconds);
}

bool ReadIdentifyPage(platform::Platform& platform, DriveIndex drive, std::uint8_t* page) {
  return AtaIdentifyDevice(platform, drive, page) == 0;
}

bool ReadSmartDataPage(platform::Platform& platform, DriveIndex drive, std::uint8_t* page) {
  return AtaSmartReadData(platform, drive, page) == 0;
}

}  // namespace orvane::ata
