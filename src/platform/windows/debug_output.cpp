// Debugger output of the Windows backend.
#include <windows.h>

#include <string>

#include "platform/windows/windows_platform.h"

namespace orvane::platform::windows_backend {

void WindowsPlatform::DebugOutput(std::u16string_view message) {
  const std::wstring terminated(message.begin(), message.end());
  OutputDebugStringW(terminated.c_str());
}

}  // namespace orvane::platform::windows_backend
