// A locale whose decimal point is a comma, for tests that the library's
// texts do not follow the host's locale. The build generates de_DE.UTF-8
// into its own directory (ORVANE_TEST_LOCALE_DIR) with localedef, so that no
// locale needs to be installed on the machine.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orvane::testing {

// Sets LC_ALL to de_DE.UTF-8 for the scope, as a host that called
// setlocale(LC_ALL, "") under LANG=de_DE.UTF-8; restores "C" after.
class CommaLocale {
 public:
  CommaLocale() {
#ifdef ORVANE_TEST_LOCALE_DIR
    setenv("LOCPATH", ORVANE_TEST_LOCALE_DIR, 1);
#endif
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (active_) {
      char text[16];
      std::snprintf(text, sizeof text, "%.2f", 1.5);
      active_ = std::strcmp(text, "1,50") == 0;
    }
  }
  ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  bool active() const { return active_; }

 private:
  bool active_ = false;
};

}  // namespace orvane::testing

// In a test: fails when the build made the locale and it cannot be set, skips
// when the build could not make it (no localedef).
#ifdef ORVANE_TEST_LOCALE_DIR
#define ORVANE_REQUIRE_COMMA_LOCALE(locale) \
  ASSERT_TRUE((locale).active()) << "de_DE.UTF-8 from " ORVANE_TEST_LOCALE_DIR " does not load"
#else
#define ORVANE_REQUIRE_COMMA_LOCALE(locale) \
  if (!(locale).active()) GTEST_SKIP() << "no de_DE.UTF-8 locale: localedef missing at build time"
#endif
