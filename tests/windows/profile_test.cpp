// The Windows backend's private-profile file, run under Wine: the semantics
// table that the POSIX layer also runs (tests/platform/profile_cases.h), the
// refusal of CR and LF, the named mutex that keeps a second update of the
// same file waiting until the first has committed, its descriptor and the
// rights asked of it, and folders named outside the ANSI code page.
#include <windows.h>
// After windows.h, whose types it uses.
#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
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

// A mutex whose holder ended without releasing it (a process killed in
// its update) is abandoned: the next profile takes it as its own, since
// every write the holder made is whole, and writes.
DWORD WINAPI TakeTheMutexAndEnd(void* platform) {
  // Never released: the thread ends holding the mutex.
  static_cast<WindowsPlatform*>(platform)->OpenProfile("./abandoned.ini").release();
  return 0;
}

void CheckAbandonedMutex() {
  WindowsPlatform windows;
  ::DeleteFileA("abandoned.ini");
  HANDLE thread = ::CreateThread(nullptr, 0, TakeTheMutexAndEnd, &windows, 0, nullptr);
  ::WaitForSingleObject(thread, 10000);
  ::CloseHandle(thread);
  auto next = windows.OpenProfile("./abandoned.ini");
  Check(next->WriteText("S", "k", "7"), "the profile after an abandoned mutex does not write");
  next->Commit();
  auto last = windows.OpenProfile("./abandoned.ini");
  Check(last->ReadInt("S", "k", 0) == 7, "the write after an abandoned mutex was lost: k is %d",
        static_cast<int>(last->ReadInt("S", "k", 0)));
  last->Commit();
  ::DeleteFileA("abandoned.ini");
}

// The mutex the backend makes grants exactly SYNCHRONIZE | MUTEX_MODIFY_STATE
// to every account that logged on and to LocalSystem, and nothing else.
void CheckMutexDescriptor() {
  WindowsPlatform windows;
  const std::string file = "./descriptor." + std::to_string(::GetCurrentProcessId()) + ".ini";
  auto profile = windows.OpenProfile(file.c_str());
  const std::string name = "Global\\" + platform::windows_backend::ProfileMutexName(file.c_str());
  HANDLE mutex = ::OpenMutexA(READ_CONTROL, FALSE, name.c_str());
  if (!Check(mutex != nullptr, "no mutex %s while the profile is open (error %lu)", name.c_str(),
             ::GetLastError())) {
    return;
  }
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got = ::GetSecurityInfo(mutex, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, &dacl, nullptr, &descriptor);
  ::CloseHandle(mutex);
  if (Check(got == ERROR_SUCCESS && dacl != nullptr, "GetSecurityInfo: %lu", got)) {
    bool authenticated = false, system = false, other = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* entry = nullptr;
      if (!::GetAce(dacl, i, &entry)) continue;
      const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      LPSTR sid = nullptr;
      ::ConvertSidToStringSidA(const_cast<DWORD*>(&ace->SidStart), &sid);
      const std::string text = sid != nullptr ? sid : "?";
      if (sid != nullptr) ::LocalFree(sid);
      const bool wait_and_release = ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
                                    ace->Mask == (SYNCHRONIZE | MUTEX_MODIFY_STATE);
      if (wait_and_release && text == "S-1-5-11") {
        authenticated = true;
      } else if (wait_and_release && text == "S-1-5-18") {
        system = true;
      } else {
        other = true;
        Check(false, "the mutex's DACL grants 0x%lx to %s (type %u)",
              static_cast<unsigned long>(ace->Mask), text.c_str(), ace->Header.AceType);
      }
    }
    Check(authenticated && system && !other,
          "the mutex's DACL: Authenticated Users %d, LocalSystem %d", authenticated, system);
  }
  if (descriptor != nullptr) ::LocalFree(descriptor);
  profile->Commit();
}

// A Global\ mutex made by another account (here owned by LocalSystem, as
// the exporter's would be) grants this one only what the backend's
// descriptor grants: wait and release (to Authenticated Users, which Wine's
// token holds, or to Everyone). The backend must take that mutex, not a
// Local\ one of its own that the other process never sees.
struct Holder {
  WindowsPlatform* windows;
  const char* file;
  HANDLE opened;
  HANDLE finish;
  bool wrote = false;
};

DWORD WINAPI HoldProfile(void* argument) {
  auto* holder = static_cast<Holder*>(argument);
  auto profile = holder->windows->OpenProfile(holder->file);
  holder->wrote = profile->WriteText("S", "k", "1");
  ::SetEvent(holder->opened);
  ::WaitForSingleObject(holder->finish, 30000);
  profile->Commit();
  return 0;
}

void CheckMutexOfAnotherAccount(const char* sddl) {
  WindowsPlatform windows;
  const std::string file = "./other." + std::to_string(::GetCurrentProcessId()) + ".ini";
  const std::string name = "Global\\" + platform::windows_backend::ProfileMutexName(file.c_str());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                         nullptr);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE other = ::CreateMutexExA(&attributes, name.c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
  ::LocalFree(descriptor);
  if (!Check(other != nullptr, "cannot make %s (error %lu)", name.c_str(), ::GetLastError())) {
    return;
  }
  // The descriptor holds: the full rights are refused.
  HANDLE full = ::OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str());
  const DWORD full_error = ::GetLastError();
  if (full != nullptr) ::CloseHandle(full);
  Check(full == nullptr && full_error == ERROR_ACCESS_DENIED,
        "MUTEX_ALL_ACCESS of a wait-and-release mutex: handle %p, error %lu", full, full_error);

  Holder holder{&windows, file.c_str(), ::CreateEventA(nullptr, TRUE, FALSE, nullptr),
                ::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  HANDLE thread = ::CreateThread(nullptr, 0, HoldProfile, &holder, 0, nullptr);
  ::WaitForSingleObject(holder.opened, 30000);
  // The profile holds the other account's mutex now.
  const DWORD busy = ::WaitForSingleObject(other, 0);
  Check(busy == WAIT_TIMEOUT, "the other account's mutex was free while a profile was open (%lu)",
        busy);
  if (busy == WAIT_OBJECT_0 || busy == WAIT_ABANDONED) ::ReleaseMutex(other);
  Check(holder.wrote, "the profile under the other account's mutex did not write");
  ::SetEvent(holder.finish);
  ::WaitForSingleObject(thread, 30000);
  ::CloseHandle(thread);
  const DWORD free = ::WaitForSingleObject(other, 0);
  Check(free == WAIT_OBJECT_0, "the mutex was not released at the commit (%lu)", free);
  if (free == WAIT_OBJECT_0 || free == WAIT_ABANDONED) ::ReleaseMutex(other);
  ::CloseHandle(other);
  ::CloseHandle(holder.opened);
  ::CloseHandle(holder.finish);
  ::DeleteFileA(file.c_str());
}

// Where Global\ cannot be had at all (here its name is taken by another kind
// of object), the session's Local\ mutex guards the file, and the debugger
// hears of it once per process (run_in_wine.sh counts it).
void CheckLocalFallback() {
  WindowsPlatform windows;
  const std::string file = "./fallback." + std::to_string(::GetCurrentProcessId()) + ".ini";
  const std::string name = platform::windows_backend::ProfileMutexName(file.c_str());
  HANDLE squatter = ::CreateEventA(nullptr, TRUE, FALSE, ("Global\\" + name).c_str());
  Check(squatter != nullptr, "cannot make the event Global\\%s", name.c_str());
  for (int round = 0; round < 2; ++round) {
    auto profile = windows.OpenProfile(file.c_str());
    HANDLE local = ::OpenMutexA(SYNCHRONIZE, FALSE, ("Local\\" + name).c_str());
    Check(local != nullptr, "no Local\\ mutex while the profile is open");
    if (local != nullptr) ::CloseHandle(local);
    Check(profile->WriteText("S", "k", "1") && profile->Commit(),
          "the profile under the Local\\ mutex did not write");
  }
  ::CloseHandle(squatter);
  ::DeleteFileA(file.c_str());
}

// The name of a path in ASCII stays what it always was: FNV-1a of the ANSI
// full path, letters in upper case, slashes as backslashes. A process of an
// older Orvane.dll then takes the same mutex.
void CheckMutexNameOfAsciiPath() {
  char full[MAX_PATH];
  const DWORD n = ::GetFullPathNameA("./Workload.ini", sizeof full, full, nullptr);
  if (!Check(n > 0 && n < sizeof full, "GetFullPathNameA")) return;
  std::uint64_t hash = 14695981039346656037ull;
  for (DWORD i = 0; i < n; ++i) {
    char c = full[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char expected[64];
  std::snprintf(expected, sizeof expected, "Orvane.Workload.%016llx",
                static_cast<unsigned long long>(hash));
  const std::string name = platform::windows_backend::ProfileMutexName("./Workload.ini");
  Check(name == expected, "the mutex of %s is %s, not %s", full, name.c_str(), expected);
  Check(platform::windows_backend::ProfileMutexName("./WORKLOAD.INI") == name &&
            platform::windows_backend::ProfileMutexName(".\\workload.ini") == name,
        "the case of the letters or the kind of slash changes the mutex name");
}

// The history file in a folder named outside the ANSI code page: the
// profile calls find it through the relative name, and the mutex name comes
// from the folder's real name, so that two such folders do not share one.
void CheckFoldersOutsideTheCodePage() {
  WindowsPlatform windows;
  wchar_t home[MAX_PATH];
  if (!Check(::GetCurrentDirectoryW(MAX_PATH, home) > 0, "GetCurrentDirectoryW")) return;
  const wchar_t* folders[] = {L"\u65e5\u672c", L"\u4e2d\u56fd", L"Jos\u00e9"};
  std::string names[3];
  for (int i = 0; i < 3; ++i) {
    ::CreateDirectoryW(folders[i], nullptr);
    if (!Check(::SetCurrentDirectoryW(folders[i]) != 0, "cannot enter folder %d", i)) continue;
    ::DeleteFileW(L"Workload.ini");
    {
      auto profile = windows.OpenProfile("./Workload.ini");
      Check(profile->WriteText("Drive", "Total", std::to_string(100 + i).c_str()),
            "folder %d: the write was refused", i);
      Check(profile->Commit(), "folder %d: the commit failed", i);
    }
    Check(::GetFileAttributesW(L"Workload.ini") != INVALID_FILE_ATTRIBUTES,
          "folder %d: no Workload.ini in it", i);
    auto again = windows.OpenProfile("./Workload.ini");
    Check(again->ReadInt("Drive", "Total", -1) == 100 + i, "folder %d: Total reads %d", i,
          static_cast<int>(again->ReadInt("Drive", "Total", -1)));
    names[i] = platform::windows_backend::ProfileMutexName("./Workload.ini");
    HANDLE held = ::OpenMutexA(SYNCHRONIZE, FALSE, ("Global\\" + names[i]).c_str());
    Check(held != nullptr, "folder %d: no Global\\%s while the profile is open", i,
          names[i].c_str());
    if (held != nullptr) ::CloseHandle(held);
    again->Commit();
    ::DeleteFileW(L"Workload.ini");
    ::SetCurrentDirectoryW(home);
    ::RemoveDirectoryW(folders[i]);
  }
  Check(names[0] != names[1] && names[0] != names[2] && names[1] != names[2],
        "two folders share a mutex: %s %s %s", names[0].c_str(), names[1].c_str(),
        names[2].c_str());
}

}  // namespace
}  // namespace orvane::wintest

int main() {
  orvane::wintest::CheckReadTable();
  orvane::wintest::CheckWriteTable();
  orvane::wintest::CheckMutex();
  orvane::wintest::CheckAbandonedMutex();
  orvane::wintest::CheckMutexDescriptor();
  // The backend's own descriptor, as the exporter under LocalSystem made it.
  orvane::wintest::CheckMutexOfAnotherAccount("O:SYD:(A;;0x00100001;;;AU)(A;;0x00100001;;;SY)");
  orvane::wintest::CheckMutexOfAnotherAccount("O:SYD:(A;;0x00100001;;;WD)");
  orvane::wintest::CheckLocalFallback();
  orvane::wintest::CheckMutexNameOfAsciiPath();
  orvane::wintest::CheckFoldersOutsideTheCodePage();
  return orvane::wintest::Finish("profile_test");
}
