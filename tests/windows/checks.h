// A minimal check harness for the Windows test programs, which run under Wine
// where no test framework is at hand. Each failed check prints one line; the
// program's last line is "PASS <name>: N checks" only when every check held,
// and the CTest driver (run_in_wine.sh) requires that line, since Wine can
// exit 0 without having run anything.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace orvane::wintest {

inline int checks = 0;
inline int failures = 0;

// Counts one check; prints "FAIL <what>" (printf-formatted) when ok is false.
[[gnu::format(gnu_printf, 2, 3)]] inline bool Check(bool ok, const char* what, ...) {
  ++checks;
  if (!ok) {
    ++failures;
    std::va_list args;
    va_start(args, what);
    std::printf("FAIL ");
    std::vprintf(what, args);
    std::printf("\n");
    va_end(args);
  }
  return ok;
}

// Prints the summary line and gives the exit code.
inline int Finish(const char* program) {
  if (failures == 0) {
    std::printf("PASS %s: %d checks\n", program, checks);
  } else {
    std::printf("FAILED %s: %d of %d checks\n", program, failures, checks);
  }
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}

}  // namespace orvane::wintest
