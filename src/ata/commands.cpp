#include "ata/commands.h"

#include "ata/opcodes.h"
#include "ata/pages.h"

namespace orvane::ata {
namespace {

constexpr std::int32_t kPageLength = static_cast<std::int32_t>(kPageSize);

std::int32_t IssuePageRead(platform::Platform& platform, DriveIndex drive,
                           AtaTaskFile current, AtaTaskFile previous,
                           std::uint8_t* page) {
  std::uint32_t bytes_returned = 0;
  return IssueAtaCommand(platform, drive, &current, &previous, page,
                         kPageLength, &bytes_returned);
}

}  // namespace

std::int32_t AtaIdentifyDevice(platform::Platform& platform, DriveIndex drive,
                               std::uint8_t* page) {
  AtaTaskFile tf;
  tf.bytes[kCommand] = kIdentifyDevice;
  return IssuePageRead(platform, drive, tf, tf, page);
}

std::int32_t AtaSmartReadData(platform::Platform& platform, DriveIndex drive,
                              std::uint8_t* page) {
  AtaTaskFile tf;
  tf.bytes[kFeatures] = kSmartReadDataFeature;
  tf.bytes[kLbaMid] = kSmartSignatureMid;
  tf.bytes[kLbaHigh] = kSmartSignatureHigh;
  tf.bytes[kCommand] = kSmart;
  return IssuePageRead(platform, drive, tf, tf, page);
}

std::int32_t AtaReadLogExt(platform::Platform& platform, DriveIndex drive,
                           std::int32_t log_address, std::int32_t page_number,
                           std::int32_t count, std::uint8_t* page) {
  AtaTaskFile current;
  current.bytes[kCount] = static_cast<std::uint8_t>(count);
  current.bytes[kLbaLow] = static_cast<std::uint8_t>(log_address);
  current.bytes[kLbaMid] = static_cast<std::uint8_t>(page_number);
  current.bytes[kCommand] = kReadLogExt;
  return IssuePageRead(platform, drive, current, AtaTaskFile{}, page);
}

std::int32_t AtaTrustedReceive(platform::Platform& platform, DriveIndex drive,
                               std::uint8_t protocol, std::uint16_t sp_specific,
                               std::uint32_t timeout_seconds, std::uint8_t* page,
                               std::int32_t length) {
  AtaTaskFile tf;
  tf.bytes[kFeatures] = protocol;
  tf.bytes[kCount] =
      static_cast<std::uint8_t>(static_cast<std::uint32_t>(length) >> 9);
  tf.bytes[kLbaMid] = static_cast<std::uint8_t>(sp_specific >> 8);
  tf.bytes[kLbaHigh] = static_cast<std::uint8_t>(sp_specific);
  tf.bytes[kCommand] = kTrustedReceive;
  AtaTaskFile previous = tf;
  std::uint32_t bytes_returned = 0;
  return IssueAtaCommandTimed(platform, drive, &tf, &previous, page,
                              kPageLength, &bytes_returned, timeout_seconds);
}

bool ReadIdentifyPage(platform::Platform& platform, DriveIndex drive,
                      std::uint8_t* page) {
  return AtaIdentifyDevice(platform, drive, page) == 0;
}

bool ReadSmartDataPage(platform::Platform& platform, DriveIndex drive,
                       std::uint8_t* page) {
  return AtaSmartReadData(platform, drive, page) == 0;
}

}  // namespace orvane::ata
