// The drive's own word in the standard pages: the answer of SMART RETURN
// STATUS, the SMART thresholds page against the attribute table, the General
// Purpose Log Directory and the Device Statistics log. Pure decoders: pages
// in, figures out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "wire/task_file.h"

namespace orvane::ata {

// Whether the 512 bytes of a page sum to 0 modulo 256 (the checksum the
// drive keeps in byte 511).
bool PageChecksumValid(const std::uint8_t* page);

// The answer of SMART RETURN STATUS, from the registers it returned.
enum class SelfAssessment {
  kPassed,             // LBA Mid/High 4Fh/C2h: no threshold exceeded
  kThresholdExceeded,  // F4h/2Ch
  // The path gave no registers back: LBA Mid/High cleared by a backend
  // that had none (a bridge that ignores CK_COND), or a Status with BSY
  // set (a driver that handed the request's own registers back: the
  // command byte B0h in Status).
  kNoRegisters,
  kUnknownAnswer,  // registers that are neither answer
};
SelfAssessment ReadSelfAssessment(const wire::AtaTaskFile& returned);

// SMART READ THRESHOLDS entries lie at the attribute table's positions:
// entry i at byte 2 + 12 i, id in its byte 0, threshold in byte 1.
inline constexpr std::size_t kThresholdEntryThreshold = 1;

// One walked attribute of the SMART data page against its threshold.
struct AttributeCondition {
  enum class State {
    kNoThreshold,   // the thresholds page holds no entry of its id
    kOk,            // above its threshold (a threshold of 0 never fails)
    kFailedInPast,  // its worst value at or below its non-zero threshold
    kFailingNow,    // its value at or below its non-zero threshold
  };
  std::uint8_t id = 0;
  bool prefailure = false;  // flags bit 0; else advisory
  std::uint8_t value = 0;
  std::uint8_t worst = 0;
  std::optional<std::uint8_t> threshold;
  State state = State::kNoThreshold;
};

// The attributes of the walked table (ata/pages.h), each with the threshold
// of the thresholds page's entry at its position, or (when that entry has
// another id) of the first entry of its id.
std::vector<AttributeCondition> AttributeConditions(const std::uint8_t* smart_page,
                                                    const std::uint8_t* thresholds_page);

// General Purpose Log Directory (log 00h, page 0): word N is the number of
// pages of log N (0: not kept). The directory's version is word 0.
std::uint16_t LogDirectoryPages(const std::uint8_t* directory, std::uint8_t log_address);

// Device Statistics (log 04h). Every page starts with a header QWORD: bits
// 15:0 the revision, bits 23:16 the page number.
inline constexpr std::uint8_t kStatisticsPageList = 0x00;
inline constexpr std::uint8_t kStatisticsGeneral = 0x01;
inline constexpr std::uint8_t kStatisticsRotatingMedia = 0x03;
inline constexpr std::uint8_t kStatisticsGeneralErrors = 0x04;
inline constexpr std::uint8_t kStatisticsTemperature = 0x05;
inline constexpr std::uint8_t kStatisticsTransport = 0x06;
inline constexpr std::uint8_t kStatisticsSolidState = 0x07;

// Whether a page's header names it page `number` with a revision (not 0).
bool StatisticsPageHeaderValid(const std::uint8_t* page, std::uint8_t number);

// The pages page 00h lists (byte 8 the count, the numbers from byte 9), in
// its order; empty when its header is not page 00h's.
std::vector<std::uint8_t> StatisticsPagesListed(const std::uint8_t* page_list);

// A statistic QWORD's flags (bits 63 to 59).
inline constexpr std::uint64_t kStatisticSupported = 1ull << 63;
inline constexpr std::uint64_t kStatisticValid = 1ull << 62;
inline constexpr std::uint64_t kStatisticNormalized = 1ull << 61;
inline constexpr std::uint64_t kStatisticNotificationSupported = 1ull << 60;
inline constexpr std::uint64_t kStatisticConditionMet = 1ull << 59;

// Why a statistic has no value, or that it has one.
enum class StatisticState { kValue, kNotSupported, kNotValid };

// The statistic at byte `offset` of a page (a multiple of 8, 8 to 504):
// its low `bits` bits (8, 16, 32 or 48) when both Supported and Valid are
// set.
struct Statistic {
  StatisticState state = StatisticState::kNotSupported;
  std::uint64_t value = 0;
};
Statistic ReadStatistic(const std::uint8_t* page, std::size_t offset, int bits);

}  // namespace orvane::ata
