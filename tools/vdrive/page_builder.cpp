#include "vdrive/page_builder.h"

#include <cstring>

namespace orvane::vdrive {

IdentifyPageBuilder::IdentifyPageBuilder() {
  // A general-purpose ATA device with the integrity signature word 255 left 0.
  Serial("");
  Firmware("");
  Model("");
}

IdentifyPageBuilder& IdentifyPageBuilder::Text(int word, int words,
                                               std::string_view text) {
  for (int i = 0; i < 2 * words; ++i) {
    const char c = i < static_cast<int>(text.size()) ? text[i] : ' ';
    // The first character of each pair goes to the word's high byte.
    page_[2 * word + (i ^ 1)] = static_cast<std::uint8_t>(c);
  }
  return *this;
}

IdentifyPageBuilder& IdentifyPageBuilder::Serial(std::string_view text) {
  return Text(10, 10, text);
}
IdentifyPageBuilder& IdentifyPageBuilder::Firmware(std::string_view text) {
  return Text(23, 4, text);
}
IdentifyPageBuilder& IdentifyPageBuilder::Model(std::string_view text) {
  return Text(27, 20, text);
}

IdentifyPageBuilder& IdentifyPageBuilder::Sectors48(std::uint64_t sectors) {
  Word(83, static_cast<std::uint16_t>((page_[166] | (page_[167] << 8)) | (1u << 10)));
  for (int i = 0; i < 8; ++i) page_[200 + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
  return *this;
}

IdentifyPageBuilder& IdentifyPageBuilder::Sectors28(std::uint32_t sectors) {
  for (int i = 0; i < 4; ++i) page_[120 + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
  return *this;
}

IdentifyPageBuilder& IdentifyPageBuilder::Word(int word, std::uint16_t value) {
  page_[2 * word] = static_cast<std::uint8_t>(value);
  page_[2 * word + 1] = static_cast<std::uint8_t>(value >> 8);
  return *this;
}

IdentifyPageBuilder& IdentifyPageBuilder::Byte(int offset, std::uint8_t value) {
  page_[offset] = value;
  return *this;
}

SmartPageBuilder::SmartPageBuilder() {
  page_[0] = 0x10;  // data structure revision
}

SmartPageBuilder& SmartPageBuilder::Attribute(std::uint8_t id, std::uint64_t raw,
                                              std::uint8_t value) {
  if (next_slot_ >= 30) return *this;
  std::uint8_t* entry = page_.data() + 2 + 12 * next_slot_;
  AttributeAt(next_slot_, id, raw);  // moves next_slot_ on
  entry[3] = value;
  entry[4] = value;
  return *this;
}

SmartPageBuilder& SmartPageBuilder::AttributeAt(int slot, std::uint8_t id,
                                                std::uint64_t raw) {
  std::uint8_t* entry = page_.data() + 2 + 12 * slot;
  entry[0] = id;
  for (int k = 0; k < 7; ++k) entry[5 + k] = static_cast<std::uint8_t>(raw >> (8 * k));
  if (slot >= next_slot_) next_slot_ = slot + 1;
  return *this;
}

SmartPageBuilder& SmartPageBuilder::Version(char first, char second) {
  page_[388] = static_cast<std::uint8_t>(first);
  page_[389] = static_cast<std::uint8_t>(second);
  return *this;
}

SmartPageBuilder& SmartPageBuilder::PeCycleField(std::uint32_t value) {
  for (int i = 0; i < 4; ++i) page_[398 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return *this;
}

SmartPageBuilder& SmartPageBuilder::BadBlockLimit(std::uint16_t value) {
  page_[408] = static_cast<std::uint8_t>(value);
  page_[409] = static_cast<std::uint8_t>(value >> 8);
  return *this;
}

SmartPageBuilder& SmartPageBuilder::BaseCount(std::uint16_t value) {
  page_[412] = static_cast<std::uint8_t>(value);
  page_[413] = static_cast<std::uint8_t>(value >> 8);
  return *this;
}

SmartPageBuilder& SmartPageBuilder::CurrentCount(std::uint16_t value) {
  page_[414] = static_cast<std::uint8_t>(value);
  page_[415] = static_cast<std::uint8_t>(value >> 8);
  return *this;
}

SmartPageBuilder& SmartPageBuilder::Byte(int offset, std::uint8_t value) {
  page_[offset] = value;
  return *this;
}

const Page& SmartPageBuilder::page() {
  std::uint8_t sum = 0;
  for (int i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + page_[i]);
  page_[511] = static_cast<std::uint8_t>(-sum);
  return page_;
}

}  // namespace orvane::vdrive
