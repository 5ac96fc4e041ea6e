// The Windows backend's private-profile file, run under Wine: the semantics
// table that the POSIX layer also runs (tests/platform/profile_cases.h), the
// refusal of CR and LF, and the named mutex that keeps a second update of the
// same file waiting until the first has committed.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "checks.h"
#include "platform/profile_cases.h"
#include "platform/windows/windows_platform.h"

namespace orvane::wintest {
namespace {

namespace cases = profile_cases;
using platform::windows_backend::WindowsPlatform;

void WriteFileBytes(const char* path, const char* bytes) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return;
  std::fputs(bytes, f);
  std::fclose(f);
}

std::string FileBytes(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return "<missing>";
  std::string bytes;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  std::fclose(f);
  return bytes;
}

std::string Escaped(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Text(platform::Profile& profile, const char* section, const char* key) {
  char buffer[512];
  profile.ReadText(section, key, cases::kDefaultText, buffer, cases::kTextSize);
  return buffer;
}

void CheckReadTable() {
  WindowsPlatform windows;
  for (const auto& c : cases::kReadCases) {
    WriteFileBytes("read.ini", c.file);
    auto profile = windows.OpenProfile("./read.ini");
    const std::string text = Text(*profile, c.section, c.key);
    Check(text == c.text, "read [%s] %s: '%s', not '%s'", c.section, c.key, text.c_str(), c.text);
    const std::int32_t number = profile->ReadInt(c.section, c.key, cases::kDefaultInt);
    Check(number == c.number, "integer read [%s] %s: %d, not %d", c.section, c.key,
          static_cast<int>(number), static_cast<int>(c.number));
    profile->Commit();
  }
}

void CheckWriteTable() {
  WindowsPlatform windows;
  for (const auto& c : cases::kWriteCases) {
    ::DeleteFileA("write.ini");
    if (c.before != nullptr) WriteFileBytes("write.ini", c.before);
    auto profile = windows.OpenProfile("./write.ini");
    for (const auto& w : c.writes) {
      if (w.section == nullptr) break;
      const bool safe = std::strpbrk(w.section, "\r\n") == nullptr &&
                        std::strpbrk(w.key, "\r\n") == nullptr &&
                        std::strpbrk(w.value, "\r\n") == nullptr;
      Check(profile->WriteText(w.section, w.key, w.value) == safe, "%s: write of %s", c.what,
            w.key);
    }
    for (const auto& r : c.reads) {
      if (r.section == nullptr) break;
      const std::string text = Text(*profile, r.section, r.key);
      Check(text == r.text, "%s: [%s] %s reads '%s', not '%s'", c.what, r.section, r.key,
            text.c_str(), r.text);
    }
    profile->Commit();
    if (c.wine_same_bytes) {
      const std::string after = FileBytes("write.ini");
      Check(after == c.after, "%s: the file differs: %s", c.what, Escaped(after).c_str());
    }
  }
  ::DeleteFileA("write.ini");
  ::DeleteFileA("read.ini");
}

// The second profile of a file, opened on another thread while the first is
// alive, waits for the first's Commit.
struct Waiter {
  WindowsPlatform* windows;
  HANDLE opened;
  volatile LONG order = 0;
};
LONG sequence = 0;

DWORD WINAPI OpenSecond(void* argument) {
  auto* waiter = static_cast<Waiter*>(argument);
  auto profile = waiter->windows->OpenProfile("./mutex.ini");
  waiter->order = ::InterlockedIncrement(&sequence);
  const std::int32_t seen = profile->ReadInt("S", "k", 0);
  profile->WriteText("S", "k", std::to_string(seen + 1).c_str());
  profile->Commit();
  return 0;
}

void CheckMutex() {
  WindowsPlatform windows;
  ::DeleteFileA("mutex.ini");
  Waiter waiter{&windows, nullptr};
  auto first = windows.OpenProfile("./mutex.ini");
  const std::int32_t before = first->ReadInt("S", "k", 0);
  HANDLE thread = ::CreateThread(nullptr, 0, OpenSecond, &waiter, 0, nullptr);
  ::Sleep(300);
  first->WriteText("S", "k", std::to_string(before + 1).c_str());
  const LONG committed = ::InterlockedIncrement(&sequence);
  first->Commit();
  ::WaitForSingleObject(thread, 10000);
  ::CloseHandle(thread);
  Check(waiter.order > committed, "the second profile opened before the first committed");
  auto last = windows.OpenProfile("./mutex.ini");
  Check(last->ReadInt("S", "k", 0) == 2, "an update was lost: k is %d",
        static_cast<int>(last->ReadInt("S", "k", 0)));
  last->Commit();
  ::DeleteFileA("mutex.ini");
}

}  // namespace
}  // namespace orvane::wintest

int main() {
  orvane::wintest::CheckReadTable();
  orvane::wintest::CheckWriteTable();
  orvane::wintest::CheckMutex();
  return orvane::wintest::Finish("profile_test");
}
