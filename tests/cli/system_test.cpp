// -o's replace of a file, through the file layer's system calls with each
// one failing. (The drives' names and listing are the backend's:
// tests/platform/linux_volumes_test.cpp.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "cli/system.h"
#include "platform/posix/files.h"
#include "support/faulty_profile_syscalls.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane::cli;

// -o FILE with each system call of the replace failing in turn, at its
// first call, then its second, ... (writes coming back short besides): the
// old file stays whole or the new one is whole in its place, no
// FILE.PID.tmp is left, and the error names the file as given; a run that
// hits no fault replaces the file.
TEST(CliSystem, AFailedReplaceLeavesTheOldFileAndNoTemporaryFile) {
  using orvane::testing::InjectedFault;
  orvane::testing::TempDir dir;
  const std::string path = dir.File("orvane.prom");
  for (const char* call : {"open", "write", "fsync", "close", "rename"}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(call) + " #" + std::to_string(n));
      ASSERT_LT(n, 10);
      orvane::testing::WriteFile(path, "old\n");
      InjectedFault::name = call;
      InjectedFault::fail_at = n;
      InjectedFault::calls = 0;
      InjectedFault::short_writes = true;
      std::string error;
      const bool written = WriteFileAtomically(path, "new metrics\n", &error,
                                               orvane::testing::FaultyProfileSyscalls());
      const bool hit = InjectedFault::calls >= n;
      InjectedFault::name = nullptr;
      InjectedFault::short_writes = false;
      std::set<std::string> names;
      for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.insert(entry.path().filename().string());
      }
      EXPECT_EQ(names, std::set<std::string>{"orvane.prom"});
      // After the rename only the folder's flush can fail: the new file is
      // in place, and said not to be safe yet. (The folder's own close is
      // no failure.)
      const bool renamed = written || error == path + ": Input/output error (flushing its folder)";
      EXPECT_EQ(orvane::testing::ReadFile(path), renamed ? "new metrics\n" : "old\n");
      if (!renamed) {
        EXPECT_EQ(error, path + ": Input/output error");
      }
      if (!hit) {
        EXPECT_TRUE(written) << error;
        break;
      }
    }
  }
}

}  // namespace
