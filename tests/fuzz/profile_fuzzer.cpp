// The private-profile layer of the POSIX backends on a file anyone may have
// edited: the file is read, one key is written and committed, and the file
// read back must hold the written value and every other key it held, with
// the value it had.
//
// Input (FuzzedDataProvider): the drive's serial number text (the section,
// as the history code forms it), the key, the value, then the file's bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "history/section_name.h"
#include "platform/posix/profile.h"
#include "platform/profile_document.h"
#include "profile_keys.h"

namespace {

using orvane::platform::TrimProfileText;

// A folder of its own, in memory when the system has one.
const std::string& Folder() {
  static const std::string folder = orvane::fuzz::HarnessFolder("profile");
  return folder;
}

constexpr char kMissing[] = "\x01(missing)";

std::string Read(orvane::platform::Profile& profile, const std::string& section,
                 const std::string& key) {
  std::vector<char> buffer(8192);
  const std::uint32_t n = profile.ReadText(section.c_str(), key.c_str(), kMissing, buffer.data(),
                                           static_cast<std::uint32_t>(buffer.size()));
  FUZZ_CHECK(n < buffer.size() && buffer[n] == '\0');
  // The integer read of the same key, as the history code reads counters.
  const std::int32_t number = profile.ReadInt(section.c_str(), key.c_str(), -12345);
  return std::string(buffer.data(), n) + "\n" + std::to_string(number);
}

// A key the history code could write: a name that reads back as itself.
bool IsKeyName(std::string_view key) {
  key = TrimProfileText(key);
  return !key.empty() && key.front() != '[' && key.find_first_of("=\r\n") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // The layer takes NUL-terminated texts.
  const std::string serial = input.ConsumeRandomLengthString(24).c_str();
  const std::string key = input.ConsumeRandomLengthString(24).c_str();
  const std::string value = input.ConsumeRandomLengthString(64).c_str();
  const std::string text = input.ConsumeRemainingBytesAsString();

  const std::string section = orvane::history::SerialNumberSection(serial);
  const std::string path = Folder() + "/Workload.ini";
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }

  const auto keys = orvane::fuzz::ProfileKeysOf(text);
  std::vector<std::string> before;
  bool written = false;
  {
    auto profile = orvane::platform::posix::OpenFileProfile(path.c_str());
    for (const auto& [s, k] : keys) before.push_back(Read(*profile, s, k));
    written = profile->WriteText(section.c_str(), key.c_str(), value.c_str());
    FUZZ_CHECK(written == (orvane::platform::IsSafeProfileText(key) &&
                           orvane::platform::IsSafeProfileText(value)));
    FUZZ_CHECK(profile->Commit() == written);
  }
  FUZZ_CHECK(access((path + ".tmp").c_str(), F_OK) != 0);
  if (!IsKeyName(key)) return 0;

  auto profile = orvane::platform::posix::OpenFileProfile(path.c_str());
  if (written) {
    const std::string expected(orvane::platform::UnquoteProfileValue(TrimProfileText(value)));
    FUZZ_CHECK(Read(*profile, section, key) ==
               expected + "\n" +
                   std::to_string(orvane::platform::ProfileTextToInt(expected, -12345)));
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto& [s, k] = keys[i];
    if (written && orvane::fuzz::SameProfileName(s, section) &&
        orvane::fuzz::SameProfileName(k, key))
      continue;
    FUZZ_CHECK(Read(*profile, s, k) == before[i]);
  }
  return 0;
}
