#include "cli/text.h"

#include <cstdint>
#include <cstdio>

#include "cli/system.h"

namespace orvane::cli {
namespace {

void Escape(unsigned char byte, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  *out += "\\x";
  *out += kHex[byte >> 4];
  *out += kHex[byte & 0xF];
}

// The length of the valid UTF-8 sequence of a character of U+00A0 or above
// at the start of `bytes`, or 0 when there is none (overlong forms,
// surrogates, values above U+10FFFF and C1 controls are not valid here).
std::size_t Utf8Length(std::string_view bytes) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = b(0);
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b(i) & 0x3F);
  }
  const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10FFFF) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  if (code < 0xA0) return 0;  // C1 control characters
  return length;
}

}  // namespace

std::string SafeDriveText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      Escape(byte, &out);
    }
  }
  return out;
}

std::string SafeSystemText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  // Windows paths are made of backslashes, and its file names cannot hold
  // the control bytes that an escape would stand for.
  const bool keep_backslash = BackslashSeparatesPaths();
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\\' &&
        keep_backslash) {  // NOLINT(bugprone-branch-clone): kept as printable bytes are
      out += bytes[i++];
    } else if (byte == '\\') {
      out += "\\\\";
      ++i;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += bytes[i++];
    } else if (const std::size_t n = byte >= 0x80 ? Utf8Length(bytes.substr(i)) : 0; n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      Escape(byte, &out);
      ++i;
    }
  }
  return out;
}

std::string LabelValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string CapacityText(std::uint64_t bytes) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  if (bytes < 1000) return std::to_string(bytes) + " B";
  // The unit is chosen on the exact count, so that 999,950 bytes is
  // "1.0 MB" and never "1000.0 kB".
  int unit = 0;
  std::uint64_t scale = 1;
  while (unit < 6 && bytes / scale >= 1000) {
    scale *= 1000;
    ++unit;
  }
  double value = static_cast<double>(bytes) / static_cast<double>(scale);
  if (value >= 999.95 && unit < 6) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return n > 0 ? std::string(text) : std::string();
}

}  // namespace orvane::cli
