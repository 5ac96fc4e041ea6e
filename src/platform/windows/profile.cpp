// The private-profile file of Orvane.dll. The Win32 API reads and writes it,
// one key per call, so the file stays exactly what the platform's own
// private-profile functions read and write. Around the profile's whole life
// (one export call) a named mutex derived from the file's full path is held,
// so that two processes updating the same file, under any two accounts, do
// not interleave their reads and writes and lose an update.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/profile_document.h"
#include "platform/windows/utf8.h"
#include "platform/windows/windows_platform.h"

namespace orvane::platform::windows_backend {
namespace {

// How long an update waits for another process's update of the same file.
constexpr DWORD kLockTimeoutMs = 30000;

// What a process asks of the mutex, and all its descriptor grants: to wait
// on it and to release it.
constexpr DWORD kMutexRights = SYNCHRONIZE | MUTEX_MODIFY_STATE;
static_assert(kMutexRights == 0x00100001);

// The mutex's security descriptor, self-relative: a DACL that grants
// kMutexRights to every account that logged on (Authenticated Users,
// S-1-5-11: interactive users, elevated or not, services, LocalSystem) and
// to LocalSystem (S-1-5-18) by name, and nothing else; no owner, group or
// SACL of its own. Without it the mutex would have its creator's default
// descriptor, which another account (the exporter as a service, an
// elevated administrator) is denied. Laid out by hand: the functions that
// build descriptors live in ADVAPI32.dll, which Orvane.dll does not import.
struct alignas(4) MutexDescriptor {
  std::uint8_t bytes[20 + 8 + 2 * 20];
};

constexpr MutexDescriptor BuildMutexDescriptor() {
  MutexDescriptor d{};
  std::uint8_t* b = d.bytes;
  // SECURITY_DESCRIPTOR_RELATIVE: revision 1, SE_DACL_PRESENT |
  // SE_SELF_RELATIVE, the DACL at offset 20.
  b[0] = 1;
  b[2] = 0x04;
  b[3] = 0x80;
  b[16] = 20;
  // ACL: revision 2, its size, two ACEs.
  std::uint8_t* acl = b + 20;
  acl[0] = 2;
  acl[2] = sizeof d.bytes - 20;
  acl[4] = 2;
  const std::uint8_t relative_ids[] = {11, 18};
  for (int i = 0; i < 2; ++i) {
    std::uint8_t* ace = acl + 8 + 20 * i;
    ace[0] = 0;   // ACCESS_ALLOWED_ACE_TYPE
    ace[2] = 20;  // its size: header, mask and a SID of one sub-authority
    ace[4] = kMutexRights & 0xFF;
    ace[6] = (kMutexRights >> 16) & 0xFF;
    std::uint8_t* sid = ace + 8;
    sid[0] = 1;  // revision
    sid[1] = 1;  // one sub-authority
    sid[7] = 5;  // SECURITY_NT_AUTHORITY
    sid[8] = relative_ids[i];
  }
  return d;
}

constinit MutexDescriptor kMutexDescriptor = BuildMutexDescriptor();

// The full path of the file in UTF-16, which keeps a folder named outside
// the ANSI code page: GetFullPathNameA would give '?' for its letters.
std::wstring FullPath(const char* path) {
  std::wstring wide;
  const int n = ::MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (n <= 0) return wide;
  wide.resize(static_cast<std::size_t>(n));
  ::MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), n);
  wide.resize(static_cast<std::size_t>(n - 1));
  const DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return wide;
  std::wstring full(need, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
  if (length == 0 || length >= need) return wide;
  full.resize(length);
  return full;
}

// The path for the Win32 profile functions: as given, so that they resolve
// a relative one themselves, in the current folder whatever its name; a bare
// file name, which they would look for in the Windows folder, as one in the
// current folder.
std::string ProfilePath(const char* path) {
  if (std::strpbrk(path, "\\/:") != nullptr) return path;
  return std::string(".\\") + path;
}

// One name per file: a path names the same file whatever the case of its
// letters or its kind of slash. A backslash would separate object
// namespaces and names are bounded, so the name carries a hash of the path
// (of its UTF-8 bytes, so that a path in ASCII gives the name it always had).
std::string MutexName(std::wstring full_path) {
  if (!full_path.empty()) {
    const int length = static_cast<int>(full_path.size());
    std::wstring upper(full_path.size(), L'\0');
    if (::LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, full_path.data(), length, upper.data(),
                       length) == length) {
      full_path = std::move(upper);
    } else {
      for (wchar_t& c : full_path) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
      }
    }
  }
  for (wchar_t& c : full_path) {
    if (c == L'/') c = L'\\';
  }
  const std::string bytes = Utf8(full_path.data(), full_path.size());
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char name[64];
  std::snprintf(name, sizeof name, "Orvane.Workload.%016llx",
                static_cast<unsigned long long>(hash));
  return name;
}

// The mutex `name` with exactly kMutexRights: the existing one, or a new one
// with the descriptor. Null, with the error, when neither can be had.
HANDLE OpenNamedMutex(const std::string& name, DWORD* error) {
  HANDLE mutex = ::OpenMutexA(kMutexRights, FALSE, name.c_str());
  if (mutex != nullptr) return mutex;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, kMutexDescriptor.bytes, FALSE};
  mutex = ::CreateMutexExA(&attributes, name.c_str(), 0, kMutexRights);
  if (mutex != nullptr) return mutex;
  *error = ::GetLastError();
  // Made by another process meanwhile.
  return ::OpenMutexA(kMutexRights, FALSE, name.c_str());
}

// Global, so that processes of other sessions (a service) see it; a process
// that may not create global objects, where none exists yet, takes its
// session's, and says so once.
HANDLE OpenProfileMutex(const std::wstring& full_path) {
  const std::string name = MutexName(full_path);
  DWORD error = 0;
  HANDLE mutex = OpenNamedMutex("Global\\" + name, &error);
  if (mutex != nullptr) return mutex;
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) {
    const std::string text = "Global\\" + name +
                             " mutex unavailable !! Error = " + std::to_string(error) +
                             ", the session's Local one is used";
    const std::wstring message(text.begin(), text.end());  // ASCII
    ::OutputDebugStringW(message.c_str());
  }
  return OpenNamedMutex("Local\\" + name, &error);
}

class WindowsProfile final : public Profile {
 public:
  explicit WindowsProfile(const char* path)
      : path_(ProfilePath(path)), mutex_(OpenProfileMutex(FullPath(path))) {
    if (mutex_ != nullptr) {
      // An abandoned mutex is ours: its holder died, and every write it made
      // is whole, being one key.
      const DWORD waited = ::WaitForSingleObject(mutex_, kLockTimeoutMs);
      owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
  }
  ~WindowsProfile() override {
    Release();
    if (mutex_ != nullptr) ::CloseHandle(mutex_);
  }
  WindowsProfile(const WindowsProfile&) = delete;
  WindowsProfile& operator=(const WindowsProfile&) = delete;

  std::int32_t ReadInt(const char* section, const char* key, std::int32_t default_value) override {
    if (section == nullptr || key == nullptr) return default_value;
    return static_cast<std::int32_t>(
        ::GetPrivateProfileIntA(section, key, default_value, path_.c_str()));
  }

  std::uint32_t ReadText(const char* section, const char* key, const char* default_text,
                         char* buffer, std::uint32_t size) override {
    if (buffer == nullptr || size == 0) return 0;
    if (section == nullptr || key == nullptr) {
      return CopyProfileText(default_text != nullptr ? default_text : "", buffer, size);
    }
    return ::GetPrivateProfileStringA(section, key, default_text != nullptr ? default_text : "",
                                      buffer, size, path_.c_str());
  }

  bool WriteText(const char* section, const char* key, const char* value) override {
    // The API writes names and values as they are: a CR or LF would start a
    // new line, and so a new section or key.
    if (finished_ || !owned_ || section == nullptr || key == nullptr || value == nullptr ||
        !IsSafeProfileText(section) || !IsSafeProfileText(key) || !IsSafeProfileText(value)) {
      refused_ = true;
      return false;
    }
    if (::WritePrivateProfileStringA(section, key, value, path_.c_str()) == 0) {
      refused_ = true;
      return false;
    }
    return true;
  }

  std::vector<std::string> SectionNames() override {
    // The API lists every section header, a later one of a name too: the
    // caller keeps the first.
    std::vector<char> buffer(4096);
    for (;;) {
      const DWORD n = ::GetPrivateProfileSectionNamesA(
          buffer.data(), static_cast<DWORD>(buffer.size()), path_.c_str());
      if (n + 2 < buffer.size() || buffer.size() >= (64u << 20)) {
        std::vector<std::string> names;
        for (std::size_t at = 0; at < n && buffer[at] != '\0';) {
          names.emplace_back(buffer.data() + at);
          at += names.back().size() + 1;
        }
        return names;
      }
      buffer.resize(buffer.size() * 4);
    }
  }

  bool Commit() override {
    if (!finished_) {
      finished_ = true;
      Release();
    }
    return !refused_;
  }

 private:
  void Release() {
    if (owned_) ::ReleaseMutex(mutex_);
    owned_ = false;
  }

  const std::string path_;
  HANDLE mutex_;
  bool owned_ = false;
  bool finished_ = false;
  bool refused_ = false;
};

}  // namespace

std::string ProfileMutexName(const char* path) { return MutexName(FullPath(path)); }

std::unique_ptr<Profile> WindowsPlatform::OpenProfile(const char* path) {
  return std::make_unique<WindowsProfile>(path != nullptr ? path : "");
}

}  // namespace orvane::platform::windows_backend
