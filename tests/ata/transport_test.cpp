// The transport's decision table: what comes back to the caller for each way
// a request can end, through both variants.
#include "ata/transport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/sim_test.h"
#include "wire/request_block.h"

namespace orvane::ata {
namespace {

using orvane::testing::Faults;
using platform::sim::SimDrive;
using platform::sim::SimPlatform;

constexpr std::uint8_t kFill = 0x5A;  // what the caller's buffer holds before

// Records the request block as the backend received it.
class RecordingPlatform : public platform::PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  // Copies the block before passing it on, because the backend gets a writable pointer and may put
  // the drive's answer in the same bytes.
  bool DeliverAtaRequest(platform::DriveHandle drive, std::uint8_t* block, std::uint32_t size,
                         std::uint32_t* bytes_returned, std::uint32_t* error) override {
    sent.assign(block, block + size);
    return PlatformWrapper::DeliverAtaRequest(drive, block, size, bytes_returned, error);
  }
  // Holds the last request only, since each delivery replaces the one before.
  std::vector<std::uint8_t> sent;
};

// What one run left behind, held by value so that it outlives the simulator inside RunCommand.
struct Outcome {
  std::int32_t status;
  wire::AtaTaskFile current;
  std::vector<std::uint8_t> data;
  std::vector<std::u16string> messages;
  int open_drives;
};

// Command and status share one register. A test that finds 0xEC in the status afterwards knows
// that no returned task file was copied back.
wire::AtaTaskFile IdentifyTaskFile() {
  wire::AtaTaskFile tf;
  tf.bytes[wire::kCommand] = 0xEC;
  tf.bytes[wire::kReserved] = 0xAA;  // the caller's own byte, never touched
  return tf;
}

// Runs one request against a new simulator, so faults, messages and open drives cannot carry over
// between cases. Without a drive, the open itself fails.
Outcome RunCommand(bool wide, std::vector<std::uint8_t> page, const std::string& faults,
                   std::int32_t length, bool drive_present = true) {
  SimPlatform sim;
  if (drive_present) {
    SimDrive drive;
    drive.pages["identify"] = std::move(page);
    drive.faults = Faults(faults);
    sim.SetDrive(0, drive);
  }
  Outcome out;
  out.current = IdentifyTaskFile();
  wire::AtaTaskFile previous = IdentifyTaskFile();
  // The sign of the length gives the direction: positive reads from the drive, negative writes to
  // it, 0 moves no data. The buffer needs the size without the sign.
  const std::size_t magnitude = static_cast<std::size_t>(length < 0 ? -length : length);
  // At least one byte is kept even for length 0, so the pointer passed on is usable and the fill
  // can still be checked.
  out.data.assign(magnitude > 0 ? magnitude : 1, kFill);
  std::uint32_t bytes_returned = 0;
  // Only the wide variant takes a timeout; the other is called without one.
  out.status = wide ? IssueAtaCommandWideWithDebug(sim, 0, &out.current, &previous, out.data.data(),
                                                   length, &bytes_returned, 30)
                    : IssueAtaCommand(sim, 0, &out.current, &previous, out.data.data(), length,
                                      &bytes_returned);
  // Checked here for every case, because the outcome does not carry the previous task file.
  EXPECT_EQ(previous.bytes[wire::kReserved], 0xAA);
  out.messages = sim.debug_messages();
  // Read after the call has returned, so any count above 0 is a handle that the transport did not
  // close.
  out.open_drives = sim.open_drives();
  return out;
}

// Zeros except for the first and last byte. For a page of one byte the first value wins and last
// is ignored.
std::vector<std::uint8_t> PageOf(std::uint8_t first, std::size_t size = 512,
                                 std::uint8_t last = 0) {
  std::vector<std::uint8_t> page(size, 0);
  page[0] = first;
  if (size > 1) page[size - 1] = last;
  return page;
}

// Whether the caller's buffer ends up holding the drive's page or keeps its fill.
enum class Expect { kCopied, kUntouched };

struct Case {
  const char* name;
  std::vector<std::uint8_t> page;
  const char* faults;
  std::int32_t length;
  bool drive_present;
  std::int32_t status;
  Expect data;
  std::uint8_t returned_status;  // Status of the caller's task file afterwards
  const char* message;           // of the wide variant with debug, or nullptr
};

// Before sending, the transport puts a sentinel and then zeros in the data area. A page that
// equals this pattern cannot be told from no data and counts as missing, while a page of all zeros
// differs in its first byte and counts as data.
TEST(TransportDecision, EachWayARequestEnds) {
  // In the status column 0x50 is a normal end and 0x51 adds the ERR bit. 0xEC is the command still
  // in place, because the open or the request failed. An error code from the request becomes the
  // status, except 0, which would read as success and so turns into -1.
  const std::vector<Case> cases = {
      {"success", PageOf(0x40, 512, 0x99), "", 512, true, 0, Expect::kCopied, 0x50, nullptr},
      {"all zeros is data", PageOf(0x00), "", 512, true, 0, Expect::kCopied, 0x50, nullptr},
      {"sentinel then zeros is missing", PageOf(0xCF), "", 512, true, -1, Expect::kUntouched, 0x50,
       "IOCTL_ATA_PASS_THROUGH output data missing !!"},
      {"sentinel then a nonzero byte is data", PageOf(0xCF, 512, 0x01), "", 512, true, 0,
       Expect::kCopied, 0x50, nullptr},
      {"one byte holding the sentinel is missing", PageOf(0xCF, 1), "", 1, true, -1,
       Expect::kUntouched, 0x50, "IOCTL_ATA_PASS_THROUGH output data missing !!"},
      {"open fails", PageOf(0x40), "", 512, false, -1, Expect::kUntouched, 0xEC, nullptr},
      {"open fails by rule", PageOf(0x40), "open fail", 512, true, -1, Expect::kUntouched, 0xEC,
       nullptr},
      {"request fails with its code", PageOf(0x40), "identify request-fail 50", 512, true, 50,
       Expect::kUntouched, 0xEC, "IOCTL_ATA_PASS_THROUGH command failed !! Error = 50"},
      {"request fails without a code: -1, never success", PageOf(0x40), "identify request-fail 0",
       512, true, -1, Expect::kUntouched, 0xEC,
       "IOCTL_ATA_PASS_THROUGH command failed !! Error = 0"},
      {"drive sets ERR", PageOf(0x40), "identify error 0x04", 512, true, -1, Expect::kUntouched,
       0x51, "IOCTL_ATA_PASS_THROUGH command failed !!"},
      {"byte count one short", PageOf(0x40), "identify short 1", 512, true, -1, Expect::kUntouched,
       0x50, "IOCTL_ATA_PASS_THROUGH output data missing !!"},
      {"data area untouched", PageOf(0x40), "identify untouched", 512, true, -1, Expect::kUntouched,
       0x50, "IOCTL_ATA_PASS_THROUGH output data missing !!"},
      {"no data, success", PageOf(0x40), "", 0, true, 0, Expect::kUntouched, 0x50, nullptr},
      {"no data, short count does not matter", PageOf(0x40), "identify short 3", 0, true, 0,
       Expect::kUntouched, 0x50, nullptr},
      {"data out, success", PageOf(0x40), "", -16, true, 0, Expect::kUntouched, 0x50, nullptr},
      {"data out, ERR", PageOf(0x40), "identify error 0x10", -16, true, -1, Expect::kUntouched,
       0x51, "IOCTL_ATA_PASS_THROUGH command failed !!"},
  };
  for (const Case& c : cases) {
    // Both variants must give the same status, registers and data; they may differ only in the
    // debug message.
    for (bool wide : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (wide ? " (wide, with debug)" : ""));
      const Outcome out = RunCommand(wide, c.page, c.faults, c.length, c.drive_present);
      EXPECT_EQ(out.status, c.status);
      EXPECT_EQ(out.current.bytes[wire::kStatus], c.returned_status);
      EXPECT_EQ(out.current.bytes[wire::kReserved], 0xAA);
      EXPECT_EQ(out.open_drives, 0) << "the drive was left open";
      if (c.data == Expect::kCopied) {
        EXPECT_TRUE(std::equal(out.data.begin(), out.data.end(), c.page.begin()));
      } else {
        // The whole buffer must still hold the fill, so a failed read may not leave part of a page
        // behind. For data out this also shows that the caller's bytes were not overwritten.
        EXPECT_EQ(out.data, std::vector<std::uint8_t>(out.data.size(), kFill));
      }
      // Cases without a message fall to the else branch, and so does the variant without debug,
      // even where the table names a message.
      if (wide && c.message != nullptr) {
        ASSERT_EQ(out.messages.size(), 1u);
        std::u16string expected;
        // The messages are plain ASCII, so widening each character gives the expected UTF-16 text.
        for (const char* p = c.message; *p; ++p) expected.push_back(static_cast<char16_t>(*p));
        EXPECT_EQ(out.messages[0], expected);
      } else {
        EXPECT_TRUE(out.messages.empty());
      }
    }
  }
}

TEST(TransportDecision, ErrLeavesTheReturnedErrorRegister) {
  // The status alone is -1 for several failures, so the registers the drive returned must reach
  // the caller for the cause to be readable.
  const Outcome out = RunCommand(false, PageOf(0x40), "identify error 0x84", 512);
  EXPECT_EQ(out.status, -1);
  EXPECT_EQ(out.current.bytes[wire::kError], 0x84);
  EXPECT_EQ(out.current.bytes[wire::kStatus], 0x51);
}

TEST(TransportRequest, BuildsTheHeaderAndDataArea) {
  SimPlatform sim;
  SimDrive drive;
  // The key matches the registers set below: log address 0x80 in LBA low, page 3 in LBA mid.
  drive.pages["log-80-03"] = PageOf(0x11);
  sim.SetDrive(7, drive);
  RecordingPlatform recording(sim);

  wire::AtaTaskFile current;
  current.bytes[wire::kCount] = 1;
  current.bytes[wire::kLbaLow] = 0x80;
  current.bytes[wire::kLbaMid] = 0x03;
  current.bytes[wire::kCommand] = 0x2F;
  // The two reserved bytes get different nonzero values, to show that neither goes out in the
  // request and that both callers' structures keep theirs.
  current.bytes[wire::kReserved] = 0x77;
  wire::AtaTaskFile previous;
  previous.bytes[wire::kReserved] = 0x66;
  std::vector<std::uint8_t> data(512, kFill);
  std::uint32_t bytes_returned = 0;
  ASSERT_EQ(IssueAtaCommandWideWithDebug(recording, 7, &current, &previous, data.data(), 512,
                                         &bytes_returned, 12),
            0);
  // A full answer counts the header too: 40 + 512 = 552.
  EXPECT_EQ(bytes_returned, 552u);

  const std::vector<std::uint8_t>& b = recording.sent;
  ASSERT_EQ(b.size(), 552u);
  EXPECT_EQ(wire::ReadLe16(&b[wire::kHeaderLength]), 40);
  // The caller passes no flags. The direction comes from the positive length and the 48-bit flag
  // from command 0x2F.
  EXPECT_EQ(wire::ReadLe16(&b[wire::kHeaderAtaFlags]),
            wire::kAtaFlagsDataIn | wire::kAtaFlags48BitCommand);
  // The OR is 0 only when all three bytes are 0.
  EXPECT_EQ(b[wire::kHeaderPathId] | b[wire::kHeaderTargetId] | b[wire::kHeaderLun], 0);
  EXPECT_EQ(wire::ReadLe32(&b[wire::kHeaderDataTransferLength]), 512u);
  EXPECT_EQ(wire::ReadLe32(&b[wire::kHeaderTimeOutValue]), 12u);
  EXPECT_EQ(wire::ReadLe32(&b[wire::kHeaderDataBufferOffset]), 40u);
  const std::uint8_t expected_current[8] = {0, 1, 0x80, 0x03, 0, 0, 0x2F, 0};
  // The last byte sent is 0 although the caller's reserved byte is 0x77.
  EXPECT_EQ(std::memcmp(&b[wire::kHeaderCurrentTaskFile], expected_current, 8), 0);
  const std::uint8_t zeros[8] = {};
  // A 48-bit command sends the previous registers as the caller gave them, here all 0, with the
  // reserved byte 0x66 cleared.
  EXPECT_EQ(std::memcmp(&b[wire::kHeaderPreviousTaskFile], zeros, 8), 0);
  // The data area: the sentinel, then zeros.
  EXPECT_EQ(b[40], wire::kMissingDataSentinel);
  // This fill must be in place before delivery, since the check for missing data compares against
  // it afterwards.
  EXPECT_TRUE(std::all_of(b.begin() + 41, b.end(), [](std::uint8_t v) { return v == 0; }));
  // Every other header byte is 0.
  for (std::size_t i : {7u, 16u, 17u, 18u, 19u}) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(current.bytes[wire::kReserved], 0x77);
  EXPECT_EQ(previous.bytes[wire::kReserved], 0x66);
}

TEST(TransportRequest, DataOutCopiesTheCallersBytes) {
  SimPlatform sim;
  SimDrive drive;
  drive.pages["identify"] = PageOf(0x40);
  sim.SetDrive(0, drive);
  RecordingPlatform recording(sim);
  wire::AtaTaskFile current = IdentifyTaskFile(), previous = IdentifyTaskFile();
  std::vector<std::uint8_t> data = {1, 2, 3, 4};
  std::uint32_t bytes_returned = 0;
  EXPECT_EQ(IssueAtaCommand(recording, 0, &current, &previous, data.data(), -4, &bytes_returned),
            0);
  // The 40-byte header and 4 data bytes. A length of -4 must appear as 4 in the block, with the
  // direction moved to the flags.
  ASSERT_EQ(recording.sent.size(), 44u);
  EXPECT_EQ(wire::ReadLe16(&recording.sent[wire::kHeaderAtaFlags]), wire::kAtaFlagsDataOut);
  EXPECT_EQ(wire::ReadLe32(&recording.sent[wire::kHeaderDataTransferLength]), 4u);
  // The variant without a timeout argument sends 30 seconds.
  EXPECT_EQ(wire::ReadLe32(&recording.sent[wire::kHeaderTimeOutValue]), 30u);
  // For data out the area after the header holds the caller's bytes in place of the sentinel
  // pattern.
  EXPECT_EQ(std::vector<std::uint8_t>(recording.sent.begin() + 40, recording.sent.end()), data);
  EXPECT_EQ(data, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(TransportRequest, DevicePathCarriesTheSignedIndex) {
  // Notes the path of each open and then refuses it, so no request is sent and the index need not
  // belong to a drive.
  struct PathRecorder : platform::PlatformWrapper {
    using PlatformWrapper::PlatformWrapper;
    platform::DriveHandle OpenDrive(std::string_view path) override {
      // A string_view does not own its text, so the path is copied to stay valid after the open
      // returns.
      narrow = path;
      return platform::kInvalidDrive;
    }
    platform::DriveHandle OpenDriveWide(std::u16string_view path) override {
      wide = path;
      return platform::kInvalidDrive;
    }
    std::string narrow;
    std::u16string wide;
  };
  SimPlatform sim;
  PathRecorder paths(sim);
  // INT32_MIN is the edge case: it has no positive counterpart in 32 bits, so printing it by
  // negating first would overflow.
  for (std::int32_t index : {10, -1, 0, INT32_MIN}) {
    wire::AtaTaskFile current = IdentifyTaskFile(), previous = IdentifyTaskFile();
    std::uint8_t data[512];
    std::uint32_t n = 0;
    EXPECT_EQ(IssueAtaCommand(paths, index, &current, &previous, data, 512, &n), -1);
    EXPECT_EQ(IssueAtaCommandWideWithDebug(paths, index, &current, &previous, data, 512, &n, 30),
              -1);
    // The index is written in decimal with its sign, so -1 gives a path ending in PhysicalDrive-1
    // and is not rejected earlier.
    const std::string expected = "\\\\.\\PhysicalDrive" + std::to_string(index);
    EXPECT_EQ(paths.narrow, expected);
    // The path is ASCII, so copying it character by character gives its UTF-16 form.
    EXPECT_EQ(paths.wide, std::u16string(expected.begin(), expected.end()));
  }
  // A failed open prints nothing even in the variant with debug, in line with the open cases of
  // the table above.
  EXPECT_TRUE(sim.debug_messages().empty());
}

TEST(AtaCommandFlags, DmaAnd48BitSets) {
  // The three lists must not overlap: an opcode belongs in the last one when it needs both flags.
  const std::uint8_t dma_only[] = {0x06, 0x2A, 0x3A, 0xC7, 0xC8, 0xCA, 0xCC};
  const std::uint8_t ext_only[] = {0x24, 0x27, 0x29, 0x2F, 0x34, 0x37, 0x39, 0x42, 0xCE, 0xEA};
  const std::uint8_t both[] = {0x25, 0x26, 0x35, 0x36, 0x3D, 0x3E, 0x60, 0x61};
  int flagged = 0;
  // Walks all 256 opcodes, so one that wrongly gains a flag fails as well as one that loses it.
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int op = 0; op < 256; ++op) {
    const auto in = [op](const auto& set) {
      return std::find(std::begin(set), std::end(set), op) != std::end(set);
    };
    std::uint16_t expected = 0;
    if (in(dma_only) || in(both)) expected |= wire::kAtaFlagsUseDma;
    if (in(ext_only) || in(both)) expected |= wire::kAtaFlags48BitCommand;
    EXPECT_EQ(AtaCommandFlags(static_cast<std::uint8_t>(op)), expected) << std::hex << op;
    if (expected != 0) ++flagged;
  }
  // 7 + 10 + 8 entries. This guards the lists themselves: dropping an opcode from them, or listing
  // one twice in place of another, changes the count.
  EXPECT_EQ(flagged, 25);
  // Identify, SMART and trusted receive need neither flag, so their requests carry only the
  // direction.
  EXPECT_EQ(AtaCommandFlags(0xEC), 0);
  EXPECT_EQ(AtaCommandFlags(0xB0), 0);
  EXPECT_EQ(AtaCommandFlags(0x5C), 0);
}

}  // namespace
}  // namespace orvane::ata
