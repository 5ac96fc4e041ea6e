// The private-profile file's commit: a replacement that may not have reached
// the disk (its temporary file's fsync or close failed) is a failed commit,
// the old file kept; and a file whose lines end in CR alone reads as lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/posix/profile.h"
#include "support/faulty_profile_syscalls.h"
#include "support/temp_dir.h"

namespace orvane::platform::posix {
namespace {

using testing::InjectedFault;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(ProfileCommit, FailedFlushOrCloseOfTheTemporaryFileFailsTheCommit) {
  // Every call of the one named fails: the other steps that use it (the
  // read's close, the folder's flush, the lock's close) go on without it, so
  // only the temporary file's can decide.
  for (const char* call : {"fsync", "close"}) {
    SCOPED_TRACE(call);
    TempDir dir;
    const std::string path = dir.File("Workload.ini");
    WriteFile(path, "[S]\r\nk=1\r\n");
    InjectedFault::name = call;
    InjectedFault::fail_at = InjectedFault::kEvery;
    InjectedFault::calls = 0;
    InjectedFault::short_writes = false;
    bool stored = false;
    bool committed = true;
    {
      auto profile = OpenFileProfile(path.c_str(), testing::FaultyProfileSyscalls());
      EXPECT_EQ(profile->ReadInt("S", "k", 0), 1);
      stored = profile->WriteText("S", "k", "2");
      committed = profile->Commit();
    }
    const int calls = InjectedFault::calls;
    InjectedFault::name = nullptr;
    EXPECT_TRUE(stored);
    EXPECT_GT(calls, 0);
    EXPECT_FALSE(committed);
    EXPECT_EQ(ReadFile(path), "[S]\r\nk=1\r\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  }
}

TEST(ProfileCommit, LinesEndedByCarriageReturnAlone) {
  TempDir dir;
  const std::string path = dir.File("Workload.ini");
  WriteFile(path, "[S]\rk=1\rother=5\r[T]\rk=3\r");
  {
    auto profile = OpenFileProfile(path.c_str());
    EXPECT_EQ(profile->ReadInt("S", "k", -1), 1);
    EXPECT_EQ(profile->ReadInt("S", "other", -1), 5);
    EXPECT_EQ(profile->ReadInt("T", "k", -1), 3);
    EXPECT_EQ(profile->ReadInt("S", "T", -1), -1);
    EXPECT_TRUE(profile->WriteText("S", "k", "2"));
    EXPECT_TRUE(profile->Commit());
  }
  // Written back, the keys are where they were, each on its own line.
  auto again = OpenFileProfile(path.c_str());
  EXPECT_EQ(again->ReadInt("S", "k", -1), 2);
  EXPECT_EQ(again->ReadInt("S", "other", -1), 5);
  EXPECT_EQ(again->ReadInt("T", "k", -1), 3);
  const std::string text = ReadFile(path);
  EXPECT_EQ(text.find("k=1"), std::string::npos) << text;
  EXPECT_EQ(text.find("[S]"), 0u) << text;
}

}  // namespace
}  // namespace orvane::platform::posix
