/*
 * Turns raw pages and returned registers into figures, keeping no state between calls. The
 * attribute decoder walks the SMART data page and looks up each entry in the thresholds page; the
 * statistics decoders pick fields out of little-endian QWORDs. StatisticsPagesListed checks its
 * page's header itself, but ReadStatistic does not look at the header, and no decoder here calls
 * PageChecksumValid, so those checks belong to the caller and come before decoding.
 */
#include "ata/standard_pages.h"

#include "ata/pages.h"
#include "wire/bytes.h"
#include "wire/opcodes.h"

namespace orvane::ata {

bool PageChecksumValid(const std::uint8_t* page) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < kPageSize; ++i) sum += page[i];
  return (sum & 0xFFu) == 0;
}

SelfAssessment ReadSelfAssessment(const wire::AtaTaskFile& returned) {
  const std::uint8_t* r = returned.bytes;
  // With BSY set no other register holds anything: what is there is the
  // request's own.
  if ((r[wire::kStatus] & wire::kStatusBsy) != 0) return SelfAssessment::kNoRegisters;
  const std::uint8_t mid = r[wire::kLbaMid];
  const std::uint8_t high = r[wire::kLbaHigh];
  if (mid == wire::kSmartSignatureMid && high == wire::kSmartSignatureHigh) {
    return SelfAssessment::kPassed;
  }
  if (mid == wire::kSmartThresholdExceededMid && high == wire::kSmartThresholdExceededHigh) {
    return SelfAssessment::kThresholdExceeded;
  }
  // Tested only after both real answers, so cleared registers are told apart from registers
  // holding some other value.
  if (mid == 0 && high == 0) return SelfAssessment::kNoRegisters;
  return SelfAssessment::kUnknownAnswer;
}

std::vector<AttributeCondition> AttributeConditions(const std::uint8_t* smart_page,
                                                    const std::uint8_t* thresholds_page) {
  std::vector<AttributeCondition> conditions;
  auto threshold_entry = [thresholds_page](int i) {
    return thresholds_page + kSmartAttributeTable + kSmartAttributeEntrySize * i;
  };
  WalkAttributeTable(smart_page, [&](const SmartAttributeEntry& entry) {
    // The walk passes no index, so it is recovered from the address: an entry at byte 38 gives (38
    // - 2) / 12 = 3.
    const int position = static_cast<int>((entry.bytes - smart_page - kSmartAttributeTable) /
                                          kSmartAttributeEntrySize);
    AttributeCondition c;
    c.id = entry.id();
    c.prefailure = (entry.bytes[1] & 0x01) != 0;
    c.value = entry.bytes[3];
    c.worst = entry.bytes[4];
    const std::uint8_t* found = nullptr;
    // The walk ends at id 0, so c.id is nonzero here and an empty threshold entry cannot match it.
    if (threshold_entry(position)[0] == c.id) {
      found = threshold_entry(position);
    } else {
      for (int i = 0; i < kSmartAttributeEntries && found == nullptr; ++i) {
        if (threshold_entry(i)[0] == c.id) found = threshold_entry(i);
      }
    }
    if (found != nullptr) {
      const std::uint8_t threshold = found[kThresholdEntryThreshold];
      c.threshold = threshold;
      // A threshold of 0 never fails.
      c.state = AttributeCondition::State::kOk;
      // The current value is tested first, so an attribute failing now is not reported as past.
      // With threshold 10, value 10 is failing now; value 50 with worst 8 failed in the past.
      if (threshold != 0 && c.value <= threshold) {
        c.state = AttributeCondition::State::kFailingNow;
      } else if (threshold != 0 && c.worst <= threshold) {
        c.state = AttributeCondition::State::kFailedInPast;
      }
    }
    conditions.push_back(c);
  });
  return conditions;
}

std::uint16_t LogDirectoryPages(const std::uint8_t* directory, std::uint8_t log_address) {
  if (log_address == 0) return 0;  // word 0 is the version
  return IdentifyWord(directory, log_address);
}

bool StatisticsPageHeaderValid(const std::uint8_t* page, std::uint8_t number) {
  const std::uint64_t header = wire::ReadLe64(page);
  // The nonzero revision matters for page 00h: an all-zero page would otherwise match its number.
  return (header & 0xFFFFu) != 0 && ((header >> 16) & 0xFFu) == number;
}

std::vector<std::uint8_t> StatisticsPagesListed(const std::uint8_t* page_list) {
  std::vector<std::uint8_t> pages;
  if (!StatisticsPageHeaderValid(page_list, kStatisticsPageList)) return pages;
  constexpr std::size_t kCount = 8;
  constexpr std::size_t kFirst = 9;
  const std::size_t count = page_list[kCount];
  for (std::size_t i = 0; i < count && kFirst + i < kPageSize; ++i) {
    pages.push_back(page_list[kFirst + i]);
  }
  return pages;
}

Statistic ReadStatistic(const std::uint8_t* page, std::size_t offset, int bits) {
  Statistic s;
  // Bytes 0 to 7 are the header, and 504 is the last offset whose QWORD fits the page; others read
  // as not supported.
  if (offset < 8 || offset + 8 > kPageSize) return s;
  const std::uint64_t qword = wire::ReadLe64(page + offset);
  if ((qword & kStatisticSupported) == 0) return s;
  if ((qword & kStatisticValid) == 0) {
    s.state = StatisticState::kNotValid;
    return s;
  }
  s.state = StatisticState::kValue;
  // Capping at 56 bits keeps the flags in the top byte out of the value and the shift below 64.
  // With bits = 8, C000000000000025h yields 25h, or 37.
  const std::uint64_t mask = bits >= 56 ? (1ull << 56) - 1 : (1ull << bits) - 1;
  s.value = qword & mask;
  return s;
}

}  // namespace orvane::ata
