// The POSIX private-profile layer: the semantics table shared with the
// Windows build, the transaction (reads see writes, one atomic replacement,
// nothing written when nothing changed), and a failure at every step of the
// replacement leaving the old file whole.
#include "platform/posix/profile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform/profile_cases.h"
#include "platform/profile_document.h"
#include "platform/sim/sim_platform.h"
#include "support/faulty_profile_syscalls.h"
#include "support/temp_dir.h"

namespace orvane::platform::posix {
namespace {

namespace cases = profile_cases;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Reads one text value through a local buffer and checks on each call that the returned count
// equals the length of the terminated string, so the count leaves out the terminator. The size
// must stay between 1 and 512: more would let the read run past the buffer, and with 0 nothing is
// written, so the string would be built from uninitialised bytes.
std::string ReadText(Profile& profile, const char* section, const char* key,
                     std::uint32_t size = cases::kTextSize) {
  char buffer[512];
  const std::uint32_t n = profile.ReadText(section, key, cases::kDefaultText, buffer, size);
  EXPECT_EQ(n, std::string(buffer).size());
  return buffer;
}

// Each row gets its own file content and a fresh profile, so no row sees another's state. Text and
// integer are read from the same profile, which ties both conversions to one parse of the file.
TEST(ProfileSemantics, ReadTable) {
  TempDir dir;
  const std::string path = dir.File("Workload.ini");
  for (const auto& c : cases::kReadCases) {
    SCOPED_TRACE(std::string("[") + c.section + "] " + c.key);
    WriteFile(path, c.file);
    auto profile = OpenFileProfile(path.c_str());
    EXPECT_EQ(ReadText(*profile, c.section, c.key), c.text);
    EXPECT_EQ(profile->ReadInt(c.section, c.key, cases::kDefaultInt), c.number);
  }
}

TEST(ProfileSemantics, WriteTable) {
  TempDir dir;
  const std::string path = dir.File("Workload.ini");
  for (const auto& c : cases::kWriteCases) {
    SCOPED_TRACE(c.what);
    // A row whose before is null starts with no file at all, so what the previous row left has to
    // go first.
    std::filesystem::remove(path);
    if (c.before != nullptr) WriteFile(path, c.before);
    auto profile = OpenFileProfile(path.c_str());
    bool all_stored = true;
    for (const auto& w : c.writes) {
      // A null section marks the end of the row's list; the two read loops below stop the same
      // way.
      if (w.section == nullptr) break;
      // The expected result comes from the same predicate for section, key and value: one unsafe
      // part is enough for the write to be refused, and the row then goes on with its other
      // writes.
      const bool safe =
          IsSafeProfileText(w.section) && IsSafeProfileText(w.key) && IsSafeProfileText(w.value);
      EXPECT_EQ(profile->WriteText(w.section, w.key, w.value), safe) << w.key;
      all_stored = all_stored && safe;
    }
    // The same profile sees its writes, and so does the next one.
    for (const auto& r : c.reads) {
      if (r.section == nullptr) break;
      EXPECT_EQ(ReadText(*profile, r.section, r.key), r.text) << "[" << r.section << "] " << r.key;
    }
    // One refused write makes the whole commit report false, even if other writes of the row were
    // stored. The file is compared with the row's expected content in either case.
    EXPECT_EQ(profile->Commit(), all_stored);
    auto next = OpenFileProfile(path.c_str());
    for (const auto& r : c.reads) {
      if (r.section == nullptr) break;
      EXPECT_EQ(ReadText(*next, r.section, r.key), r.text) << "[" << r.section << "] " << r.key;
    }
    EXPECT_EQ(ReadFile(path), c.after);
  }
}

TEST(ProfileSemantics, MissingFileReadsDefaultsAndStaysMissing) {
  TempDir dir;
  const std::string path = dir.File("Workload.ini");
  auto profile = OpenFileProfile(path.c_str());
  EXPECT_EQ(profile->ReadInt("S", "k", 7), 7);
  EXPECT_EQ(ReadText(*profile, "S", "k"), cases::kDefaultText);
  // A commit with nothing to store is a success, and it must not create an empty file on the way.
  EXPECT_TRUE(profile->Commit());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ProfileSemantics, TextReadsAreBoundedByTheBuffer) {
  TempDir dir;
  const std::string path = dir.File("Workload.ini");
  WriteFile(path, "[S]\r\nk=abcdef\r\n");
  auto profile = OpenFileProfile(path.c_str());
  // The size counts the terminator: with 4, three characters of "abcdef" and the zero fit, and
  // with 1 only the zero does. The helper checks that the counts are then 3 and 0, the length
  // copied and not the length of the stored value.
  EXPECT_EQ(ReadText(*profile, "S", "k", 4), "abc");
  EXPECT_EQ(ReadText(*profile, "S", "k", 1), "");
  // With size 0 there is no room even for the terminator, so the byte must stay as it was. This
  // calls the profile directly because the helper would go on to read its unfilled buffer.
  char untouched = 'x';
  EXPECT_EQ(profile->ReadText("S", "k", "0", &untouched, 0), 0u);
  EXPECT_EQ(untouched, 'x');
}

// The sections as reads find them: file order, the first of each name
// (ignoring ASCII case), a header's last ']' ending its name, the lines
// before the first header only when they hold a key (they are the section of
// the empty name, which a later "[]" does not replace), and a section
// written since listed at the end.
TEST(ProfileSemantics, SectionNames) {
  TempDir dir;
  const std::string path = dir.File("Workload.ini");
  struct Case {
    const char* file;
    std::vector<std::string> names;
  };
  // In the fourth case "[ b ]" loses its blanks, "[B]" repeats b and is dropped, and "[]" is not
  // listed. The last case mixes line ends: LF closes "[x]", CR alone closes "[X]", and "[y]" ends
  // with the file; X repeats x, which leaves x and y.
  for (const Case& c :
       {Case{"", {}}, Case{"; comment\r\n[A]\r\nk=1\r\n", {"A"}}, Case{"k=1\r\n[A]\r\n", {"", "A"}},
        Case{"[AB]CD]\r\n[ b ]\r\n[a]\r\n[B]\r\n[]\r\n", {"AB]CD", "b", "a"}},
        Case{"[x]\n[X]\r[y]", {"x", "y"}}}) {
    SCOPED_TRACE(c.file);
    WriteFile(path, c.file);
    auto profile = OpenFileProfile(path.c_str());
    EXPECT_EQ(profile->SectionNames(), c.names);
    ASSERT_TRUE(profile->WriteText("New", "k", "v"));
    ASSERT_TRUE(profile->WriteText("new", "k2", "v"));  // the same section
    // Two writes add one name, in the spelling of the first, because "new" finds the section that
    // "New" has just created.
    auto names = c.names;
    names.emplace_back("New");
    EXPECT_EQ(profile->SectionNames(), names);
    EXPECT_EQ(ReadText(*profile, "NEW", "k2"), "v");
  }
}

TEST(ProfileTransaction, ReadsSeeWritesAndTheFileChangesOnlyAtCommit) {
  TempDir dir;
  const std::string path = dir.File("Workload.ini");
  WriteFile(path, "[S]\r\nk=1\r\n");
  auto profile = OpenFileProfile(path.c_str());
  EXPECT_EQ(profile->ReadInt("S", "k", 0), 1);
  EXPECT_TRUE(profile->WriteText("S", "k", "2"));
  EXPECT_TRUE(profile->WriteText("T", "new", "3"));
  EXPECT_EQ(profile->ReadInt("S", "k", 0), 2);
  // Lookups ignore case for pending writes as well as for what was read from the file.
  EXPECT_EQ(profile->ReadInt("t", "NEW", 0), 3);
  EXPECT_EQ(ReadFile(path), "[S]\r\nk=1\r\n");
  EXPECT_TRUE(profile->Commit());
  // The changed key keeps its place, and the new section goes after the existing ones.
  EXPECT_EQ(ReadFile(path), "[S]\r\nk=2\r\n[T]\r\nnew=3\r\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // After the commit the profile still answers, and writes no more.
  EXPECT_EQ(profile->ReadInt("S", "k", 0), 2);
  EXPECT_FALSE(profile->WriteText("S", "k", "9"));
  EXPECT_EQ(ReadFile(path), "[S]\r\nk=2\r\n[T]\r\nnew=3\r\n");
}

TEST(ProfileTransaction, DroppedWithoutCommitWritesNothing) {
  TempDir dir;
  const std::string path = dir.File("Workload.ini");
  WriteFile(path, "[S]\nk=1\n");
  {
    // The inner scope destroys the profile before the file is read, so a write made by its
    // destructor would show up here.
    auto profile = OpenFileProfile(path.c_str());
    EXPECT_TRUE(profile->WriteText("S", "k", "2"));
  }
  EXPECT_EQ(ReadFile(path), "[S]\nk=1\n");
}

TEST(ProfileTransaction, NothingChangedWritesNothing) {
  TempDir dir;
  const std::string path = dir.File("Workload.ini");
  WriteFile(path, "[S]\n k = 1 \n");
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  auto profile = OpenFileProfile(path.c_str());
  // This finds " k = 1 " despite the other case and the blanks, and the value is already 1.
  // Storing it counts as a success but leaves nothing to commit.
  EXPECT_TRUE(profile->WriteText("s", "K", "1"));
  EXPECT_TRUE(profile->Commit());
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // A replacement by rename would give the path a new inode, even with identical bytes. Equal
  // inodes therefore show that the file was not replaced, which comparing the content alone could
  // not.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(path), "[S]\n k = 1 \n");
}

TEST(ProfileTransaction, KeepsTheFileModeAndThePathOfTheOpen) {
  TempDir dir;
  TempDir elsewhere;
  const std::string path = dir.File("Workload.ini");
  WriteFile(path, "[S]\r\nk=1\r\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // The current directory belongs to the whole process, so it is saved here and put back before
  // the checks.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto profile = OpenFileProfile("./Workload.ini");
  // The relative path was resolved when the profile was opened.
  std::filesystem::current_path(elsewhere.path());
  EXPECT_EQ(profile->ReadInt("S", "k", 0), 1);
  EXPECT_TRUE(profile->WriteText("S", "k", "2"));
  EXPECT_TRUE(profile->Commit());
  std::filesystem::current_path(cwd);
  EXPECT_EQ(ReadFile(path), "[S]\r\nk=2\r\n");
  EXPECT_FALSE(std::filesystem::exists(elsewhere.File("Workload.ini")));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // A replacement is a new file with a mode of its own, so the old mode has to be carried over to
  // it. The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ProfileTransaction, AnUpdateThatCannotHaveTheLockOnlyReads) {
  TempDir dir;
  const std::string path = dir.File("Workload.ini");
  WriteFile(path, "[S]\r\nk=1\r\n");
  // Another process's update holds the lock.
  const int other = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(other, 0);
  // A flock lock belongs to the open file description, not to the process. This separate open
  // therefore conflicts with the profile's own just as one in another process would.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  auto profile =
      OpenFileProfile(path.c_str(), RealProfileSyscalls(), std::chrono::milliseconds(100));
  EXPECT_EQ(profile->ReadInt("S", "k", 0), 1);
  // The clock started before the open, so the wait is counted whether it happens there or in the
  // first read. The read still answers 1 once the 100 ms are over.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_FALSE(profile->WriteText("S", "k", "2"));
  EXPECT_FALSE(profile->Commit());
  ::close(other);
  EXPECT_EQ(ReadFile(path), "[S]\r\nk=1\r\n");
}

// Waiting here could not succeed: the outer profile can end only on this same thread, which would
// be the one blocked. The inner profile therefore has to give up quickly and act as a reader,
// seeing 1 because the outer's 2 is still uncommitted.
TEST(ProfileTransaction, ASecondProfileOnTheSameThreadDoesNotWaitForTheFirst) {
  TempDir dir;
  const std::string path = dir.File("Workload.ini");
  WriteFile(path, "[S]\r\nk=1\r\n");
  auto outer = OpenFileProfile(path.c_str());
  EXPECT_TRUE(outer->WriteText("S", "k", "2"));
  const auto start = std::chrono::steady_clock::now();
  auto inner = OpenFileProfile(path.c_str());
  EXPECT_EQ(inner->ReadInt("S", "k", 0), 1);  // the file as it stands
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(inner->WriteText("S", "k", "3"));
  EXPECT_FALSE(inner->Commit());
  inner.reset();
  EXPECT_TRUE(outer->Commit());
  EXPECT_EQ(ReadFile(path), "[S]\r\nk=2\r\n");
  // Once the first has ended, the next one has the lock at once.
  auto next = OpenFileProfile(path.c_str(), RealProfileSyscalls(), std::chrono::milliseconds(0));
  // The outer profile object is still alive here, so with no time allowed for waiting this write
  // succeeds only if Commit itself gave up the lock, not the destructor.
  EXPECT_TRUE(next->WriteText("S", "k", "4"));
  EXPECT_TRUE(next->Commit());
}

TEST(ProfileTransaction, AFileReachedThroughALinkIsReplacedWhereItLies) {
  TempDir dir;
  const std::string target = dir.File("history.ini");
  const std::string link = dir.File("Workload.ini");
  WriteFile(target, "[S]\r\nk=1\r\n");
  // The link's target is relative, so it counts from the link's own folder and not from the
  // current directory.
  std::filesystem::create_symlink("history.ini", link);
  auto profile = OpenFileProfile(link.c_str());
  EXPECT_TRUE(profile->WriteText("S", "k", "2"));
  EXPECT_TRUE(profile->Commit());
  // Renaming the new file onto the link's path would turn the link into a regular file and leave
  // history.ini with the old text. The replacement has to land on the resolved target.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(target), "[S]\r\nk=2\r\n");
}

TEST(ProfileTransaction, AFileThatCannotBeReadIsNeverReplaced) {
  TempDir dir;
  const std::string path = dir.File("Workload.ini");
  std::filesystem::create_directory(path);  // unreadable as a file, for root too
  auto profile = OpenFileProfile(path.c_str());
  EXPECT_EQ(profile->ReadInt("S", "k", 5), 5);
  // A failed read must not pass for an empty file, or the commit would put a file with just this
  // key in place of content nobody could read. The refused value must not show in later reads
  // either, so the next one gives the default again.
  EXPECT_FALSE(profile->WriteText("S", "k", "2"));
  EXPECT_EQ(profile->ReadInt("S", "k", 5), 5);
  EXPECT_FALSE(profile->Commit());
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

// Fails the n-th call of one system call of the replacement, for every n
// until a run hits no fault: every failure leaves the old file whole and no
// temporary file behind, and Commit says so.
using Injected = testing::InjectedFault;

// Writes come back short, too.
const ProfileSyscalls& FaultySyscalls() {
  // A short write is no error, so the layer has to go on with the remaining bytes; stopping early
  // would leave a cut-off file. The flag is static and stays set after this call.
  Injected::short_writes = true;
  return testing::FaultyProfileSyscalls();
}

// If a run makes three calls of one kind, n = 1, 2 and 3 each fail one of them; at n = 4 the
// counter stops at 3, no fault is hit, the commit must succeed and the loop moves to the next
// call.
TEST(ProfileTransaction, AFailureAtAnyStepLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string path = dir.File("Workload.ini");
  const std::string old_text = "[S]\r\nk=1\r\n";
  for (const char* call :
       {"open", "close", "read", "write", "fsync", "fchmod", "rename", "flock"}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(call) + " #" + std::to_string(n));
      // An earlier round may have committed, so each one starts from the old text again.
      WriteFile(path, old_text);
      Injected::name = call;
      Injected::fail_at = n;
      // The counter is cleared before the open, so calls made while opening are numbered too.
      Injected::calls = 0;
      auto profile = OpenFileProfile(path.c_str(), FaultySyscalls());
      const std::int32_t read = profile->ReadInt("S", "k", 0);
      const bool stored = profile->WriteText("S", "k", "2");
      const bool committed = profile->Commit();
      // The profile is destroyed while the fault is still armed, so calls made by its destructor
      // count towards n and can fail as well.
      profile.reset();
      const bool hit = Injected::calls >= n;
      Injected::name = nullptr;
      const std::string now = ReadFile(path);
      EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
      // A hit fault does not have to fail the commit, since some steps can fail without harm to
      // the new file. What must hold is that the answer matches the file: true with the whole new
      // text, false with the whole old one.
      if (committed) {
        EXPECT_TRUE(stored);
        EXPECT_EQ(now, "[S]\r\nk=2\r\n");
      } else {
        EXPECT_EQ(now, old_text);
      }
      // The call still answers from what it read, unless the read itself failed.
      if (std::string(call) != "read" && std::string(call) != "open") {
        EXPECT_EQ(read, 1);
      }
      if (!hit) {
        EXPECT_TRUE(committed);
        break;
      }
      // This bounds the loop: if the number of calls kept growing along with n, no round would be
      // free of a fault and the test would not end.
      ASSERT_LT(n, 20);
    }
  }
}

TEST(ProfileBackends, LinuxAndSimulatedKeepTheRealFileOfTheCurrentDirectory) {
  linux_backend::LinuxPlatform linux_platform;
  sim::SimPlatform sim_platform;
  // Both backends run the same steps through the base interface, so the simulated one is held to
  // writing a real file too.
  Platform* platforms[] = {&linux_platform, &sim_platform};
  const auto cwd = std::filesystem::current_path();
  for (Platform* platform : platforms) {
    TempDir dir;
    std::filesystem::current_path(dir.path());
    auto profile = platform->OpenProfile("./Workload.ini");
    EXPECT_TRUE(profile->WriteText("SERIAL", "ChangeDay", "1"));
    EXPECT_TRUE(profile->Commit());
    // The directory is restored before the pass ends, so the temporary folder is no longer the
    // current one when its object is destroyed.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(ReadFile(dir.File("Workload.ini")), "[SERIAL]\r\nChangeDay=1\r\n");
  }
}

}  // namespace
}  // namespace orvane::platform::posix
