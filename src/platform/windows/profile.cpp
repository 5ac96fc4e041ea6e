// The private-profile file of Orvane.dll. The Win32 API reads and writes it,
// one key per call, so the file stays exactly what the platform's own
// private-profile functions read and write. Around the profile's whole life
// (one export call) a named mutex derived from the file's full path is held,
// so that two processes updating the same file do not interleave their
// reads and writes and lose an update.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/profile_document.h"
#include "platform/windows/windows_platform.h"

namespace orvane::platform::windows_backend {
namespace {

// How long an update waits for another process's update of the same file.
constexpr DWORD kLockTimeoutMs = 30000;

std::string FullPath(const char* path) {
  std::string full(MAX_PATH, '\0');
  DWORD n = ::GetFullPathNameA(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = ::GetFullPathNameA(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return full;
}

// One name per file: a path names the same file whatever the case of its
// letters or its kind of slash. A backslash would separate object
// namespaces and names are bounded, so the name carries a hash of the path.
std::string MutexName(const std::string& full_path) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : full_path) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char name[64];
  std::snprintf(name, sizeof name, "Orvane.Workload.%016llx",
                static_cast<unsigned long long>(hash));
  return name;
}

class WindowsProfile final : public Profile {
 public:
  explicit WindowsProfile(const char* path) : path_(FullPath(path)) {
    // Global, so that processes of other sessions (a service) see it; a
    // process that may not create global objects takes its session's.
    const std::string name = MutexName(path_);
    mutex_ = ::CreateMutexA(nullptr, FALSE, ("Global\\" + name).c_str());
    if (mutex_ == nullptr) mutex_ = ::CreateMutexA(nullptr, FALSE, ("Local\\" + name).c_str());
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
  HANDLE mutex_ = nullptr;
  bool owned_ = false;
  bool finished_ = false;
  bool refused_ = false;
};

}  // namespace

std::unique_ptr<Profile> WindowsPlatform::OpenProfile(const char* path) {
  return std::make_unique<WindowsProfile>(path != nullptr ? path : "");
}

}  // namespace orvane::platform::windows_backend
