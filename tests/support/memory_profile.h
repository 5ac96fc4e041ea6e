// An in-memory private-profile file for tests of the history logic: sections
// and keys in file order, names looked up without regard to case, every
// operation logged. Each OpenProfile is one unit of work on a copy of the
// file; Commit puts the copy in place, so a call that forgets to commit
// leaves no trace. A read-only file takes no write at all.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace orvane::testing {

struct ProfileKey {
  std::string name;
  std::string value;
};
struct ProfileSection {
  std::string name;
  std::vector<ProfileKey> keys;
};
using ProfileData = std::vector<ProfileSection>;

inline bool SameName(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

inline const std::string* FindValue(const ProfileData& data, const char* section, const char* key) {
  for (const auto& s : data) {
    if (!SameName(s.name, section)) continue;
    for (const auto& k : s.keys) {
      if (SameName(k.name, key)) return &k.value;
    }
    return nullptr;  // only the first of two sections of one name is read
  }
  return nullptr;
}

inline void SetValue(ProfileData& data, const char* section, const char* key, const char* value) {
  for (auto& s : data) {
    if (!SameName(s.name, section)) continue;
    for (auto& k : s.keys) {
      if (SameName(k.name, key)) {
        k.value = value;
        return;
      }
    }
    s.keys.push_back({key, value});
    return;
  }
  data.push_back({section, {{key, value}}});
}

// The leading integer of a value as GetPrivateProfileIntA reads it: an
// optional sign, then "0x" and hexadecimal digits or decimal digits.
inline std::int32_t LeadingInt(const std::string& text, std::int32_t default_value) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == text.size()) return default_value;
  bool negative = false;
  if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
  std::uint32_t value = 0;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    for (i += 2; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
      value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
  } else {
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
      value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
  }
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

class MemoryProfileFile {
 public:
  ProfileData data;
  bool read_only = false;
  int opens = 0;
  int commits = 0;
  // "R section key", "W section key=value", one line per operation.
  std::vector<std::string> log;

  std::optional<std::string> Get(const std::string& section, const std::string& key) const {
    const std::string* v = FindValue(data, section.c_str(), key.c_str());
    if (v == nullptr) return std::nullopt;
    return *v;
  }
  void Set(const std::string& section, const std::string& key, const std::string& value) {
    SetValue(data, section.c_str(), key.c_str(), value.c_str());
  }
  // The keys of a section in file order, "key=value" each.
  std::vector<std::string> Keys(const std::string& section) const {
    std::vector<std::string> out;
    for (const auto& s : data) {
      if (!SameName(s.name, section.c_str())) continue;
      for (const auto& k : s.keys) out.push_back(k.name + "=" + k.value);
      break;
    }
    return out;
  }
  // The log's writes only, "key=value" each.
  std::vector<std::string> Writes() const {
    std::vector<std::string> out;
    for (const auto& line : log) {
      if (line.rfind("W ", 0) == 0) out.push_back(line.substr(line.find(' ', 2) + 1));
    }
    return out;
  }

  std::unique_ptr<platform::Profile> Open();
};

class MemoryProfile final : public platform::Profile {
 public:
  explicit MemoryProfile(MemoryProfileFile& file) : file_(file), work_(file.data) {}

  std::int32_t ReadInt(const char* section, const char* key, std::int32_t default_value) override {
    file_.log.push_back(std::string("R ") + section + " " + key);
    const std::string* v = FindValue(work_, section, key);
    return v == nullptr ? default_value : LeadingInt(*v, default_value);
  }
  std::uint32_t ReadText(const char* section, const char* key, const char* default_text,
                         char* buffer, std::uint32_t size) override {
    file_.log.push_back(std::string("R ") + section + " " + key);
    const std::string* v = FindValue(work_, section, key);
    const std::string text = v == nullptr ? default_text : *v;
    const std::uint32_t n =
        static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
  }
  bool WriteText(const char* section, const char* key, const char* value) override {
    file_.log.push_back(std::string("W ") + section + " " + key + "=" + value);
    if (file_.read_only) return false;
    SetValue(work_, section, key, value);
    changed_ = true;
    return true;
  }
  bool Commit() override {
    ++file_.commits;
    if (file_.read_only) return false;
    if (changed_) file_.data = work_;
    return true;
  }

 private:
  MemoryProfileFile& file_;
  ProfileData work_;
  bool changed_ = false;
};

inline std::unique_ptr<platform::Profile> MemoryProfileFile::Open() {
  ++opens;
  return std::make_unique<MemoryProfile>(*this);
}

// A platform whose state file is a MemoryProfileFile; everything else goes
// to the wrapped platform. A clock set here overrides the wrapped one.
class MemoryProfilePlatform : public platform::PlatformWrapper {
 public:
  explicit MemoryProfilePlatform(platform::Platform& target) : PlatformWrapper(target) {}

  std::unique_ptr<platform::Profile> OpenProfile(const char* path) override {
    paths.push_back(path);
    return file.Open();
  }
  platform::LocalTime GetLocalTime() override {
    ++clock_reads;
    return clock ? *clock : PlatformWrapper::GetLocalTime();
  }

  MemoryProfileFile file;
  std::optional<platform::LocalTime> clock;
  std::vector<std::string> paths;
  int clock_reads = 0;
};

}  // namespace orvane::testing
