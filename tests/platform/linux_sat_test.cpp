// The SAT translation of the Linux backend: the CDB built for each command,
// and the decision taken for each SCSI result, with real sense buffers.
#include "platform/sat/sat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ata/standard_pages.h"
#include "ata/transport.h"
#include "wire/request_block.h"

namespace orvane::platform::sat {
namespace {

using namespace orvane::ata;

using Cdb = std::array<std::uint8_t, 16>;

// A request block as the transport builds it.
std::vector<std::uint8_t> Block(std::uint8_t command, std::uint8_t features, std::uint8_t count,
                                std::uint8_t lba_low, std::uint8_t lba_mid, std::uint8_t lba_high,
                                std::int32_t length) {
  const std::uint32_t transfer = static_cast<std::uint32_t>(length < 0 ? -length : length);
  std::vector<std::uint8_t> block(wire::kRequestHeaderSize + transfer, 0);
  std::uint16_t flags = AtaCommandFlags(command);
  if (length > 0) flags |= wire::kAtaFlagsDataIn;
  if (length < 0) flags |= wire::kAtaFlagsDataOut;
  wire::AtaTaskFile current;
  current.bytes[wire::kFeatures] = features;
  current.bytes[wire::kCount] = count;
  current.bytes[wire::kLbaLow] = lba_low;
  current.bytes[wire::kLbaMid] = lba_mid;
  current.bytes[wire::kLbaHigh] = lba_high;
  current.bytes[wire::kCommand] = command;
  wire::WriteRequestHeader(block.data(), flags, transfer, 30, current, current);
  return block;
}

// Takes the block by non-const reference because the built command keeps a pointer into its data
// area. EXPECT_TRUE records a failed build but does not stop, so the comparison in the caller
// still runs.
Cdb CdbOf(std::vector<std::uint8_t>& block) {
  SatCommand command;
  EXPECT_TRUE(BuildSatCommand(block.data(), static_cast<std::uint32_t>(block.size()), &command));
  Cdb cdb;
  std::copy(std::begin(command.cdb), std::end(command.cdb), cdb.begin());
  return cdb;
}

TEST(SatCommand, CdbOfEachCommand) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> block;
    Cdb cdb;
  };
  const std::vector<Case> cases = {
      // The count register of IDENTIFY DEVICE and SMART READ DATA is unused,
      // so COUNT carries the transfer length in blocks, as T_LENGTH says.
      {"IDENTIFY DEVICE, PIO in, no CK_COND, one block",
       Block(0xEC, 0, 0, 0, 0, 0, 512),
       {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}},
      {"SMART READ DATA, one block",
       Block(0xB0, 0xD0, 0, 0, 0x4F, 0xC2, 512),
       {0x85, 0x08, 0x0E, 0, 0xD0, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}},
      {"a part of a block counts as a block",
       Block(0xEC, 0, 0, 0, 0, 0, 1),
       {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}},
      {"SMART READ LOG: its count register is its own",
       Block(0xB0, 0xD5, 0, 0x09, 0x4F, 0xC2, 512),
       {0x85, 0x08, 0x0E, 0, 0xD5, 0, 0, 0, 0x09, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}},
      {"READ LOG EXT, 48-bit with a zero previous task file",
       [] {
         auto b = Block(0x2F, 0, 1, 0x80, 0x03, 0, 512);
         std::fill(&b[wire::kHeaderPreviousTaskFile], &b[wire::kHeaderPreviousTaskFile + 8], 0);
         return b;
       }(),
       {0x85, 0x09, 0x0E, 0, 0, 0, 1, 0, 0x80, 0, 0x03, 0, 0, 0, 0x2F, 0}},
      {"TRUSTED RECEIVE: not 48-bit, so the previous task file is not sent",
       Block(0x5C, 0x01, 1, 0, 0x01, 0x00, 512),
       {0x85, 0x08, 0x0E, 0, 0x01, 0, 1, 0, 0, 0, 0x01, 0, 0, 0, 0x5C, 0}},
      {"DMA data in",
       Block(0xC8, 0, 1, 0, 0, 0, 512),
       {0x85, 0x0C, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xC8, 0}},
      {"PIO data out",
       Block(0x30, 0, 1, 0, 0, 0, -512),
       {0x85, 0x0A, 0x06, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x30, 0}},
      {"SMART READ THRESHOLDS, one block",
       Block(0xB0, 0xD1, 0, 0, 0x4F, 0xC2, 512),
       {0x85, 0x08, 0x0E, 0, 0xD1, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}},
      {"SMART RETURN STATUS: non-data with CK_COND",
       Block(0xB0, 0xDA, 0, 0, 0x4F, 0xC2, 0),
       {0x85, 0x06, 0x20, 0, 0xDA, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}},
      {"non-data asks for the registers",
       Block(0xE5, 0, 0, 0, 0, 0, 0),
       {0x85, 0x06, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE5, 0}},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CdbOf(c.block), c.cdb);
  }
}

// The 12-byte CDB has one byte per register: features in 3, count in 4, LBA in 5 to 7, device in 8
// and command in 9. There is no room for high-order bytes, so a 48-bit command cannot be
// converted. Bytes 1 and 2 carry the same values as in the 16-byte form.
TEST(SatCommand, PassThrough12OfThe28BitCommands) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> block;
    // When false, the cdb of the case is not looked at; the test checks instead that the command
    // was left alone.
    bool converts;
    std::array<std::uint8_t, 12> cdb;
  };
  const std::vector<Case> cases = {
      {"IDENTIFY DEVICE",
       Block(0xEC, 0, 0, 0, 0, 0, 512),
       true,
       {0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0}},
      {"SMART READ DATA",
       Block(0xB0, 0xD0, 0, 0, 0x4F, 0xC2, 512),
       true,
       {0xA1, 0x08, 0x0E, 0xD0, 1, 0, 0x4F, 0xC2, 0, 0xB0, 0, 0}},
      {"TRUSTED RECEIVE",
       Block(0x5C, 0x01, 1, 0, 0x01, 0x00, 512),
       true,
       {0xA1, 0x08, 0x0E, 0x01, 1, 0, 0x01, 0, 0, 0x5C, 0, 0}},
      {"non-data SMART RETURN STATUS",
       Block(0xB0, 0xDA, 0, 0, 0x4F, 0xC2, 0),
       true,
       {0xA1, 0x06, 0x20, 0xDA, 0, 0, 0x4F, 0xC2, 0, 0xB0, 0, 0}},
      {"READ LOG EXT is 48-bit", Block(0x2F, 0, 1, 0x80, 0, 0, 512), false, {}},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    SatCommand command;
    ASSERT_TRUE(
        BuildSatCommand(c.block.data(), static_cast<std::uint32_t>(c.block.size()), &command));
    // A copy taken before the conversion, which rewrites the command in place. It shows that a
    // refused conversion changes no CDB byte, and that a successful one keeps the data pointer and
    // length.
    const SatCommand before = command;
    // ASSERT rather than EXPECT, since the checks that follow depend on which way the conversion
    // went.
    ASSERT_EQ(ToPassThrough12(&command), c.converts);
    if (!c.converts) {
      EXPECT_EQ(command.cdb_length, kCdbSize);
      EXPECT_TRUE(std::equal(std::begin(command.cdb), std::end(command.cdb), before.cdb));
      continue;
    }
    EXPECT_EQ(command.cdb_length, kCdb12Size);
    std::array<std::uint8_t, 12> cdb;
    std::copy(command.cdb, command.cdb + 12, cdb.begin());
    EXPECT_EQ(cdb, c.cdb);
    EXPECT_EQ(command.data, before.data);
    EXPECT_EQ(command.data_length, before.data_length);
    // A command already in 12-byte form is refused, so a caller can use the return value to tell
    // that there is no further form to try.
    EXPECT_FALSE(ToPassThrough12(&command)) << "converted once";
  }
}

TEST(SatCommand, DataAreaAndTimeout) {
  auto block = Block(0xEC, 0, 0, 0, 0, 0, 512);
  SatCommand command;
  // 552 is exactly the 40-byte header plus 512 data bytes, the smallest size that holds this
  // block. The 30 set by Block is in seconds and comes out as 30000 ms.
  ASSERT_TRUE(BuildSatCommand(block.data(), 552, &command));
  EXPECT_EQ(command.direction, Direction::kFromDevice);
  EXPECT_EQ(command.data, block.data() + 40);
  EXPECT_EQ(command.data_length, 512u);
  EXPECT_EQ(command.timeout_ms, 30000u);
  // A header whose data area does not fit the block is refused.
  EXPECT_FALSE(BuildSatCommand(block.data(), 551, &command));
  // Moving the data area by one byte makes it end at 41 + 512 = 553, one past the block. Offset
  // and length have to be checked together, not each against the size alone.
  wire::WriteLe32(&block[wire::kHeaderDataBufferOffset], 41);
  EXPECT_FALSE(BuildSatCommand(block.data(), 552, &command));
}

// Turns whitespace-separated hex bytes into a buffer. Runs of spaces count as one separator, so
// the tables can group descriptors visually. std::stoul throws on a word that does not start with
// a hex number, which fails the test.
std::vector<std::uint8_t> Hex(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::uint8_t> bytes;
  for (std::string word; in >> word;)
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
  return bytes;
}

// Keeps the sense bytes beside the result instead of pointing result.sense at them. An example is
// copied into the vector as it is loaded, and a pointer set before that would refer to the old
// buffer; users set the pointer just before the call.
struct RealExample {
  SgResult result;
  std::vector<std::uint8_t> sense;
};

// The numbered examples of a fixture file, in order.
std::vector<RealExample> LoadRealExamples(const std::string& file) {
  // The fixture directory macro must expand to a string literal, because it is joined to "/sat/"
  // by literal concatenation.
  std::ifstream in(std::string(ORVANE_FIXTURES_DIR "/sat/") + file);
  // A missing file does not end the function: the loop reads nothing and an empty list is
  // returned. Callers that index the examples therefore assert the count first.
  EXPECT_TRUE(in) << "missing fixture";
  std::vector<RealExample> examples;
  for (std::string line; std::getline(in, line);) {
    // Each line starting with "sg " opens a new example, and a "sense " line belongs to the latest
    // one. Lines with another prefix are skipped, so a fixture can hold notes, and a sense line
    // before the first "sg " line is ignored.
    if (line.rfind("sg ", 0) == 0) {
      RealExample e;
      unsigned scsi = 0, host = 0, driver = 0, info = 0;
      int resid = 0;
      // The info field is parsed only to get past it to resid; it is not stored in the result.
      std::sscanf(line.c_str(),
                  "sg scsi_status=0x%x host_status=0x%x driver_status=0x%x info=0x%x resid=%d",
                  &scsi, &host, &driver, &info, &resid);
      e.result.scsi_status = static_cast<std::uint8_t>(scsi);
      e.result.host_status = static_cast<std::uint16_t>(host);
      e.result.driver_status = static_cast<std::uint16_t>(driver);
      e.result.resid = resid;
      examples.push_back(e);
    } else if (line.rfind("sense ", 0) == 0 && !examples.empty()) {
      // Drops the six characters of the "sense " prefix. An example without such a line keeps an
      // empty buffer, which is how a missing sense is represented.
      examples.back().sense = Hex(line.substr(6));
    }
  }
  return examples;
}

// What ApplySatResult reports, plus the seven current registers read back in the order error,
// count, LBA low, mid, high, device, status. The first and last share their positions with the
// features and command that were sent.
struct Decoded {
  bool delivered;
  std::uint32_t error;
  std::uint32_t bytes_returned;
  std::array<std::uint8_t, 7> current;  // returned registers
};

Decoded Decode(SgResult result, const std::vector<std::uint8_t>& sense,
               std::vector<std::uint8_t> block = Block(0xB0, 0xD0, 0, 0, 0x4F, 0xC2, 512)) {
  SatCommand command;
  EXPECT_TRUE(BuildSatCommand(block.data(), static_cast<std::uint32_t>(block.size()), &command));
  result.sense = sense.data();
  result.sense_length = sense.size();
  Decoded d{};
  d.delivered = ApplySatResult(result, command, block.data(), &d.bytes_returned, &d.error);
  const std::uint8_t* current = wire::RequestHeaderView{block.data()}.current();
  std::copy(current, current + wire::kTaskFileRegisters, d.current.begin());
  return d;
}

TEST(SatResult, RealSenseBuffers) {
  const std::vector<RealExample> examples = LoadRealExamples("sense_examples.txt");
  ASSERT_EQ(examples.size(), 3u);

  // 1: RECOVERED ERROR with the ATA return descriptor, Status 0x50: the
  // drive's registers come back and the command succeeded.
  Decoded d = Decode(examples[0].result, examples[0].sense);
  EXPECT_TRUE(d.delivered);
  EXPECT_EQ(d.current, (std::array<std::uint8_t, 7>{0x00, 0x00, 0x00, 0x4F, 0xC2, 0x00, 0x50}));

  // 2: ILLEGAL REQUEST with the descriptor, Error ABRT, Status ERR: a failed
  // command that the transport returns as -1.
  d = Decode(examples[1].result, examples[1].sense);
  EXPECT_TRUE(d.delivered);
  // 0x04 is the ABRT bit of the Error register, and 0x51 is a Status with ERR in bit 0. These two
  // values recur below as the expected answer for a failed command.
  EXPECT_EQ(d.current[wire::kError], 0x04);
  EXPECT_EQ(d.current[wire::kStatus], 0x51);

  // 3: DID_ERROR from the HBA beside a valid descriptor: the registers decide.
  d = Decode(examples[2].result, examples[2].sense);
  EXPECT_TRUE(d.delivered);
  EXPECT_EQ(d.current[wire::kStatus], 0x50);
  EXPECT_EQ(d.current[wire::kDevice], 0x40);
}

TEST(SatResult, RealFailuresOfKernel61AreFailedCommands) {
  // Aborted READ LOG EXT, TRUSTED RECEIVE refused by libata, and aborted by
  // the drive: all fixed-format sense without the ATA return descriptor.
  const std::vector<RealExample> examples = LoadRealExamples("qemu_kernel61_sense.txt");
  ASSERT_EQ(examples.size(), 3u);
  for (const RealExample& e : examples) {
    // The same READ LOG EXT block serves all three examples, although one of them answered another
    // command: the outcome checked here comes from the SCSI result and its sense.
    const Decoded d = Decode(e.result, e.sense, Block(0x2F, 0, 1, 0x80, 0, 0, 512));
    EXPECT_TRUE(d.delivered);
    EXPECT_EQ(d.current[wire::kStatus], 0x51);
    EXPECT_EQ(d.current[wire::kError], 0x04);
    // The 40-byte header plus the 512 bytes requested. A failed command is still delivered with
    // its full length; the caller learns of the failure from the Status and Error registers.
    EXPECT_EQ(d.bytes_returned, 552u);
  }
}

// Through a USB bridge (usb-storage): the failures fail whatever sense the
// bridge gives, the bridge's refusal of the 16-byte CDB is told apart from
// the drive's, and the 12-byte CDB's GOOD is a success.
TEST(SatResult, RealAnswersThroughAUsbBridge) {
  const std::vector<RealExample> examples = LoadRealExamples("qemu_usb_bridge_sense.txt");
  ASSERT_EQ(examples.size(), 5u);
  struct Want {
    const char* name;
    bool succeeds;
    bool refused_cdb;
  };
  // The rows match the fixture by position, so a reordered or added example needs the same change
  // here. The count asserted above keeps wants[i] within the array.
  const Want wants[] = {
      {"READ LOG EXT aborted by the drive", false, false},
      {"READ LOG EXT, empty sense from the bridge", false, false},
      {"(16) refused by the bridge", false, true},
      {"(12) GOOD", true, false},
      {"TRUSTED RECEIVE refused by libata behind the bridge", false, true},
  };
  for (std::size_t i = 0; i < examples.size(); ++i) {
    SCOPED_TRACE(wants[i].name);
    const RealExample& e = examples[i];
    const Decoded d = Decode(e.result, e.sense, Block(0x2F, 0, 1, 0, 0, 0, 512));
    // True even for the failures: delivered means that an answer came back from the command, not
    // that it succeeded.
    EXPECT_TRUE(d.delivered);
    if (wants[i].succeeds) {
      EXPECT_EQ(d.current[wire::kStatus], 0x50);
      EXPECT_EQ(d.bytes_returned, 552u);
    } else {
      EXPECT_EQ(d.current[wire::kStatus], 0x51);
      EXPECT_EQ(d.current[wire::kError], 0x04);
    }
    SgResult result = e.result;
    // An empty vector may return any pointer from data(), so a missing sense is passed explicitly
    // as null with length 0.
    result.sense = e.sense.empty() ? nullptr : e.sense.data();
    result.sense_length = e.sense.size();
    EXPECT_EQ(RejectedAsInvalidCdb(result), wants[i].refused_cdb);
  }
}

// The pass-through refused as unsupported, and what is not that refusal:
// the real answers of libata (TRUSTED RECEIVE refused, 24/00) and of drives
// that aborted a command.
TEST(SatResult, RejectsPassThroughOnlyForAnUnsupportedCdb) {
  // The sense pointer is only borrowed for the call. Passing a temporary from Hex works because it
  // lives until the end of the full expression that contains the call.
  auto rejects = [](SgResult result, const std::vector<std::uint8_t>& sense) {
    result.sense = sense.empty() ? nullptr : sense.data();
    result.sense_length = sense.size();
    return RejectedAsInvalidCdb(result);
  };
  // CHECK CONDITION with driver status 0x08, the Linux value saying that sense data is present.
  // The cases below share it and differ only in their sense.
  const SgResult check{0x02, 0, 0x08, 0, nullptr, 0};
  const std::vector<RealExample> virtio = LoadRealExamples("qemu_kernel61_not_ata_sense.txt");
  ASSERT_EQ(virtio.size(), 1u);
  EXPECT_TRUE(rejects(virtio[0].result, virtio[0].sense)) << "QEMU's SCSI disk";
  // In descriptor format (0x72) the sense key is in byte 1 and the ASC in byte 2; in fixed format
  // (0x70) they are in bytes 2 and 12. Both 20/00 and 24/00 under key 5, ILLEGAL REQUEST, count as
  // a refusal.
  EXPECT_TRUE(rejects(check, Hex("72 05 20 00 00 00 00 00")));
  EXPECT_TRUE(rejects(check, Hex("72 05 24 00 00 00 00 00")));
  EXPECT_FALSE(rejects(check, Hex("71 00 05 00 00 00 00 0a 00 00 00 00 20 00 00 00 00 00")))
      << "deferred: about an earlier command";
  // These 12 bytes end at index 11, just before the ASC at index 12, so there is nothing to base a
  // refusal on.
  EXPECT_FALSE(rejects(check, Hex("70 00 05 00 00 00 00 0a 00 00 00 00")))
      << "no ASC in the buffer";
  EXPECT_FALSE(rejects(check, Hex("70 00 0b 00 00 00 00 0a 00 00 00 00 20 00 00 00 00 00")))
      << "ABORTED COMMAND";
  EXPECT_FALSE(rejects({0x00, 0, 0, 0, nullptr, 0}, Hex("72 05 20 00 00 00 00 00")))
      << "GOOD status";
  EXPECT_FALSE(rejects(check, {}));
  const std::vector<RealExample> kernel61 = LoadRealExamples("qemu_kernel61_sense.txt");
  ASSERT_EQ(kernel61.size(), 3u);
  EXPECT_FALSE(rejects(kernel61[0].result, kernel61[0].sense)) << "aborted by the drive";
  EXPECT_TRUE(rejects(kernel61[1].result, kernel61[1].sense)) << "libata refuses the CDB";
  EXPECT_FALSE(rejects(kernel61[2].result, kernel61[2].sense)) << "aborted by the drive";
  for (const RealExample& e : LoadRealExamples("sense_examples.txt")) {
    EXPECT_FALSE(rejects(e.result, e.sense)) << "the drive's registers came back";
  }
}

TEST(SatResult, DecisionTable) {
  struct Case {
    const char* name;
    SgResult result;
    std::vector<std::uint8_t> sense;
    bool delivered;
    // Compared only when delivered is false; the 0 in the delivered rows is a placeholder.
    std::uint32_t error;
    // The Status register after the call. For undelivered rows this is 0xB0, the command as sent,
    // because the registers must stay untouched.
    std::uint8_t status;
    // The Error register after the call, or 0xD0, the features as sent, in the undelivered rows.
    std::uint8_t error_register;
  };
  // Success needs evidence: GOOD, or current sense whose registers show no error. Without usable
  // registers a failure is given as Status 0x51 and Error 0x04. A device fault keeps its own
  // registers but gains ERR so that callers testing that bit see it: 0x70 becomes 0x71. In the row
  // with several descriptors, 12 + 8 + 14 bytes make up the additional length 0x22, and each
  // length byte leads to the next descriptor.
  const std::vector<Case> cases = {
      {"GOOD without sense is a success", {0x00, 0, 0, 0, nullptr, 0}, {}, true, 0, 0x50, 0x00},
      // QEMU's AHCI with CK_COND: ABORTED COMMAND although the data is there;
      // the descriptor's Status has no ERR.
      {"ABORTED COMMAND with a descriptor without ERR",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("72 0b 00 00 00 00 00 0e 09 0c 00 00 00 01 00 00 00 00 00 00 a0 58"),
       true,
       0,
       0x58,
       0x00},
      {"ABORTED COMMAND without a descriptor",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("72 0b 00 00 00 00 00 00"),
       true,
       0,
       0x51,
       0x04},
      {"fixed-format ILLEGAL REQUEST 24/00 (the kernel refuses)",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 00 00 00"),
       true,
       0,
       0x51,
       0x04},
      {"fixed-format ABORTED COMMAND with registers (kernel 6.1 layout)",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("70 00 0b 00 00 00 00 0a 04 51 00 00 00 00 00 00 00 00"),
       true,
       0,
       0x51,
       0x04},
      // Fixed format with 00/1D: the registers are in the INFORMATION field.
      {"fixed-format RECOVERED ERROR 00/1D, Status 0x50, is a success",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("f0 00 01 00 50 40 00 0a 00 00 4f c2 00 1d 00 00 00 00"),
       true,
       0,
       0x50,
       0x00},
      {"fixed-format ATA information with ERR fails",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("f0 00 01 04 51 40 00 0a 00 00 00 00 00 1d 00 00 00 00"),
       true,
       0,
       0x51,
       0x04},
      {"fixed-format 00/1D without VALID (registers at bytes 8 to 11) is not read",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("70 00 01 00 00 00 00 0a 00 50 00 00 00 1d 00 00 00 00"),
       true,
       0,
       0x51,
       0x04},
      {"fixed-format ATA information cut before its ASCQ is not read",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("f0 00 01 00 50 40 00 0a 00 00 00 00 00"),
       true,
       0,
       0x51,
       0x04},
      // A bridge answering a failed command with NO SENSE or RECOVERED ERROR
      // and no registers: the data phase may hold an earlier command's data.
      {"NO SENSE without a descriptor fails",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("72 00 00 00 00 00 00 00"),
       true,
       0,
       0x51,
       0x04},
      {"fixed-format NO SENSE 00/00, all zero, fails",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("70 00 00 00 00 00 00 0a 00 00 00 00 00 00 00 00 00 00"),
       true,
       0,
       0x51,
       0x04},
      {"RECOVERED ERROR 00/1D without the descriptor fails",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("72 01 00 1d 00 00 00 00"),
       true,
       0,
       0x51,
       0x04},
      {"a device fault without ERR fails",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 4f 00 c2 40 70"),
       true,
       0,
       0x71,
       0x00},
      {"GOOD with a descriptor saying ERR fails",
       {0x00, 0, 0x08, 0, nullptr, 0},
       Hex("72 01 00 1d 00 00 00 0e 09 0c 00 04 00 00 00 00 00 00 00 00 40 51"),
       true,
       0,
       0x51,
       0x04},
      {"BUSY with a descriptor saying success fails",
       {0x08, 0, 0x08, 0, nullptr, 0},
       Hex("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 4f 00 c2 40 50"),
       true,
       0,
       0x51,
       0x04},
      {"CHECK CONDITION without sense data fails",
       {0x02, 0, 0, 0, nullptr, 0},
       {},
       true,
       0,
       0x51,
       0x04},
      {"BUSY fails", {0x08, 0, 0, 0, nullptr, 0}, {}, true, 0, 0x51, 0x04},
      {"a descriptor cut short is not read",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00"),
       true,
       0,
       0x51,
       0x04},
      {"host time-out", {0x00, 0x03, 0, 0, nullptr, 0}, {}, false, kErrorTimedOut, 0xB0, 0xD0},
      {"driver time-out", {0x00, 0, 0x06, 0, nullptr, 0}, {}, false, kErrorTimedOut, 0xB0, 0xD0},
      {"bus reset", {0x00, 0x08, 0, 0, nullptr, 0}, {}, false, kErrorIo, 0xB0, 0xD0},
      {"the ATA return after two other descriptors",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("72 01 00 1d 00 00 00 22  00 0a 80 00 00 00 00 00 00 00 00 00"
           "  02 06 00 00 00 00 00 00  09 0c 00 04 00 00 00 00 00 00 00 00 40 51"),
       true,
       0,
       0x51,
       0x04},
      {"a descriptor whose length runs past the sense is not read",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("72 01 00 1d 00 00 00 12  00 30 00 00  09 0c 00 00 00 00 00 00 00 00 00 00 40 50"),
       true,
       0,
       0x51,
       0x04},
      // Deferred errors belong to an earlier command: never this one's
      // registers or success.
      {"deferred descriptor sense with an ATA return saying success",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("73 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 4f 00 c2 00 50"),
       true,
       0,
       0x51,
       0x04},
      {"deferred fixed sense, RECOVERED ERROR",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("71 00 01 00 00 00 00 0a 00 00 00 00 00 1d 00 00 00 00"),
       true,
       0,
       0x51,
       0x04},
      {"deferred fixed sense, NO SENSE",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("f1 00 00 00 00 00 00 0a 00 00 00 00 00 00 00 00 00 00"),
       true,
       0,
       0x51,
       0x04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Uses the default SMART READ DATA block, which is where the 0xB0 and 0xD0 of the undelivered
    // rows come from.
    const Decoded d = Decode(c.result, c.sense);
    EXPECT_EQ(d.delivered, c.delivered);
    if (!c.delivered) {
      EXPECT_EQ(d.error, c.error);
    }
    EXPECT_EQ(d.current[wire::kStatus], c.status);
    EXPECT_EQ(d.current[wire::kError], c.error_register);
  }
}

// In this layout bytes 3 to 6 hold Error, Status, Device and Count, and bytes 9 to 11 the LBA from
// low to high. Every nonzero value differs, so a swapped pair would show: 00 50 e0 07 and 11 22 33
// become Error 0x00, Count 0x07, LBA 0x11 0x22 0x33, Device 0xE0, Status 0x50.
TEST(SatResult, FixedFormatAtaInformationGivesTheRegisters) {
  const Decoded d = Decode({0x02, 0, 0x08, 0, nullptr, 0},
                           Hex("f0 00 01 00 50 e0 07 0a 00 11 22 33 00 1d 00 00 00 00"));
  EXPECT_TRUE(d.delivered);
  EXPECT_EQ(d.current, (std::array<std::uint8_t, 7>{0x00, 0x07, 0x11, 0x22, 0x33, 0xE0, 0x50}));
}

TEST(SatCommand, ClearDataAreaLeavesTheUntransferredLayout) {
  auto block = Block(0xEC, 0, 0, 0, 0, 0, 512);
  std::fill(block.begin() + 40, block.end(), 0x5A);  // an earlier command's data
  SatCommand command;
  ASSERT_TRUE(BuildSatCommand(block.data(), 552, &command));
  // Works through the data pointer in the command, so the block itself changes.
  ClearDataArea(command);
  // The first data byte gets a sentinel and the rest zeros, so an area that was never filled can
  // be told from one that the drive filled with zeros.
  EXPECT_EQ(block[40], wire::kMissingDataSentinel);
  EXPECT_TRUE(std::all_of(block.begin() + 41, block.end(), [](std::uint8_t b) { return b == 0; }));
  // The registers in the header must survive the clearing, since the command is still to be sent.
  EXPECT_EQ(block[wire::kHeaderCurrentTaskFile + wire::kCommand], 0xEC);
  // Data out is what the drive is sent: left alone.
  auto out = Block(0x30, 0, 1, 0, 0, 0, -512);
  std::fill(out.begin() + 40, out.end(), 0x5A);
  ASSERT_TRUE(BuildSatCommand(out.data(), 552, &command));
  ClearDataArea(command);
  EXPECT_TRUE(std::all_of(out.begin() + 40, out.end(), [](std::uint8_t b) { return b == 0x5A; }));
}

TEST(SatResult, RefusedAsAnInvalidCdb) {
  struct Case {
    const char* name;
    std::uint8_t scsi_status;
    const char* sense;
    bool refused;
    bool may_be_length = refused;  // the (12) form is worth a try
  };
  const std::vector<Case> cases = {
      {"fixed ILLEGAL REQUEST 20/00", 0x02, "70 00 05 00 00 00 00 0a 00 00 00 00 20 00 00 00 00 00",
       true},
      {"fixed ILLEGAL REQUEST 24/00", 0x02, "70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 00 00 00",
       true},
      {"descriptor ILLEGAL REQUEST 20/00", 0x02, "72 05 20 00 00 00 00 00", true},
      // The field pointer (SKSV, C/D): at the ATA command or a feature byte
      // the refusal names the command, which (12) carries alike.
      {"fixed 24/00 pointing at byte 14, the command", 0x02,
       "70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 c0 00 0e", true, false},
      {"fixed 24/00 pointing at byte 4, the feature", 0x02,
       "70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 c0 00 04", true, false},
      {"fixed 24/00 pointing at byte 3, the feature's high byte", 0x02,
       "70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 c0 00 03", true, false},
      {"fixed 24/00 pointing at byte 1, the protocol", 0x02,
       "70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 c0 00 01", true, true},
      {"fixed 24/00, pointer not valid (SKSV clear)", 0x02,
       "70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 40 00 0e", true, true},
      {"fixed 24/00, pointer into the data (C/D clear)", 0x02,
       "70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 80 00 0e", true, true},
      {"fixed 20/00 with a pointer at byte 0", 0x02,
       "70 00 05 00 00 00 00 0a 00 00 00 00 20 00 00 c0 00 00", true, true},
      {"descriptor 24/00 pointing at byte 14", 0x02,
       "72 05 24 00 00 00 00 08 02 06 00 00 c0 00 0e 00", true, false},
      {"descriptor 24/00, sense-key specific descriptor cut short", 0x02,
       "72 05 24 00 00 00 00 08 02 06 00 00 c0 00", true, true},
      {"ILLEGAL REQUEST 21/04 with the drive's registers (the drive aborted)", 0x02,
       "72 05 21 04 00 00 00 0e 09 0c 00 04 00 00 00 00 00 00 00 00 00 51", false},
      {"ILLEGAL REQUEST 24/00 with the drive's registers", 0x02,
       "72 05 24 00 00 00 00 0e 09 0c 00 04 00 00 00 00 00 00 00 00 00 51", false},
      {"ILLEGAL REQUEST 26/00", 0x02, "72 05 26 00 00 00 00 00", false},
      {"ABORTED COMMAND 20/00", 0x02, "72 0b 20 00 00 00 00 00", false},
      {"deferred ILLEGAL REQUEST 20/00", 0x02, "73 05 20 00 00 00 00 00", false},
      {"fixed sense cut before its ASC", 0x02, "70 00 05 00 00 00 00 0a 00 00 00 00", false},
      {"GOOD", 0x00, "70 00 05 00 00 00 00 0a 00 00 00 00 20 00 00 00 00 00", false},
      {"empty sense", 0x02, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> sense = Hex(c.sense);
    SgResult result{c.scsi_status, 0, 0x08, 0, sense.empty() ? nullptr : sense.data(),
                    sense.size()};
    EXPECT_EQ(RejectedAsInvalidCdb(result), c.refused);
    EXPECT_EQ(RefusalMayBeTheLength(result), c.may_be_length);
  }
}

// Without the drive's registers only Status and Error come back: the LBA
// Mid/High the request carried (4Fh/C2h of every SMART command) would read
// as SMART RETURN STATUS's "passed".
TEST(SatResult, WithoutTheDrivesRegistersOnlyStatusAndErrorComeBack) {
  EXPECT_EQ(Decode({0x00, 0, 0, 0, nullptr, 0}, {}).current,
            (std::array<std::uint8_t, 7>{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50}));
  EXPECT_EQ(Decode({0x02, 0, 0x08, 0, nullptr, 0},
                   Hex("70 00 0b 00 00 00 00 0a 04 41 00 01 00 00 00 00 80 80"))
                .current,
            (std::array<std::uint8_t, 7>{0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x51}));
  auto block = Block(0xB0, 0xDA, 0, 0, 0x4F, 0xC2, 0);
  std::uint32_t n = 0;
  RefuseCommand(block.data(), &n);
  const wire::RequestHeaderView refused{block.data()};
  EXPECT_EQ(refused.current()[wire::kLbaMid], 0);
  EXPECT_EQ(refused.current()[wire::kLbaHigh], 0);
  EXPECT_EQ(refused.previous()[wire::kLbaMid], 0);
}

// SMART RETURN STATUS through SAT, each answer the drive or the path gives,
// read as the report reads it.
TEST(SatResult, SmartReturnStatusAnswers) {
  const std::vector<RealExample> real = LoadRealExamples("sense_examples.txt");
  ASSERT_EQ(real.size(), 3u);
  struct Case {
    const char* name;
    SgResult result;
    std::vector<std::uint8_t> sense;
    ata::SelfAssessment expected;
  };
  const std::vector<Case> cases = {
      {"real: passed, descriptor sense (Linux 3.10)", real[0].result, real[0].sense,
       SelfAssessment::kPassed},
      {"real: passed beside DID_ERROR (aacraid)", real[2].result, real[2].sense,
       SelfAssessment::kPassed},
      {"threshold exceeded, descriptor sense",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("72 01 00 1d 00 00 00 0e 09 0c 00 00 00 00 00 00 00 f4 00 2c 00 50"),
       SelfAssessment::kThresholdExceeded},
      {"threshold exceeded, fixed-format sense 00/1D",
       {0x02, 0, 0x08, 0, nullptr, 0},
       Hex("f0 00 01 00 50 00 00 0a 00 00 f4 2c 00 1d 00 00 00 00"),
       SelfAssessment::kThresholdExceeded},
      {"a bridge that ignores CK_COND: GOOD, no sense",
       {0x00, 0, 0, 0, nullptr, 0},
       {},
       SelfAssessment::kNoRegisters},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Decode(c.result, c.sense, Block(0xB0, 0xDA, 0, 0, 0x4F, 0xC2, 0));
    ASSERT_TRUE(d.delivered);
    EXPECT_EQ(d.current[wire::kStatus] & wire::kStatusErr, 0);
    wire::AtaTaskFile returned;
    std::copy(d.current.begin(), d.current.end(), returned.bytes);
    EXPECT_EQ(ata::ReadSelfAssessment(returned), c.expected);
  }
}

TEST(SatResult, BytesReturnedCountsTheResidue) {
  // The count is the header plus the data actually moved: 40 + 512 - 12 = 540 for a residue of 12.
  EXPECT_EQ(Decode({0x00, 0, 0, 0, nullptr, 0}, {}).bytes_returned, 552u);
  EXPECT_EQ(Decode({0x00, 0, 0, 12, nullptr, 0}, {}).bytes_returned, 540u);
  EXPECT_EQ(Decode({0x00, 0, 0, 512, nullptr, 0}, {}).bytes_returned, 40u);
  // A residue larger than the transfer is limited to it, which leaves the 40-byte header instead
  // of wrapping the unsigned count. A negative one is treated as 0.
  EXPECT_EQ(Decode({0x00, 0, 0, 9999, nullptr, 0}, {}).bytes_returned, 40u);
  EXPECT_EQ(Decode({0x00, 0, 0, -5, nullptr, 0}, {}).bytes_returned, 552u);
}

TEST(SatResult, ThePreviousTaskFileFollowsTheExtendBit) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> block;
    const char* sense;
    std::array<std::uint8_t, 7> previous;  // afterwards
  };
  const std::vector<Case> cases = {
      {"EXTEND: the high-order bytes come back",
       Block(0x2F, 0, 1, 0x80, 0x03, 0, 512),
       "72 01 00 1d 00 00 00 0e 09 0c 01 00 11 01 22 80 33 03 44 00 40 50",
       {0x00, 0x11, 0x22, 0x33, 0x44, 0x00, 0x2F}},
      // A 28-bit command: the bytes beside the registers carry nothing, even
      // when a SATL leaves them nonzero.
      {"no EXTEND: the previous task file stays as sent",
       Block(0xB0, 0xD0, 0, 0, 0x4F, 0xC2, 512),
       "72 01 00 1d 00 00 00 0e 09 0c 00 00 11 00 22 00 33 4f 44 c2 00 50",
       {0xD0, 0x00, 0x00, 0x4F, 0xC2, 0x00, 0xB0}},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    SatCommand command;
    ASSERT_TRUE(BuildSatCommand(c.block.data(), 552, &command));
    const auto sense = Hex(c.sense);
    SgResult result{0x02, 0, 0x08, 0, sense.data(), sense.size()};
    std::uint32_t n = 0, error = 0;
    ASSERT_TRUE(ApplySatResult(result, command, c.block.data(), &n, &error));
    const wire::RequestHeaderView returned{c.block.data()};
    std::array<std::uint8_t, 7> previous;
    std::copy(returned.previous(), returned.previous() + wire::kTaskFileRegisters,
              previous.begin());
    EXPECT_EQ(previous, c.previous);
    EXPECT_EQ(returned.status(), wire::kStatusSucceeded);
  }
}

}  // namespace
}  // namespace orvane::platform::sat
