// A platform whose state file is a file of the test's: every profile the
// history logic opens ("./Workload.ini") is `file`; everything else goes to
// the wrapped platform.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace orvane::testing {

class StateFileAt : public platform::PlatformWrapper {
 public:
  StateFileAt(platform::Platform& target, std::string file)
      : PlatformWrapper(target), file_(std::move(file)) {}
  std::unique_ptr<platform::Profile> OpenProfile(const char*) override {
    return target().OpenProfile(file_.c_str());
  }

 private:
  std::string file_;
};

}  // namespace orvane::testing
