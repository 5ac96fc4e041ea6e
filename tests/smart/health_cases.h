// The verdicts HealthStatusCalculate must give, one case a row: its rules and
// the single-precision boundaries of the health. Shared by the unit test and
// the Windows host, so that Orvane.dll, with the i686 FPU and 64-bit
// arguments on the stack, is held to the same table.
#pragma once

#include <cstdint>

namespace orvane::health_cases {

struct Inputs {
  std::uint16_t limit = 0, base = 0, current = 0;
  const char* firmware = "SF00";
  const char* version = "1.0";
  std::uint64_t bad = 0, erase = 0, protect = 0;
  std::int32_t rating = 3000;
};

// Each case's page carries only the three health fields of Inputs.
struct Case {
  const char* name;
  Inputs in;
  std::int32_t verdict;
};

// The ratio fields say bad (1 of 100) and the bad-block fields say good
// (0 of 10) wherever a case is about which rule is chosen.
inline constexpr Case kCases[] = {
    {"version 2.0 takes the bad-block rule over SFD", {10, 100, 1, "XSFD", "2.0"}, 0},
    {"version 2.1 takes the bad-block rule over SFD", {10, 100, 1, "XSFD", "2.1"}, 0},
    {"S, F, D apart: bad-block rule", {10, 100, 1, "SxFD", "1.0"}, 0},
    {"sfd in lower case: bad-block rule", {10, 100, 1, "sfd1", "1.0"}, 0},
    {"SFD anywhere: ratio rule", {10, 100, 1, "A1SFD", "2.2"}, 2},
    {"SFD with an empty version: ratio rule", {10, 100, 1, "SFD", ""}, 2},
    {"version 2.10 is not 2.1", {10, 100, 1, "SFD", "2.10"}, 2},

    {"3 of 10 bad blocks: 70", {.limit = 10, .bad = 3}, 0},
    {"70 of 100: 30.000002 lies above 30", {.limit = 100, .bad = 70}, 0},
    {"70 of 100 with the erase count over its limit", {.limit = 100, .bad = 70, .erase = 2851}, 1},
    {"71 of 100: 29", {.limit = 100, .bad = 71}, 1},
    {"90 of 100: 10.000002 lies above 10", {.limit = 100, .bad = 90}, 1},
    {"91 of 100: 9", {.limit = 100, .bad = 91}, 2},
    {"10 of 10: 0", {.limit = 10, .bad = 10}, 2},
    {"11 of 10: negative, taken as 0", {.limit = 10, .bad = 11}, 2},
    {"limit 0: 100", {.limit = 0, .bad = 5000}, 0},
    {"2^31 bad blocks read as negative: above 100", {.limit = 10, .bad = 1ull << 31}, 2},
    {"2^32 + 3 bad blocks: the low 32 bits", {.limit = 10, .bad = (1ull << 32) + 3}, 0},

    {"ratio 30 of 100: 30.000002", {.base = 100, .current = 30, .firmware = "SFD"}, 0},
    {"ratio 10 of 100: exactly 10", {.base = 100, .current = 10, .firmware = "SFD"}, 2},
    {"ratio 11 of 100", {.base = 100, .current = 11, .firmware = "SFD"}, 1},
    {"ratio current above base: 100", {.base = 100, .current = 101, .firmware = "SFD"}, 0},
    {"ratio base 0: 100", {.base = 0, .current = 0, .firmware = "SFD"}, 0},

    {"erase count at its limit 2850", {.erase = 2850, .rating = 3000}, 0},
    {"erase count over its limit", {.erase = 2851, .rating = 3000}, 1},
    {"rating 0: any erase count is over", {.erase = 1, .rating = 0}, 1},
    {"rating -1: the limit truncates to 0", {.erase = 1, .rating = -1}, 1},
    {"negative limit acts as at least 2^63", {.erase = 1ull << 62, .rating = -1000}, 0},
    {"negative limit, sign-extended", {.erase = ~0ull, .rating = -1000}, 1},
    {"rating 999: limit 949", {.erase = 950, .rating = 999}, 1},

    {"protect mode 7 forces bad", {.protect = 7}, 2},
    {"protect mode 7 + 2^32 does not", {.protect = 7 + (1ull << 32)}, 0},
    {"protect mode 6", {.protect = 6}, 0},
};

}  // namespace orvane::health_cases
