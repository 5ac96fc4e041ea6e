// The state folder under attack by another local user: links planted in a
// shared folder, files that are no regular files, folders others can write,
// a lock held without end; and the modes of what the profile layer creates.
// The attacker is played by the user nobody (a child process that drops
// root with setgid/setuid): the tests that need it run as root and are
// skipped otherwise.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/profile.h"
#include "support/faulty_profile_syscalls.h"
#include "support/other_user.h"
#include "support/temp_dir.h"

namespace orvane::platform::posix {
namespace {

namespace fs = std::filesystem;
using testing::AsNobody;
using testing::kNobody;
using testing::kNogroup;
using testing::LockHeldByNobody;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

int Lines(const std::string& text) {
  int n = 0;
  for (const char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

struct Outcome {
  int read = 0;
  bool written = false;
  bool committed = false;
};

// One unit of work: reads [S] k (0 when missing), writes it as 2, commits.
Outcome Update(const std::string& path,
               std::chrono::milliseconds lock_timeout = kProfileLockTimeout) {
  auto profile = OpenFileProfile(path.c_str(), RealProfileSyscalls(), lock_timeout);
  Outcome outcome;
  outcome.read = profile->ReadInt("S", "k", 0);
  outcome.written = profile->WriteText("S", "k", "2");
  outcome.committed = profile->Commit();
  return outcome;
}

// The attack: in a sticky folder open to all, another user plants the state
// file as a link to a file only root may read or write; root then updates
// the state file there. The kernel would refuse root the link
// (fs.protected_symlinks); so does the profile: the root-only file is
// neither read nor rewritten, and nothing appears beside it.
TEST(StateFolder, ALinkPlantedInASharedFolderIsNotFollowed) {
  ORVANE_REQUIRE_ROOT();
  TempDir private_dir;
  const std::string secret = private_dir.File("root-only.ini");
  const std::string secret_text = "[S]\r\nk=7\r\n";
  WriteFile(secret, secret_text);
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  TempDir shared;
  ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  const std::string planted = shared.File("Workload.ini");
  ASSERT_EQ(AsNobody([&] { return ::symlink(secret.c_str(), planted.c_str()) == 0 ? 0 : 1; }), 0);

  ::testing::internal::CaptureStderr();
  for (int call = 0; call < 3; ++call) {
    const Outcome outcome = Update(planted);
    EXPECT_EQ(outcome.read, 0);  // the root-only file is not read
    EXPECT_FALSE(outcome.written);
    EXPECT_FALSE(outcome.committed);
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadFile(secret), secret_text);
  EXPECT_EQ(ModeOf(secret), 0600u);
  EXPECT_EQ(Entries(private_dir.path()), std::set<std::string>{"root-only.ini"});
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_NE(said.find(planted + ": a symbolic link of user 65534"), std::string::npos) << said;
  EXPECT_EQ(Lines(said), 1) << said;  // said once, not at every call
}

// Links, at every link of the chain: a link is followed when it is root's or
// the caller's, in folders that are root's or the caller's. A followed
// link's file is replaced where it lies.
TEST(StateFolder, LinksAreFollowedOnlyWhenTheCallersOrTheFolderOwners) {
  ORVANE_REQUIRE_ROOT();
  const struct {
    const char* what;
    uid_t link_owner;
    mode_t folder_mode;
    uid_t folder_owner;
    bool through_second_link;  // the link points at nobody's link in a shared folder
    bool followed;
  } cases[] = {
      {"the caller's link in a shared folder", 0, 01777, 0, false, true},
      {"another user's link in a shared folder", kNobody, 01777, 0, false, false},
      {"another user's link in the caller's own folder", kNobody, 0700, 0, false, false},
      // The kernel would follow it (fs.protected_symlinks); but the folder's
      // owner may point it anywhere.
      {"the link of the folder's owner, another user", kNobody, 0755, kNobody, false, false},
      {"the caller's link to another user's link in a shared folder", 0, 0700, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir target_dir;
    const std::string target = target_dir.File("history.ini");
    WriteFile(target, "[S]\r\nk=1\r\n");
    TempDir folder;
    TempDir middle;
    std::string points_to = target;
    if (c.through_second_link) {
      ASSERT_EQ(::chmod(middle.path().c_str(), 01777), 0);
      points_to = middle.File("hop");
      ASSERT_EQ(::symlink(target.c_str(), points_to.c_str()), 0);
      ASSERT_EQ(::lchown(points_to.c_str(), kNobody, kNogroup), 0);
    }
    const std::string link = folder.File("Workload.ini");
    ASSERT_EQ(::symlink(points_to.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner == 0 ? 0 : kNogroup), 0);
    ASSERT_EQ(::chown(folder.path().c_str(), c.folder_owner, 0), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), c.folder_mode), 0);

    ::testing::internal::CaptureStderr();
    const Outcome outcome = Update(link);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.read, c.followed ? 1 : 0);
    EXPECT_EQ(outcome.committed, c.followed);
    EXPECT_EQ(ReadFile(target), c.followed ? "[S]\r\nk=2\r\n" : "[S]\r\nk=1\r\n");
    EXPECT_EQ(Entries(target_dir.path()), std::set<std::string>{"history.ini"});
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(said.empty(), c.followed) << said;
    ::chown(folder.path().c_str(), 0, 0);
  }
}

// A FIFO, a device or a file without a size as the state file, a FIFO, a
// folder or a link as its lock: no call hangs or reads without end, nothing
// is written, and each is said once.
TEST(StateFolder, WhatIsNoRegularFileIsRefusedWithAMessage) {
  const struct {
    const char* what;
    std::function<void(const TempDir&)> plant;
    int read;        // [S] k as the call reads it
    bool lock_made;  // the lock beside the file as named, made as always
  } cases[] = {
      {"a FIFO as the state file",
       [](const TempDir& d) { ASSERT_EQ(::mkfifo(d.File("Workload.ini").c_str(), 0600), 0); }, 0,
       true},
      {"a link to a device as the state file",
       [](const TempDir& d) {
         ASSERT_EQ(::symlink("/dev/zero", d.File("Workload.ini").c_str()), 0);
       },
       0, true},
      {"a file whose size says 0 but that reads on (procfs)",
       [](const TempDir& d) {
         ASSERT_EQ(::symlink("/proc/self/status", d.File("Workload.ini").c_str()), 0);
       },
       0, true},
      {"a FIFO as the lock",
       [](const TempDir& d) {
         WriteFile(d.File("Workload.ini"), "[S]\r\nk=1\r\n");
         ASSERT_EQ(::mkfifo(d.File("Workload.ini.lock").c_str(), 0600), 0);
       },
       1, false},
      {"a folder as the lock",
       [](const TempDir& d) {
         WriteFile(d.File("Workload.ini"), "[S]\r\nk=1\r\n");
         fs::create_directory(d.File("Workload.ini.lock"));
       },
       1, false},
      {"a link as the lock",
       [](const TempDir& d) {
         WriteFile(d.File("Workload.ini"), "[S]\r\nk=1\r\n");
         ASSERT_EQ(::symlink(d.File("elsewhere").c_str(), d.File("Workload.ini.lock").c_str()), 0);
       },
       1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.plant(dir);
    std::set<std::string> expected = Entries(dir.path());
    if (c.lock_made) expected.insert("Workload.ini.lock");
    const std::string path = dir.File("Workload.ini");
    ::testing::internal::CaptureStderr();
    for (int call = 0; call < 2; ++call) {
      const Outcome outcome = Update(path);
      EXPECT_EQ(outcome.read, c.read);
      EXPECT_FALSE(outcome.written);
      EXPECT_FALSE(outcome.committed);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(said), 1) << said;
    EXPECT_EQ(said.rfind("orvane: " + dir.path().string() + "/Workload.ini", 0), 0u) << said;
    EXPECT_EQ(Entries(dir.path()), expected);
  }
}

// A folder others can write is written only when it is sticky (they cannot
// remove or rename our files) and the files in it are ours; nothing of
// another user there is removed.
TEST(StateFolder, ASharedFolderIsWrittenOnlyWhenStickyAndTheFilesAreOurs) {
  ORVANE_REQUIRE_ROOT();
  const std::string text = "[S]\r\nk=1\r\n";
  const struct {
    const char* what;
    mode_t folder_mode;
    gid_t folder_group;
    const char* nobodys;  // a file of nobody there, or null
    bool written;
  } cases[] = {
      {"open to all, not sticky", 0777, 0, nullptr, false},
      {"writable by another group", 0770, kNogroup, nullptr, false},
      {"writable by the caller's group", 0770, 0, nullptr, true},
      {"sticky, the files ours", 01777, 0, nullptr, true},
      {"sticky, the state file another user's", 01777, 0, "Workload.ini", false},
      {"sticky, the lock another user's", 01777, 0, "Workload.ini.lock", false},
      {"sticky, a stale temporary file another user's", 01777, 0, "Workload.ini.tmp", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("Workload.ini");
    WriteFile(path, text);
    std::string theirs;
    if (c.nobodys != nullptr) {
      theirs = dir.File(c.nobodys);
      if (theirs != path) WriteFile(theirs, "nobody's\n");
      ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNogroup), 0);
    }
    ASSERT_EQ(::chown(dir.path().c_str(), 0, c.folder_group), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.folder_mode), 0);
    ::testing::internal::CaptureStderr();
    const Outcome outcome = Update(path);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.read, 1);
    EXPECT_EQ(outcome.committed, c.written);
    EXPECT_EQ(ReadFile(path), c.written ? "[S]\r\nk=2\r\n" : text);
    EXPECT_EQ(said.empty(), c.written) << said;
    if (!theirs.empty() && theirs != path) {
      EXPECT_EQ(ReadFile(theirs), "nobody's\n");
    }
  }
  // Our own stale temporary file in a sticky folder is ours to remove.
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  WriteFile(dir.File("Workload.ini.tmp"), "stale");
  EXPECT_TRUE(Update(dir.File("Workload.ini")).committed);
  EXPECT_EQ(ReadFile(dir.File("Workload.ini")), "[S]\r\nk=2\r\n");
  EXPECT_FALSE(fs::exists(dir.File("Workload.ini.tmp")));
}

// What the layer creates is the caller's alone, whatever the umask; a file
// that exists keeps its mode.
TEST(StateFolder, NewFilesAreTheCallersAlone) {
  TempDir dir;
  const mode_t umask_before = ::umask(0);
  const std::string path = dir.File("Workload.ini");
  EXPECT_TRUE(Update(path).committed);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(path + ".lock"), 0600u);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  auto profile = OpenFileProfile(path.c_str());
  EXPECT_TRUE(profile->WriteText("S", "k", "3"));
  EXPECT_TRUE(profile->Commit());
  ::umask(umask_before);
  EXPECT_EQ(ReadFile(path), "[S]\r\nk=3\r\n");
  EXPECT_EQ(ModeOf(path), 0644u);
}

// Another user holds the lock without end (a lock file left readable to all
// by an older version): the first call waits the lock time-out and says so,
// the calls after it barely wait and say nothing more, all still answer from
// the file; once the lock is free the next call writes again.
TEST(StateFolder, ALockHeldByAnotherUserCostsOneWaitAndOneMessage) {
  ORVANE_REQUIRE_ROOT();
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string path = dir.File("Workload.ini");
  WriteFile(path, "[S]\r\nk=1\r\n");
  WriteFile(path + ".lock", "");
  ASSERT_EQ(::chmod((path + ".lock").c_str(), 0644), 0);
  LockHeldByNobody holder(path + ".lock");
  ASSERT_TRUE(holder.held());

  constexpr std::chrono::milliseconds kTimeout{1500};
  ::testing::internal::CaptureStderr();
  std::vector<std::chrono::steady_clock::duration> waits;
  for (int call = 0; call < 5; ++call) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = Update(path, kTimeout);
    waits.push_back(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(outcome.read, 1);
    EXPECT_FALSE(outcome.written);
    EXPECT_FALSE(outcome.committed);
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(waits[0], kTimeout);
  for (std::size_t call = 1; call < waits.size(); ++call) {
    EXPECT_LT(waits[call], kTimeout) << "call " << call << " waited the whole time-out again";
  }
  EXPECT_EQ(Lines(said), 1) << said;
  EXPECT_NE(said.find(path + ".lock: held by another process"), std::string::npos) << said;
  holder.Release();
  EXPECT_TRUE(Update(path, kTimeout).committed);
  EXPECT_EQ(ReadFile(path), "[S]\r\nk=2\r\n");
}

// The attack of a folder another user owns, at any depth: the state folder
// nobody's (who plants Workload.ini as a link to a root-only file), or a
// folder above it, or a folder a link leads through. Nothing there is read
// or written, and the reason names the folder.
TEST(StateFolder, AFolderOfAnotherUserAtAnyDepthIsRefused) {
  ORVANE_REQUIRE_ROOT();
  const struct {
    const char* what;
    // Makes the state file's path in `top` (root's, 0755); returns it.
    std::function<std::string(const TempDir& top, const std::string& secret)> plant;
    const char* refused;  // the folder or link the reason names, under top
  } cases[] = {
      {"nobody's state folder, the state file a link to a root-only file",
       [](const TempDir& top, const std::string& secret) {
         const fs::path state = top.path() / "state";
         fs::create_directory(state);
         EXPECT_EQ(::chown(state.c_str(), kNobody, kNogroup), 0);
         const std::string planted = (state / "Workload.ini").string();
         EXPECT_EQ(AsNobody([&] { return ::symlink(secret.c_str(), planted.c_str()); }), 0);
         return planted;
       },
       "state"},
      {"root's state folder in nobody's folder",
       [](const TempDir& top, const std::string&) {
         const fs::path state = top.path() / "home" / "state";
         fs::create_directories(state);
         EXPECT_EQ(::chown(state.parent_path().c_str(), kNobody, kNogroup), 0);
         return (state / "Workload.ini").string();
       },
       "home"},
      {"root's link to a state folder in nobody's folder",
       [](const TempDir& top, const std::string&) {
         const fs::path state = top.path() / "home" / "state";
         fs::create_directories(state);
         EXPECT_EQ(::chown(state.parent_path().c_str(), kNobody, kNogroup), 0);
         EXPECT_EQ(::symlink(state.c_str(), (top.path() / "link").c_str()), 0);
         return (top.path() / "link" / "Workload.ini").string();
       },
       "home"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir private_dir;
    const std::string secret = private_dir.File("root-only.ini");
    const std::string secret_text = "[S]\r\nk=7\r\n";
    WriteFile(secret, secret_text);
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    TempDir top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    const std::string path = c.plant(top, secret);

    ::testing::internal::CaptureStderr();
    auto profile = OpenFileProfile(path.c_str());
    EXPECT_EQ(profile->ReadInt("S", "k", 0), 0);  // nothing read
    EXPECT_FALSE(profile->WriteText("S", "k", "2"));
    EXPECT_FALSE(profile->Commit());
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string refused = (top.path() / c.refused).string();
    EXPECT_EQ(profile->ReadFailure().rfind(refused + ": a folder of user 65534", 0), 0u)
        << profile->ReadFailure();
    EXPECT_EQ(said, "orvane: " + profile->ReadFailure() + "\n");
    EXPECT_EQ(ReadFile(secret), secret_text);
    EXPECT_EQ(Entries(private_dir.path()), std::set<std::string>{"root-only.ini"});
    EXPECT_FALSE(fs::exists(fs::path(path).parent_path() / "Workload.ini.lock"));
  }
}

// A swap during an update: once the profile has looked at its folder, the
// folder is renamed away and a link to a root-only folder put in its place.
// The update still goes to the folder that was checked; the root-only
// folder is left as it was.
TEST(StateFolder, AFolderSwappedForALinkDuringAnUpdateChangesNothingThere) {
  TempDir top;
  const fs::path state = top.path() / "state";
  const fs::path moved = top.path() / "moved";
  const fs::path elsewhere = top.path() / "elsewhere";
  fs::create_directory(state);
  fs::create_directory(elsewhere);
  WriteFile((state / "Workload.ini").string(), "[S]\r\nk=1\r\n");
  WriteFile((elsewhere / "Workload.ini").string(), "[S]\r\nk=7\r\n");
  auto profile = OpenFileProfile((state / "Workload.ini").c_str());
  EXPECT_EQ(profile->ReadInt("S", "k", 0), 1);
  fs::rename(state, moved);
  fs::create_directory_symlink(elsewhere, state);
  EXPECT_TRUE(profile->WriteText("S", "k", "2"));
  EXPECT_TRUE(profile->Commit());
  EXPECT_EQ(ReadFile((elsewhere / "Workload.ini").string()), "[S]\r\nk=7\r\n");
  EXPECT_EQ(Entries(elsewhere), std::set<std::string>{"Workload.ini"});
  EXPECT_EQ(ReadFile((moved / "Workload.ini").string()), "[S]\r\nk=2\r\n");
}

// What could not be read or written is said by the profile itself, as the
// line it wrote on standard error: a folder or a FIFO as the state file, a
// folder the caller may not read (as nobody), a write that fails.
// A walk handed on by a check made just before (orvane's state directory
// check) is the next profile's: it opens no folder on the way again. It is
// taken once, by a profile of its path and system calls only, and not once
// dropped.
TEST(StateFolder, AHandedWalkSparesTheProfileItsWalkOnce) {
  using Counted = testing::InjectedFault;
  const ProfileSyscalls& counted = testing::FaultyProfileSyscalls();
  TempDir dir;
  const std::string path = dir.File("Workload.ini");
  const std::string other = dir.File("Other.ini");
  int folders = 1;  // the root
  for (fs::path p = fs::path(path).parent_path(); p.has_relative_path(); p = p.parent_path()) {
    ++folders;
  }
  // The opens of one update of the file: the lock, the file, the temporary
  // file, and the walk's one per folder.
  int value = 0;
  const auto opens_of_update = [&] {
    Counted::name = "open";
    Counted::fail_at = 0;  // counted, none failed
    Counted::calls = 0;
    auto profile = OpenFileProfile(path.c_str(), counted);
    EXPECT_TRUE(profile->WriteText("S", "k", std::to_string(++value).c_str()));
    EXPECT_TRUE(profile->Commit());
    Counted::name = nullptr;
    return Counted::calls;
  };
  const auto hand = [](const std::string& file, const ProfileSyscalls& sys) {
    TrustedPlace place;
    std::string why;
    ASSERT_TRUE(WalkTrusted(sys, file, false, &place, &why)) << why;
    HandOnWalk(file, sys, std::move(place));
  };
  const struct {
    const char* what;
    std::function<void()> before;
    int opens;
  } cases[] = {
      {"nothing handed", [] {}, 3 + folders},
      {"its walk handed", [&] { hand(path, counted); }, 3},
      {"the walk taken already", [] {}, 3 + folders},
      {"its walk handed, then dropped",
       [&] {
         hand(path, counted);
         DropHandedWalk(path);
       },
       3 + folders},
      {"the walk of another file", [&] { hand(other, counted); }, 3 + folders},
      {"its walk made with other system calls", [&] { hand(path, RealProfileSyscalls()); },
       3 + folders},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    EXPECT_EQ(opens_of_update(), c.opens);
    DropHandedWalk(path);
    DropHandedWalk(other);
  }
  EXPECT_EQ(ReadFile(path), "[S]\r\nk=" + std::to_string(value) + "\r\n");
}

TEST(StateFolder, ReadAndWriteFailuresSayWhy) {
  const struct {
    const char* what;
    std::function<void(const std::string& path)> plant;
    const char* read_failure;  // after the path; empty: none
  } cases[] = {
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, ": not a regular file"},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       ": not a regular file"},
      // Memory for the file is bounded: one byte over the limit, and it is
      // left as it is.
      {"a file over the limit",
       [](const std::string& p) {
         WriteFile(p, "[S]\r\nk=1\r\n");
         fs::resize_file(p, kProfileMaxBytes + 1);
       },
       ": larger than 16 MiB (16777217 bytes): it is neither read nor replaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.File("Workload.ini");
    c.plant(path);
    ::testing::internal::CaptureStderr();
    auto profile = OpenFileProfile(path.c_str());
    EXPECT_EQ(profile->ReadInt("S", "k", 0), 0);
    EXPECT_EQ(profile->ReadFailure(), path + c.read_failure);
    EXPECT_FALSE(profile->WriteText("S", "k", "2"));
    EXPECT_FALSE(profile->Commit());
    EXPECT_EQ(profile->WriteFailure(), profile->ReadFailure());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "orvane: " + path + c.read_failure + "\n");
    if (fs::is_regular_file(path)) {
      EXPECT_EQ(fs::file_size(path), kProfileMaxBytes + 1);
    }
  }
  {
    SCOPED_TRACE("a write that fails");
    TempDir dir;
    const std::string path = dir.File("Workload.ini");
    WriteFile(path, "[S]\r\nk=1\r\n");
    testing::InjectedFault::name = "write";
    testing::InjectedFault::fail_at = testing::InjectedFault::kEvery;
    testing::InjectedFault::calls = 0;
    testing::InjectedFault::short_writes = false;
    ::testing::internal::CaptureStderr();
    auto profile = OpenFileProfile(path.c_str(), testing::FaultyProfileSyscalls());
    EXPECT_EQ(profile->ReadInt("S", "k", 0), 1);
    EXPECT_TRUE(profile->WriteText("S", "k", "2"));
    EXPECT_FALSE(profile->Commit());
    testing::InjectedFault::name = nullptr;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(profile->ReadFailure(), "");
    EXPECT_EQ(profile->WriteFailure().rfind(path + ": input/output error (writing ", 0), 0u)
        << profile->WriteFailure();
    EXPECT_EQ(said, "orvane: " + profile->WriteFailure() + "\n");
    EXPECT_EQ(ReadFile(path), "[S]\r\nk=1\r\n");
  }
  if (::geteuid() == 0) {
    SCOPED_TRACE("a folder nobody may not look into, as nobody");
    TempDir top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    const fs::path state = top.path() / "state";
    fs::create_directory(state);
    WriteFile((state / "Workload.ini").string(), "[S]\r\nk=1\r\n");
    ASSERT_EQ(::chown(state.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(::chmod(state.c_str(), 0), 0);
    const std::string path = (state / "Workload.ini").string();
    const int status = AsNobody([&] {
      auto profile = OpenFileProfile(path.c_str());
      const bool read_none = profile->ReadInt("S", "k", 0) == 0;
      const bool said = profile->ReadFailure() == path + ": permission denied";
      return read_none && said && !profile->Commit() ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
  }
  if (::geteuid() == 0) {
    SCOPED_TRACE("a file nobody may read but not write, as nobody");
    TempDir top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    const fs::path state = top.path() / "state";
    fs::create_directory(state);
    const std::string path = (state / "Workload.ini").string();
    WriteFile(path, "[S]\r\nk=1\r\n");
    ASSERT_EQ(::chown(state.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    ::testing::internal::CaptureStderr();
    const int status = AsNobody([&] {
      auto profile = OpenFileProfile(path.c_str());
      if (profile->ReadInt("S", "k", 0) != 1) return 1;  // read all the same
      if (profile->WriteText("S", "k", "2") || profile->Commit()) return 2;
      return profile->WriteFailure() == path + ": permission denied" ? 0 : 3;
    });
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(path), "[S]\r\nk=1\r\n");
  }
}

}  // namespace
}  // namespace orvane::platform::posix
