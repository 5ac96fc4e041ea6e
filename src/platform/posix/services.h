// Clock and debug output of the POSIX backends (linux/ and sim/).
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace orvane::platform::posix {

// The local time from localtime_r.
LocalTime CurrentLocalTime();

// Debugger output has no POSIX equivalent: the message goes to standard error
// as one line when ORVANE_DEBUG is set in the environment, else nowhere.
void WriteDebugMessage(std::u16string_view message);

}  // namespace orvane::platform::posix
