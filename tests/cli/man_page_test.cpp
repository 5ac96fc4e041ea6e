// What man/orvane.1 and --help promise: every example of the man page runs
// on the example drives with the exit status it documents, and each
// subcommand's --help tells of its own options only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_orvane.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::Outcome;
using testing::ShellQuote;

// An example starts as lines of the page's EXAMPLES section, which ManPageExamples gathers into
// these two texts. The first test splits the command with Words, has CommandLine turn it into a
// shell line that stays inside the test's own folder, and compares the exit status with the one
// found in the description.
struct Example {
  std::string command;      // as the page shows it
  std::string description;  // its paragraph, roff requests dropped
};

// The .TP / .B paragraphs of the EXAMPLES section, with roff's \- as -.
std::vector<Example> ManPageExamples(const std::string& page) {
  std::ifstream in(page);
  std::vector<Example> examples;
  bool in_examples = false;
  bool expect_command = false;
  for (std::string line; std::getline(in, line);) {
    // Each pass searches the line afresh, and ends because the "-" put in never forms a new match:
    // "\-\-scan" becomes "--scan" in two passes.
    for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
    if (line.rfind(".SH", 0) == 0) {
      // Any other section heading ends the examples, so later text is not added to the last
      // description.
      in_examples = line == ".SH EXAMPLES";
      continue;
    }
    if (!in_examples) continue;
    if (line == ".TP") {
      expect_command = true;
    } else if (expect_command && line.rfind(".B ", 0) == 0) {
      examples.push_back({line.substr(3), {}});
      // Only the first .B line after a .TP is the command; later ones in the same paragraph belong
      // to its description.
      expect_command = false;
    } else if (!examples.empty()) {
      // A request's arguments are text too (".RB ( --scan").
      examples.back().description +=
          " " + (line.rfind('.', 0) == 0 && line.find(' ') != std::string::npos
                     ? line.substr(line.find(' ') + 1)
                     : line);
    }
  }
  return examples;
}

// Splits at white space alone and knows no shell quoting, so a quoted argument with a space in it
// would come out as two words.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

class ManPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orvane-man-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier process with the same id would otherwise bring old output into
    // this run.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cwd");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The shell line that runs `words` (orvane ...) in dir_/cwd with the
  // example drives; an absolute -o path is moved under dir_/root.
  std::string CommandLine(std::vector<std::string> words) {
    std::string line = "cd " + ShellQuote((dir_ / "cwd").string()) + " && " +
                       testing::OrvaneCommand(ORVANE_CLI, dir_ / "state");
    bool simulated = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
      std::string word = words[i];
      if (word == "--simulate") {
        word = "--simulate=" + std::string(ORVANE_EXAMPLE_DRIVES);
        simulated = true;
      }
      if ((words[i - 1] == "-o" || words[i - 1] == "--output") && word.rfind('/', 0) == 0) {
        // The leading slash must go, since joining an absolute path with / would discard
        // dir_/root. /var/lib/x becomes dir_/root/var/lib/x, while a relative path is left alone
        // and lands in dir_/cwd.
        const fs::path moved = dir_ / "root" / word.substr(1);
        fs::create_directories(moved.parent_path());
        word = moved.string();
      }
      words[i] = word;
    }
    // Done after the loop, so that the indexes there stay true. It needs words[0] to exist, which
    // the caller asserts first, and puts the option ahead of any subcommand.
    if (!simulated)
      words.insert(words.begin() + 1, "--simulate=" + std::string(ORVANE_EXAMPLE_DRIVES));
    // Starts at 1 because OrvaneCommand already stands for words[0]. Quoting each word keeps the
    // shell from expanding it.
    for (std::size_t i = 1; i < words.size(); ++i) line += " " + ShellQuote(words[i]);
    return line;
  }

  fs::path dir_;
};

TEST_F(ManPageTest, EveryExampleRunsWithItsDocumentedExitStatus) {
  const std::vector<Example> examples = ManPageExamples(ORVANE_MAN_PAGE);
  // Without this check a page whose section was renamed would pass with no example run.
  ASSERT_FALSE(examples.empty()) << ORVANE_MAN_PAGE << " has no EXAMPLES";
  const std::regex status_rule("exit\\s+status\\s+(\\d+)");
  for (const Example& example : examples) {
    SCOPED_TRACE(example.command);
    std::smatch match;
    // The match refers into example.description, which has to outlive it. The first status named
    // in the text is the one that counts.
    ASSERT_TRUE(std::regex_search(example.description, match, status_rule))
        << "the example documents no exit status: " << example.description;
    const int documented = std::stoi(match[1]);
    std::vector<std::string> words = Words(example.command);
    ASSERT_FALSE(words.empty());
    ASSERT_EQ(words[0], "orvane");
    Outcome run;
    if (std::find(words.begin(), words.end(), "serve") != words.end()) {
      // The exporter listens on loopback only here, and is stopped as the
      // page says.
      for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        // Port 0 lets the kernel choose a free port, so runs side by side do not collide.
        if (words[i] == "--listen") words[i + 1] = "127.0.0.1:0";
      }
      const fs::path log = dir_ / "serve.log";
      // The script polls the log for "serving" up to 200 times, 0.05 s apart, so about 10 s at
      // most, then sends SIGTERM in either case. The final wait makes the background job's exit
      // status that of the script.
      const std::string script = "(" + CommandLine(words) + ") 2>" + ShellQuote(log.string()) +
                                 " & pid=$!; i=0; while [ $i -lt 200 ] && ! grep -q serving " +
                                 ShellQuote(log.string()) +
                                 "; do sleep 0.05; i=$((i + 1)); done; kill -TERM $pid; wait $pid";
      run = testing::RunShell("sh -c " + ShellQuote(script), dir_ / "stderr");
      // The server's stderr went to the log, so it is read back here for the failure message
      // below.
      run.err = testing::ReadWholeFile(log);
    } else {
      run = testing::RunShell(CommandLine(words), dir_ / "stderr");
    }
    EXPECT_EQ(run.status, documented) << run.err;
  }
  // What the examples wrote, where they were told.
  EXPECT_TRUE(fs::exists(dir_ / "root/var/lib/prometheus/node-exporter/orvane.prom"));
  // Written through a relative path, hence in cwd. A missing file makes file_size throw, which
  // also fails the test.
  EXPECT_EQ(fs::file_size(dir_ / "cwd" / "identify.bin"), 512u);
}

TEST_F(ManPageTest, EachSubcommandsHelpShowsItsOwnOptionsOnly) {
  struct Case {
    const char* subcommand;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  };
  // The texts are matched as case-sensitive substrings of the whole help, so "DRIVE" in lacks
  // forbids the placeholder but not the word "drive".
  const Case cases[] = {
      {"serve", {"Usage: orvane serve", "--listen", "--interval", "SIGTERM"}, {"DRIVE", "--raw"}},
      {"page", {"Usage: orvane page", "--raw", "DRIVE is an index"}, {"--listen", "--interval"}},
      {"attributes", {"Usage: orvane attributes", "DRIVE is an index"}, {"--listen", "--raw"}},
      {"history", {"Usage: orvane history", "DAYS"}, {"--listen", "--raw", "DRIVE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subcommand);
    const Outcome run = testing::RunShell(
        testing::OrvaneCommand(ORVANE_CLI, dir_ / "state") + " " + c.subcommand + " --help",
        dir_ / "stderr");
    EXPECT_EQ(run.status, 0) << run.err;
    // The report's own footer (its drives, environment, exit bits) is not
    // the subcommand's.
    for (const char* report : {"Without one, orvane reports", "Environment:", "ORVANE_SIM_LOG"}) {
      EXPECT_EQ(run.out.find(report), std::string::npos) << report << "\n" << run.out;
    }
    for (const std::string& text : c.has)
      EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    for (const std::string& text : c.lacks)
      EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }
  // orvane --help keeps the report's.
  const Outcome report = testing::RunShell(
      testing::OrvaneCommand(ORVANE_CLI, dir_ / "state") + " --help", dir_ / "stderr");
  EXPECT_EQ(report.status, 0);
  // This also shows that "Environment:" is a heading the program does print, so its absence from
  // the subcommands' help means something.
  EXPECT_NE(report.out.find("Environment:"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("Exit status"), std::string::npos) << report.out;
}

}  // namespace
}  // namespace orvane
