// The SMART attribute table of a drive's SMART READ DATA page
// (GetDeviceSMART), decoded: each 12-byte entry the library walks
// (ata::WalkAttributeTable: from page byte 2, up to the first entry whose
// id is 0, at most 30), with the names of the well-known ids and the flag
// bits as letters.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::smart {

struct Attribute {
  std::uint8_t id = 0;
  std::uint16_t flags = 0;            // entry bytes 1 and 2, little-endian
  std::uint8_t current = 0;           // normalised value, entry byte 3
  std::uint8_t worst = 0;             // entry byte 4
  std::array<std::uint8_t, 7> raw{};  // raw bytes 0 to 6, entry bytes 5 to 11
  std::uint64_t Raw48() const;        // raw bytes 0 to 5, lowest first
  std::uint64_t Raw56() const;        // raw bytes 0 to 6
};

std::vector<Attribute> DecodeAttributeTable(const std::uint8_t* smart_page);

// A name for the well-known attribute ids, or "Unknown_Attribute".
const char* AttributeName(std::uint8_t id);

// The flag bits as six letters, "-" for a clear bit: P prefailure, O
// updated online, S performance, R error rate, C event count, K
// self-preserving.
std::string FlagLetters(std::uint16_t flags);

}  // namespace orvane::smart
