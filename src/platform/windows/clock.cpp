// Local wall-clock time of the Windows backend.
#include <windows.h>

#include "platform/windows/windows_platform.h"

namespace orvane::platform::windows_backend {

LocalTime WindowsPlatform::GetLocalTime() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

}  // namespace orvane::platform::windows_backend
