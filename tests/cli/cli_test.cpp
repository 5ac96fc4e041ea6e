// Runs the orvane executable as a user does, on the example drives and on
// virtual drives with faults, and checks what it prints and its exit
// status.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/orvane.h"
#include "vdrive/page_builder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Exit status of orvane, a bitmask (man/orvane.1); 32, the library, no longer
// occurs: orvane carries it.
constexpr int kGood = 0, kUsage = 1, kDriveFailed = 2, kWarning = 4, kBad = 8, kNoDrive = 16,
              kOutput = 64;
// The example drives: one worn (warning), one in protect mode 7 (bad).
constexpr int kExamples = kWarning | kBad;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orvane-cli-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "drives");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `orvane ARGS` with the environment settings `env` ("NAME=value"),
  // and without any ORVANE_ variable of the caller's.
  Outcome Orvane(const std::string& args, const std::vector<std::string>& env = {}) {
    // The history file goes into the test's own folder unless a test says.
    std::string command =
        "env -u ORVANE_LIBRARY_DIR -u ORVANE_SIM_DRIVES -u ORVANE_SIM_LOG -u ORVANE_SIM_CLOCK " +
        Quote("XDG_STATE_HOME=" + (dir_ / "state").string());
    for (const auto& e : env) command += " " + Quote(e);
    const fs::path err = dir_ / "stderr";
    command += " " + Quote(ORVANE_CLI) + " " + args + " 2>" + Quote(err.string());
    Outcome run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadFile(err);
    return run;
  }

  // Builds a virtual drive in dir_/drives from a description.
  void MakeDrive(const std::string& description) {
    const fs::path file = dir_ / "drive.txt";
    WriteFile(file, description);
    const std::string command = Quote(ORVANE_MKDRIVE) + " " + Quote((dir_ / "drives").string()) +
                                " " + Quote(file.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << description;
  }

  // The example drive described in examples/drives/NAME.txt, built afresh.
  void MakeExample(const std::string& name) {
    MakeDrive(ReadFile(fs::path(ORVANE_EXAMPLE_DESCRIPTIONS) / (name + ".txt")));
  }

  std::string Drives() const { return Quote((dir_ / "drives").string()); }

  // Commands per drive in an ORVANE_SIM_LOG file.
  static std::map<int, int> CommandsPerDrive(const fs::path& log) {
    std::map<int, int> counts;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) ++counts[std::stoi(line)];
    return counts;
  }

  fs::path dir_;
};

json ParseJson(const std::string& text) {
  json doc = json::parse(text, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << text;
  return doc;
}

const json& Drive(const json& doc, int device) {
  static const json none;
  for (const json& d : doc["drives"]) {
    if (d["device"] == device) return d;
  }
  ADD_FAILURE() << "no drive " << device << " in " << doc.dump();
  return none;
}

TEST_F(CliTest, TextReportOfTheExampleDrives) {
  const Outcome run = Orvane("--simulate");
  EXPECT_EQ(run.status, kExamples) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string& out = run.out;
  EXPECT_NE(out.find("4 supported drives (virtual drives from " ORVANE_EXAMPLE_DRIVES ")"),
            std::string::npos)
      << out;
  for (const char* line : {
           "Drive 0 (supported)\n"
           "  Path:                      " ORVANE_EXAMPLE_DRIVES "/0\n"
           "  Model:                     Orvane Demo SSD 256GB\n"
           "  Serial number:             OVD00000001\n"
           "  Firmware revision:         SFA10R42\n"
           "  Capacity:                  256,060,514,304 bytes (256.1 GB)\n"
           "  SMART version:             2.1\n"
           "  Average erase count:       412\n"
           "  P/E cycle rating:          3000\n"
           "  Temperature (Celsius):     38\n"
           "  Power-on hours:            8760\n"
           "  Later bad blocks:          3\n"
           "  Unexpected power losses:   17\n"
           "  Protect mode:              0\n"
           "  Health:                    good (0)\n",
           "  Volumes:                   C, E\n"
           "  Used space:                135,168,000,000 bytes (135.2 GB)\n"
           "  Used space (%):            53\n"
           "  Self-encrypting (Opal 2):  yes\n",
           "  Volumes:                   D\n"
           "  Used space:                368,640,000,000 bytes (368.6 GB)\n"
           "  Used space (%):            72\n"
           "  Self-encrypting (Opal 2):  no\n",
           "  Health:                    warning (1)\n",
           "  Health:                    bad (2)\n",
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << "missing:\n" << line << "in:\n" << out;
  }
  EXPECT_EQ(out.find("Drive 2"), std::string::npos) << "drive 2 is not supported";
}

TEST_F(CliTest, AllListsUnsupportedDrivesMarkedSo) {
  const Outcome run = Orvane("--simulate --all");
  EXPECT_NE(run.out.find("5 drives"), std::string::npos) << run.out;
  EXPECT_NE(
      run.out.find("Drive 2 (not supported)\n  Path:                      " ORVANE_EXAMPLE_DRIVES
                   "/2\n  Model:                     Generic SATA SSD 128GB"),
      std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Drive 0 (supported)"), std::string::npos);
}

TEST_F(CliTest, JsonReportFieldByField) {
  const Outcome run = Orvane("--simulate --all --json");
  EXPECT_EQ(run.status, kExamples) << run.err;
  const json doc = ParseJson(run.out);
  EXPECT_EQ(doc["simulated"], true);
  EXPECT_EQ(doc["drives_directory"], ORVANE_EXAMPLE_DRIVES);
  EXPECT_NE(doc["library"].get<std::string>().find("libOrvaneSim.so"), std::string::npos);
  ASSERT_EQ(doc["drives"].size(), 5u);

  const json expected0 = {
      {"device", 0},
      {"path", ORVANE_EXAMPLE_DRIVES "/0"},
      {"supported", true},
      {"model", "Orvane Demo SSD 256GB"},
      {"serial", "OVD00000001"},
      {"firmware", "SFA10R42"},
      {"capacity_bytes", 256060514304ull},
      {"capacity_text", "238.47 GB"},
      {"smart_version", "2.1"},
      {"average_erase_count", 412},
      {"pe_cycle_rating", 3000},
      {"temperature_celsius", 38},
      {"power_on_hours", 8760},
      {"later_bad_blocks", 3},
      {"unexpected_power_losses", 17},
      {"protect_mode", 0},
      {"health_status", 0},
      {"health_status_name", "good"},
      {"ata_device", true},
      // Virtual drives' letters have no mount point.
      {"volumes", json::array({{{"letter", "C"}, {"mountpoint", nullptr}},
                               {{"letter", "E"}, {"mountpoint", nullptr}}})},
      {"used_bytes", 135168000000ull},
      {"used_percent", 53},
      {"self_encrypting_opal2", true},
  };
  const json& d0 = Drive(doc, 0);
  for (const auto& [key, value] : expected0.items()) {
    EXPECT_EQ(d0[key], value) << key;
  }
  // Fields of later exports appear only when the library has them.
  for (const auto& [key, value] : d0.items()) {
    if (expected0.contains(key)) continue;
    static const std::set<std::string> later = {"vantrel_supported",
                                                "attributes",
                                                "lifetime_percent",
                                                "lifetime_days",
                                                "lifetime_by_workload_percent",
                                                "lifetime_by_workload_days",
                                                "workload_today",
                                                "workload_this_week",
                                                "power_losses_this_hour",
                                                "power_losses_today",
                                                "power_losses_this_week"};
    // Drive 0 has no workload log: its figures from the log are null.
    const bool log_figure = key.find("_gib_last_") != std::string::npos ||
                            key.rfind("workload_quads_", 0) == 0 ||
                            key.rfind("workload_octets_", 0) == 0;
    EXPECT_TRUE(later.count(key) == 1 || (log_figure && value.is_null()))
        << "unexpected field " << key << ": " << value;
  }

  struct Case {
    int device;
    bool supported;
    std::string serial;
    std::uint64_t capacity;
    int erase_count;
    int health;
    std::string health_name;
  };
  for (const Case& c : {
           Case{1, true, "OVD00000002", 512110190592ull, 2790, 1, "warning"},
           Case{2, false, "GEN0042", 128035676160ull, 80, 0, "good"},
           Case{3, true, "OVD00000003", 1024209543168ull, 1210, 2, "bad"},
           Case{4, true, "OVD00000004", 512110190592ull, 35, 0, "good"},
       }) {
    const json& d = Drive(doc, c.device);
    EXPECT_EQ(d["supported"], c.supported) << c.device;
    EXPECT_EQ(d["serial"], c.serial) << c.device;
    EXPECT_EQ(d["capacity_bytes"], c.capacity) << c.device;
    EXPECT_EQ(d["average_erase_count"], c.erase_count) << c.device;
    EXPECT_EQ(d["health_status"], c.health) << c.device;
    EXPECT_EQ(d["health_status_name"], c.health_name) << c.device;
    EXPECT_EQ(d["self_encrypting_opal2"], false) << c.device;
  }
  // Volumes: drive 1 has D; drives 2 and 3 none, so nothing is used.
  EXPECT_EQ(Drive(doc, 1)["volumes"], json::array({{{"letter", "D"}, {"mountpoint", nullptr}}}));
  EXPECT_EQ(Drive(doc, 1)["used_percent"], 72);
  EXPECT_EQ(Drive(doc, 3)["volumes"], json::array());
  EXPECT_EQ(Drive(doc, 3)["used_bytes"], 0);
  EXPECT_EQ(Drive(doc, 3)["used_percent"], 0);
}

TEST_F(CliTest, PrometheusMetricsPassPromtool) {
  const Outcome run = Orvane("--simulate --all --prometheus");
  EXPECT_EQ(run.status, kExamples) << run.err;
  // Value series by the device alone; what names the drive on its info
  // series; the volumes on their own; base units.
  const std::string drive0 = "device=\"" ORVANE_EXAMPLE_DRIVES "/0\"";
  for (const std::string& line : {
           "orvane_drive_info{" + drive0 +
               ",serial=\"OVD00000001\",model=\"Orvane Demo SSD 256GB\",firmware=\"SFA10R42\"} 1\n",
           "orvane_volume_info{" + drive0 + ",letter=\"C\",mountpoint=\"\"} 1\n",
           "orvane_volume_info{" + drive0 + ",letter=\"E\",mountpoint=\"\"} 1\n",
           "orvane_used_ratio{" + drive0 + "} 0.53\n",
           "orvane_lifetime_remaining_ratio{" + drive0 + "} 0.86\n",
           "orvane_lifetime_remaining_seconds{" + drive0 + "} " + std::to_string(931 * 86400) +
               "\n",
           std::string("# TYPE orvane_unexpected_power_losses_total counter\n"),
           "orvane_unexpected_power_losses_total{" + drive0 + "} 17\n",
           "orvane_later_bad_blocks_total{" + drive0 + "} 3\n",
           "orvane_power_on_seconds_total{" + drive0 + "} " + std::to_string(8760 * 3600) + "\n",
           "orvane_self_encrypting_opal2{" + drive0 + "} 1\n",
           std::string("orvane_drive_supported{device=\"" ORVANE_EXAMPLE_DRIVES "/2\"} 0\n"),
           std::string("# TYPE orvane_health_status gauge\n"),
           std::string("orvane_health_status{device=\"" ORVANE_EXAMPLE_DRIVES "/1\"} 1\n"),
           "orvane_capacity_bytes{" + drive0 + "} 256060514304\n",
           "orvane_temperature_celsius{" + drive0 + "} 38\n",
           // Drive 4's workload log: 2 GiB read in the last hour.
           std::string("orvane_read_bytes_last_hour{device=\"" ORVANE_EXAMPLE_DRIVES
                       "/4\"} 2147483648\n"),
           std::string("orvane_build_info{version=\""),
       }) {
    EXPECT_NE(run.out.find(line), std::string::npos) << "missing " << line << "in\n" << run.out;
  }
  for (const char* gone :
       {"orvane_device_info", "_percent", "_gib_", "index=", "serial=\"OVD00000002\"}"}) {
    EXPECT_EQ(run.out.find(gone), std::string::npos) << gone << " in\n" << run.out;
  }
  ASSERT_STRNE(ORVANE_PROMTOOL, "") << "promtool not found (Debian package prometheus)";
  const fs::path file = dir_ / "orvane.prom";
  WriteFile(file, run.out);
  const std::string check = std::string(ORVANE_PROMTOOL) + " check metrics < " +
                            Quote(file.string()) + " >" + Quote((dir_ / "lint").string()) + " 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << ReadFile(dir_ / "lint");
}

TEST_F(CliTest, OutputFileIsReplacedAtomically) {
  const fs::path file = dir_ / "out" / "orvane.prom";
  fs::create_directories(file.parent_path());
  WriteFile(file, "old\n");
  // A second name of the old file keeps the old content only if the new
  // report came in by rename, not by writing over the file in place.
  fs::create_hard_link(file, dir_ / "old-link");

  const Outcome run = Orvane("--simulate --prometheus --output " + Quote(file.string()));
  EXPECT_EQ(run.status, kExamples) << run.err;
  EXPECT_EQ(run.out, "");
  const Outcome direct = Orvane("--simulate --prometheus");
  EXPECT_EQ(ReadFile(file), direct.out);
  EXPECT_EQ(ReadFile(dir_ / "old-link"), "old\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"orvane.prom"}) << "a temporary file was left";

  // A directory that does not exist: one line on stderr, nothing written.
  const Outcome failed =
      Orvane("--simulate --json -o " + Quote((dir_ / "nowhere" / "x.json").string()));
  EXPECT_EQ(failed.status, kOutput | kExamples);
  EXPECT_EQ(failed.err.rfind("orvane: cannot write ", 0), 0u) << failed.err;
  EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
}

// Each bit of the exit status, alone where it can be, with the first words
// of the one line on standard error.
TEST_F(CliTest, ExitStatusBits) {
  // A virtual drive directory per example, named after it.
  auto example = [&](const std::string& name) {
    const fs::path dir = dir_ / name;
    const std::string cmd = Quote(ORVANE_MKDRIVE) + " " + Quote(dir.string()) + " " +
                            Quote(std::string(ORVANE_EXAMPLE_DESCRIPTIONS) + "/" + name + ".txt");
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return Quote(dir.string());
  };
  const std::string healthy = example("0-healthy");
  const std::string worn = example("1-worn");
  const std::string unsupported = example("2-unsupported");
  const std::string protected_drive = example("3-protected");
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  struct Case {
    std::string args;
    std::vector<std::string> env;
    int status;
    std::string stderr_start;
  };
  const std::vector<Case> cases = {
      {"--simulate", {}, kExamples, ""},
      {"--simulate " + healthy, {}, kGood, ""},
      {"--simulate " + healthy + " --json", {}, kGood, ""},
      // bit 0: the command line
      {"--bogus", {}, kUsage, "orvane: The following argument was not expected: --bogus"},
      {"--json --prometheus --simulate", {}, kUsage, "orvane: --json excludes --prometheus"},
      {"--simulate " + healthy + " --all 0", {}, kUsage, "orvane: --all and a drive exclude"},
      {"--simulate " + healthy + " nonsense", {}, kUsage, "orvane: not a drive: nonsense"},
      {"--simulate " + healthy + " page -1 identify", {}, kUsage, "orvane: "},
      {"--simulate " + healthy + " --json page 0 identify", {}, kUsage, "orvane: page takes none"},
      {"--simulate " + healthy + " --scan --prometheus", {}, kUsage, "orvane: --scan lists"},
      {"--simulate " + healthy + " --all attributes 0", {}, kUsage, "orvane: attributes takes"},
      // bit 1: a drive could not be read
      {"--simulate " + healthy + " 5", {}, kDriveFailed, "orvane: "},
      {"--simulate " + healthy + " 0 /dev/sdf", {}, kDriveFailed, "orvane: "},
      {"--simulate " + healthy + " page 5 smart", {}, kDriveFailed, "orvane: "},
      // bits 2 and 3: the health verdicts
      {"--simulate " + worn, {}, kWarning, ""},
      {"--simulate " + protected_drive, {}, kBad, ""},
      {"--simulate " + protected_drive + " --scan", {}, kGood, ""},
      // bit 4: no drive to report
      {"--simulate " + Quote(empty.string()), {}, kNoDrive, "orvane: no supported drive found in "},
      {"--simulate " + Quote(empty.string()) + " --all",
       {},
       kNoDrive,
       "orvane: no drive found in "},
      {"--simulate " + unsupported, {}, kNoDrive, "orvane: no supported drive found"},
      {"--simulate " + unsupported + " --all", {}, kGood, ""},
      {"--simulate " + Quote((dir_ / "missing").string()),
       {},
       kNoDrive,
       "orvane: no virtual drive directory "},
      // bit 6: the output
      {"--simulate " + healthy + " >/dev/full",
       {},
       kOutput,
       "orvane: cannot write standard output: No space left on device"},
      {"--simulate " + worn + " --json >/dev/full", {}, kOutput | kWarning, "orvane: cannot write"},
  };
  for (const Case& c : cases) {
    const Outcome run = Orvane(c.args, c.env);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.err;
    EXPECT_EQ(run.err.rfind(c.stderr_start, 0), 0u) << c.args << "\n" << run.err;
    // Every error is one line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'),
              std::count(c.stderr_start.begin(), c.stderr_start.end(), ':') > 0 ? 1 : 0)
        << c.args << "\n"
        << run.err;
  }
  // The library's engine is built in: a library directory changes nothing.
  const Outcome built_in = Orvane("--simulate " + healthy + " --json",
                                  {"ORVANE_LIBRARY_DIR=" + (dir_ / "none").string()});
  EXPECT_EQ(built_in.status, kGood) << built_in.err;
  const json built_in_doc = ParseJson(built_in.out);
  EXPECT_EQ(built_in_doc["library"], "libOrvaneSim.so");
  EXPECT_EQ(built_in_doc["json_format_version"], json({2, 1}));
  const Outcome absent = Orvane("--simulate " + healthy + " 5");
  EXPECT_EQ(absent.err, "orvane: " + (dir_ / "0-healthy" / "5").string() + ": no such drive\n");
}

// --help names the environment variables and every exit status bit.
TEST_F(CliTest, HelpListsEnvironmentAndExitStatus) {
  const Outcome run = Orvane("--help");
  EXPECT_EQ(run.status, kGood);
  for (const char* text :
       {"ORVANE_DEBUG", "ORVANE_SIM_DRIVES", "ORVANE_SIM_LOG", "Exit status",
        "   1  the command line", "   2  a drive could not", "   4  a drive's health is warning",
        "   8  a drive's health is bad", "  16  no drive", "  32  the library", "  64  the output",
        "attributes", "--scan", "-d,--device"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }
  const Outcome version = Orvane("--version --simulate");
  EXPECT_EQ(version.status, kGood) << version.err;
  EXPECT_EQ(version.out.rfind("orvane 1.", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("libOrvaneSim.so 1.0.0.424\n"), std::string::npos) << version.out;
}

TEST_F(CliTest, NoSupportedRealDrivePointsToSimulate) {
  // The test machine has no supported drive (no firmware revision with SF).
  const Outcome run = Orvane("");
  if (run.status != kNoDrive) GTEST_SKIP() << "this machine has a supported drive";
  EXPECT_NE(run.err.find("orvane --simulate"), std::string::npos) << run.err;
}

// Drives with faults: the verdict explains the failed command, the fields
// that need it are null, and the drive is not asked again for a command it
// rejected.
TEST_F(CliTest, FaultsAreExplainedAndNotRetried) {
  struct Case {
    std::string name;
    std::string description_tail;
    int health;
    std::string health_name;
    bool identity_read;
    int smart_commands;  // SMART READ DATA received by the drive
  };
  const std::vector<Case> cases = {
      {"smart aborted", "fault smart error 0x04\n", -123, "SMART READ DATA failed", true, 1},
      {"no smart page", "no-smart\n", -123, "SMART READ DATA failed", true, 1},
      {"smart short", "fault smart short 4\n", -123, "SMART READ DATA failed", true, 1},
      // The report opens each drive once: a drive whose first open fails is
      // not read at all.
      {"first open fails", "fault open fail 1\n", -1, "IDENTIFY DEVICE failed", false, 0},
  };
  const std::string healthy = ReadFile(fs::path(ORVANE_EXAMPLE_DESCRIPTIONS) / "0-healthy.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDrive(healthy + c.description_tail);
    const fs::path log = dir_ / "commands.log";
    fs::remove(log);
    const Outcome run =
        Orvane("--simulate " + Drives() + " --json", {"ORVANE_SIM_LOG=" + log.string()});
    EXPECT_EQ(run.status, kDriveFailed) << run.err;
    const std::string failed =
        c.identity_read ? "SMART READ DATA failed" : "IDENTIFY DEVICE failed";
    EXPECT_EQ(run.err, "orvane: " + (dir_ / "drives" / "0").string() + ": " + failed + "\n");
    const json doc = ParseJson(run.out);
    const json& d = Drive(doc, 0);
    EXPECT_EQ(d["error"], failed);
    EXPECT_EQ(doc["messages"][0]["string"], (dir_ / "drives" / "0").string() + ": " + failed);
    EXPECT_EQ(doc["exit_status"], kDriveFailed);
    EXPECT_EQ(d["health_status"], c.health);
    EXPECT_EQ(d["health_status_name"], c.health_name);
    EXPECT_TRUE(d["smart_version"].is_null());
    EXPECT_TRUE(d["average_erase_count"].is_null());
    EXPECT_TRUE(d["temperature_celsius"].is_null());
    if (c.identity_read) {
      EXPECT_EQ(d["model"], "Orvane Demo SSD 256GB");
      EXPECT_EQ(d["capacity_bytes"], 256060514304ull);
    } else {
      EXPECT_TRUE(d["model"].is_null());
      EXPECT_TRUE(d["capacity_bytes"].is_null());
    }
    int smart = 0;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      // drive, features, count, lba low/mid/high, device, command
      std::istringstream fields(line);
      std::string drive, features, count, low, mid, high, device, command;
      fields >> drive >> features >> count >> low >> mid >> high >> device >> command;
      if (command == "B0" && features == "D0") ++smart;
    }
    EXPECT_EQ(smart, c.smart_commands);

    const Outcome text = Orvane("--simulate " + Drives());
    EXPECT_NE(text.out.find("  Health:                    " + c.health_name + " (" +
                            std::to_string(c.health) + ")\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  SMART version:             n/a ("), std::string::npos) << text.out;
  }
}

TEST_F(CliTest, RawPages) {
  MakeExample("0-healthy");
  const std::string identify = ReadFile(dir_ / "drives" / "0" / "identify.bin");
  const std::string smart = ReadFile(dir_ / "drives" / "0" / "smart.bin");
  ASSERT_EQ(identify.size(), 512u);

  const Outcome dump = Orvane("--simulate " + Drives() + " page 0 identify");
  EXPECT_EQ(dump.status, kGood) << dump.err;
  EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\n'), 32);
  // Words 10 to 19 hold the serial number OVD00000001, two characters a
  // word, the first in the high byte.
  EXPECT_NE(
      dump.out.find("010  00 00 00 00 56 4f 30 44  30 30 30 30 30 30 20 31  |....VO0D000000 1|"),
      std::string::npos)
      << dump.out;

  const Outcome raw = Orvane("--simulate " + Drives() + " page 0 identify --raw");
  EXPECT_EQ(raw.status, kGood);
  EXPECT_EQ(raw.out, identify);
  const fs::path file = dir_ / "smart.bin";
  const Outcome to_file =
      Orvane("page 0 smart --raw --simulate " + Drives() + " -o " + Quote(file.string()));
  EXPECT_EQ(to_file.status, kGood) << to_file.err;
  EXPECT_EQ(ReadFile(file), smart);

  const Outcome absent = Orvane("--simulate " + Drives() + " page 7 identify");
  EXPECT_EQ(absent.status, kDriveFailed);
  EXPECT_EQ(absent.err, "orvane: " + (dir_ / "drives" / "7").string() + ": no such drive\n");

  EXPECT_EQ(Orvane("--simulate " + Drives() + " page 00 identify").status, kGood);
  for (const char* bad : {"page 0 bogus", "page 0 log 0x80", "page 0 log 0x100 0", "page 0 smart 1",
                          "page 0 log -1 0", "page 0 log 0x 0", "page 99999999999 identify",
                          "page 2147483648 identify", "page /dev/hda identify"}) {
    EXPECT_EQ(Orvane("--simulate " + Drives() + " " + bad).status, kUsage) << bad;
  }
}

TEST_F(CliTest, RawLogPage) {
  MakeExample("0-healthy");
  std::string page(512, '\0');
  for (int i = 0; i < 512; ++i) page[i] = static_cast<char>(i * 7);
  WriteFile(dir_ / "drives" / "0" / "log-80-03.bin", page);
  const Outcome raw = Orvane("--simulate " + Drives() + " page 0 log 0x80 3 --raw");
  EXPECT_EQ(raw.status, kGood) << raw.err;
  EXPECT_EQ(raw.out, page);
  const Outcome dump = Orvane("--simulate " + Drives() + " page 0 log 128 3");
  EXPECT_NE(
      dump.out.find("000  00 07 0e 15 1c 23 2a 31  38 3f 46 4d 54 5b 62 69  |.....#*18?FMT[bi|"),
      std::string::npos)
      << dump.out;
  // A leading 0 is decimal, not octal: 010 is page 10.
  WriteFile(dir_ / "drives" / "0" / "log-80-0a.bin", page);
  EXPECT_EQ(Orvane("--simulate " + Drives() + " page 0 log 0x80 010 --raw").out, page);
  const Outcome missing = Orvane("--simulate " + Drives() + " page 0 log 0x80 4");
  EXPECT_EQ(missing.status, kDriveFailed);
  EXPECT_EQ(missing.err, "orvane: " + (dir_ / "drives" / "0").string() +
                             ": READ LOG EXT of log 0x80 page 4 failed\n");
}

// A real drive's dump (tests/fixtures/realdrives, README.txt there) copied
// into a virtual drive directory: the report gives what smartctl gives for
// it, and the raw pages come back as the drive sent them.
TEST_F(CliTest, RealDriveDumpAsVirtualDrive) {
  const fs::path fixtures = fs::path(ORVANE_FIXTURES_DIR) / "realdrives";
  const fs::path drive = dir_ / "drives" / "0";
  fs::create_directories(drive);
  fs::copy_file(fixtures / "INTEL_SSDSA2CW120G3--4PC10302.identify.bin", drive / "identify.bin");
  fs::copy_file(fixtures / "INTEL_SSDSA2CW120G3--4PC10302.smartdata.bin", drive / "smart.bin");

  EXPECT_EQ(Orvane("--simulate " + Drives()).status, kNoDrive) << "its firmware has no SF";
  const Outcome run = Orvane("--simulate " + Drives() + " --all --json");
  const json doc = ParseJson(run.out);
  const json& d = Drive(doc, 0);
  EXPECT_EQ(d["supported"], false);
  EXPECT_EQ(d["model"], "INTEL SSDSA2CW120G3");
  EXPECT_EQ(d["serial"], "CVPR109301UZ120LGN");
  EXPECT_EQ(d["firmware"], "4PC10302");
  EXPECT_EQ(d["capacity_bytes"], 120034123776ull);
  EXPECT_EQ(d["capacity_text"], "111.79 GB");
  EXPECT_TRUE(d["health_status"].is_number()) << d.dump();

  EXPECT_EQ(Orvane("--simulate " + Drives() + " page 0 identify --raw").out,
            ReadFile(drive / "identify.bin"));
  EXPECT_EQ(Orvane("--simulate " + Drives() + " page 0 smart --raw").out,
            ReadFile(drive / "smart.bin"));
}

// Not a timed test: the number of ATA commands the full report of one drive
// costs, counted by the virtual drives' command log. The report asks each
// distinct page once: IDENTIFY DEVICE, SMART READ DATA, page 0 of the
// workload log and the Level 0 Discovery for drives 0, 1 and 3; at most
// 100 for drive 4, whose version-2 log has 96 pages. scripts/count-commands
// prints the figures.
TEST_F(CliTest, ReportOfOneDriveStaysWithinTheCommandBudget) {
  const fs::path log = dir_ / "commands.log";
  for (const char* args : {"--simulate", "--simulate --all --json", "--simulate --prometheus"}) {
    fs::remove(log);
    Orvane(args, {"ORVANE_SIM_LOG=" + log.string()});
    const auto counts = CommandsPerDrive(log);
    EXPECT_FALSE(counts.empty());
    std::map<int, std::set<std::string>> distinct;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) distinct[std::stoi(line)].insert(line);
    for (const auto& [drive, commands] : counts) {
      EXPECT_EQ(commands, static_cast<int>(distinct[drive].size()))
          << args << ": drive " << drive << " was asked a page twice";
      if (drive == 0 || drive == 1 || drive == 3) {
        EXPECT_EQ(commands, 4) << args << ": drive " << drive;
      }
      EXPECT_LE(commands, 100) << args << ": drive " << drive;
    }
  }
}

// The workload figures of the example drive with a version-2 log: the six
// figures in GiB and the arrays, equal to what the library's own queries
// and array exports give, from one version-1 and three version-2
// aggregations.
TEST_F(CliTest, WorkloadOfTheDriveWithTheLog) {
  const Outcome text = Orvane("--simulate " ORVANE_EXAMPLE_DRIVES " 4");
  EXPECT_EQ(text.status, kGood) << text.err;
  // Label and value, whatever the padding between them.
  for (const auto& [label, value] :
       std::vector<std::pair<std::string, std::string>>{{"Workload log:", "yes"},
                                                        {"Read last hour (GiB):", "2.00"},
                                                        {"Written last day (GiB):", "13.00"},
                                                        {"Written last week (GiB):", "49.00"}}) {
    const auto at = text.out.find("\n  " + label + " ");
    ASSERT_NE(at, std::string::npos) << "missing " << label << " in\n" << text.out;
    const auto end = text.out.find('\n', at + 1);
    const std::string line = text.out.substr(at + 1, end - at - 1);
    EXPECT_EQ(line.substr(line.find_last_of(' ') + 1), value) << line;
  }
  EXPECT_EQ(text.out.find("quads"), std::string::npos) << "the arrays are in the JSON report only";

  const json d = Drive(ParseJson(Orvane("--simulate " ORVANE_EXAMPLE_DRIVES " --json 4").out), 4);
  const json expected = {
      {"read_gib_last_hour", 2.0},
      {"written_gib_last_hour", 1.5},
      {"read_gib_last_day", 25.0},
      {"written_gib_last_day", 13.0},
      {"read_gib_last_week", 97.0},
      {"written_gib_last_week", 49.0},
      {"workload_quads_last_day", {2000, 1500, 500, 1000, 200, 150, 50, 100}},
  };
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(d[key], value) << key;

  // The same figures through the library's exports, loaded as a host does.
  setenv("ORVANE_SIM_DRIVES", ORVANE_EXAMPLE_DRIVES, 1);
  void* library = dlopen(ORVANE_SIM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const char* spans[3] = {"hour", "day", "week"};
  for (int i = 0; i < 3; ++i) {
    const std::string span = spans[i];
    const std::string by =
        std::string("By") + static_cast<char>(span[0] - 'a' + 'A') + span.substr(1);
    using Query = double (*)(OrvaneDriveIndex);
    using Array = const float* (*)(OrvaneDriveIndex);
    auto query = [&](const std::string& name) {
      return reinterpret_cast<Query>(dlsym(library, name.c_str()))(4);
    };
    auto array = [&](const std::string& name, int n) {
      const float* a = reinterpret_cast<Array>(dlsym(library, name.c_str()))(4);
      return json(std::vector<double>(a, a + n));
    };
    EXPECT_EQ(d["read_gib_last_" + span], query("GetReadWorkload" + by)) << span;
    EXPECT_EQ(d["written_gib_last_" + span], query("GetWriteWorkload" + by)) << span;
    EXPECT_EQ(d["workload_quads_last_" + span], array("GetAlignment4KArray" + by, 8)) << span;
    EXPECT_EQ(d["workload_octets_last_" + span], array("GetReadLenthArray" + by, 16)) << span;
  }
  dlclose(library);
  unsetenv("ORVANE_SIM_DRIVES");

  // READ LOG EXT, counted in the command log.
  const fs::path log = dir_ / "commands.log";
  Orvane("--simulate " ORVANE_EXAMPLE_DRIVES " --json 4", {"ORVANE_SIM_LOG=" + log.string()});
  int reads = 0;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) reads += line.find(" 2F / ") != std::string::npos;
  // Each page once: the 96 of the log (the support check's page 0 and the
  // version-1 pass's 18 among them).
  EXPECT_EQ(reads, 96);
}

// A version-1 log gives its whole total for every span, from its 18 pages.
TEST_F(CliTest, WorkloadOfAVersion1Log) {
  MakeDrive(
      "drive 0\nmodel V1\nserial V1LOG\nfirmware SF01\nsmart-version 2.1\n"
      "vantrel-log 1 9\nvantrel-entries 0 71 stamp 1 sectors 2097152 1048576\n");
  const fs::path log = dir_ / "commands.log";
  const json d = Drive(
      ParseJson(
          Orvane("--simulate " + Drives() + " --json", {"ORVANE_SIM_LOG=" + log.string()}).out),
      0);
  for (const char* span : {"hour", "day", "week"}) {
    EXPECT_EQ(d[std::string("read_gib_last_") + span], 72.0) << span;
    EXPECT_EQ(d[std::string("written_gib_last_") + span], 36.0) << span;
  }
  int reads = 0;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) reads += line.find(" 2F / ") != std::string::npos;
  EXPECT_EQ(reads, 18);  // each page once, the support check's page 0 among them
}

// A workload log described line by line becomes its page files.
TEST_F(CliTest, MkdriveWritesAWorkloadLog) {
  MakeDrive(
      "drive 0\nvantrel-log 2 20\nvantrel-version 3\n"
      "vantrel-entry 19 stamp -2 sectors 0x200000 7 seriesD 0xFFFFFFFF tag 0xAB\n"
      "vantrel-entries 20 21 quadA 1 2 3 4\nvantrel-invalid 81 0f\n");
  const fs::path drive = dir_ / "drives" / "0";
  int pages = 0;
  for (const auto& file : fs::directory_iterator(drive))
    pages += file.path().filename().string().rfind("log-", 0) == 0 ? 1 : 0;
  EXPECT_EQ(pages, 96);
  const std::string first = ReadFile(drive / "log-80-00.bin");
  ASSERT_EQ(first.size(), 512u);
  EXPECT_EQ(first[0], 3);
  EXPECT_EQ(first[1], 20);
  EXPECT_EQ(first[511], 1);
  EXPECT_EQ(ReadFile(drive / "log-81-0f.bin")[511], 0);
  // Entry 19 is entry 1 of log 0x80 page 9, at byte 256.
  const std::string page = ReadFile(drive / "log-80-09.bin");
  const auto byte = [&](int offset) { return static_cast<std::uint8_t>(page[256 + offset]); };
  EXPECT_EQ(byte(0), 0xFE);  // stamp -2
  EXPECT_EQ(byte(3), 0xFF);
  EXPECT_EQ(byte(16 + 2), 0x20);  // sectors read 0x200000
  EXPECT_EQ(byte(20), 7);
  EXPECT_EQ(byte(126), 0xFF);  // seriesD
  EXPECT_EQ(byte(129), 0xFF);
  EXPECT_EQ(byte(148), 0xAB);  // tag
  EXPECT_EQ(static_cast<std::uint8_t>(ReadFile(drive / "log-80-0a.bin")[2 + 24 + 4]), 2);
}

TEST_F(CliTest, MkdriveRejectsWhatItCannotRead) {
  for (const char* description :
       {"drive 0\nsectors48 lots\n", "model X\n", "drive 0\nattribute 0x1FF 1\n",
        "drive 0\nwhatever 1\n", "drive 0\nvantrel-entry 1 stamp 1\n",  // before vantrel-log
        "drive 0\nvantrel-log 3\n", "drive 0\nvantrel-log 1\nvantrel-entry 72 stamp 1\n",
        "drive 0\nvantrel-log 2\nvantrel-entry 1 sectors 5\n",
        "drive 0\nvantrel-log 2\nvantrel-entry 1 colour 5\n",
        "drive 0\nvantrel-log 2\nvantrel-entries 9 3 stamp 1\n",
        "drive 0\nvantrel-log 2\nvantrel-invalid 80 x\n"}) {
    const fs::path file = dir_ / "bad.txt";
    WriteFile(file, description);
    const std::string command = Quote(ORVANE_MKDRIVE) + " " + Quote((dir_ / "drives").string()) +
                                " " + Quote(file.string()) + " 2>/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0) << description;
  }
}

}  // namespace

namespace {

// The escaping orvane documents for drive texts: printable ASCII stays, a
// backslash doubles, every other byte is \xNN.
std::string Escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\\')
      out += "\\\\";
    else if (c >= 0x20 && c < 0x7F)
      out += static_cast<char>(c);
    else
      out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
  }
  return out;
}

// A Prometheus label value for `text`.
std::string Label(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\\' ? "\\\\" : c == '"' ? "\\\"" : std::string(1, c);
  return out;
}

// The lifetime and history rows: the history file in the state directory,
// created on first use; the clock stepped between runs and the drive's
// counters grown.
class HistoryCliTest : public CliTest {
 protected:
  void SetCounters(std::uint64_t workload, std::uint64_t power_losses) {
    MakeDrive(
        "drive 0\nserial HIST0001\nfirmware SFA1\npe-cycle-field 30\n"
        "attribute 0x09 100\nattribute 0xA4 100\nattribute 0xF1 " +
        std::to_string(workload) + "\nattribute 0xC0 " + std::to_string(power_losses) + "\n");
  }
  json At(const std::string& clock, const std::string& more = "") {
    const Outcome run = Orvane("--simulate " + Drives() + " --json --state-dir " +
                                   Quote((dir_ / "mine").string()) + " " + more,
                               {"ORVANE_SIM_CLOCK=" + clock});
    EXPECT_EQ(run.err, "");
    return ParseJson(run.out);
  }
};

TEST_F(HistoryCliTest, LifetimeWorkloadAndPowerLossRows) {
  SetCounters(1000, 5);
  json d = Drive(At("2026-12-18 09:10:00"), 0);
  EXPECT_TRUE(fs::exists(dir_ / "mine" / "Workload.ini"));
  EXPECT_FALSE(fs::exists(dir_ / "state"));  // --state-dir, not the default
  EXPECT_FALSE(fs::exists(fs::current_path() / "Workload.ini"));
  EXPECT_EQ(d["lifetime_percent"], 97);  // (1 - 100 / 3000) x 100, rounded
  EXPECT_EQ(d["lifetime_days"], 1044);
  // The first run takes the baseline: no rate learnt, no estimate (the
  // state file keeps the export's baseline all the same).
  EXPECT_TRUE(d["lifetime_by_workload_percent"].is_null());
  EXPECT_TRUE(d["lifetime_by_workload_days"].is_null());
  EXPECT_NE(ReadFile(dir_ / "mine" / "Workload.ini").find("percentage=97"), std::string::npos);
  EXPECT_EQ(d["workload_today"], 0);
  EXPECT_EQ(d["power_losses_this_hour"], 0);

  SetCounters(1300, 8);
  d = Drive(At("2026-12-18 09:40:00"), 0);
  EXPECT_EQ(d["workload_today"], 300);
  EXPECT_EQ(d["workload_this_week"], 300);
  EXPECT_EQ(d["power_losses_this_hour"], 3);
  EXPECT_EQ(d["power_losses_today"], 3);
  EXPECT_EQ(d["power_losses_this_week"], 3);
  EXPECT_TRUE(d["lifetime_by_workload_percent"].is_null()) << "the same day: still the baseline";

  SetCounters(1500, 20);
  d = Drive(At("2026-12-19 09:50:00"), 0);
  EXPECT_EQ(d["workload_today"], 0);
  EXPECT_EQ(d["workload_this_week"], 500);
  EXPECT_EQ(d["power_losses_this_hour"], 0);  // the same hour of the next day is a new hour
  EXPECT_EQ(d["power_losses_this_week"], 15);
  EXPECT_EQ(d["lifetime_by_workload_percent"], 11);  // recomputed on the new day
  EXPECT_EQ(d["lifetime_by_workload_days"], 120);

  // The text report has the rows too; the history view reads the file alone.
  const Outcome text =
      Orvane("--simulate " + Drives() + " --state-dir " + Quote((dir_ / "mine").string()),
             {"ORVANE_SIM_CLOCK=2026-12-19 10:00:00"});
  auto row = [&](const std::string& label) {  // the value of a row, whatever the label width
    const auto at = text.out.find("  " + label + ":");
    if (at == std::string::npos) return std::string("<no row>");
    const auto end = text.out.find('\n', at);
    const auto value = text.out.find_first_not_of(' ', at + label.size() + 3);
    return text.out.substr(value, end - value);
  };
  EXPECT_EQ(row("Lifetime, rate (%)"), "11") << text.out;
  EXPECT_EQ(row("Power losses this week"), "15") << text.out;
  const Outcome history = Orvane("history --state-dir " + Quote((dir_ / "mine").string()));
  EXPECT_EQ(history.status, kGood) << history.err;
  EXPECT_EQ(history.out,
            "1 drive in " + (dir_ / "mine" / "Workload.ini").string() +
                "\n\n"
                "Drive HIST0001\n"
                "  Date            Workload                            Power losses\n"
                "  2026-12-18           500  ########################            15  "
                "########################\n"
                "  2026-12-19             0                                       0\n");
  const json view =
      ParseJson(Orvane("history 1 --json --state-dir " + Quote((dir_ / "mine").string())).out);
  EXPECT_EQ(view["drives"], json::parse(R"([{"section": "HIST0001", "kind": "ata", "days": [
      {"date": "2026-12-19", "workload": 0, "power_losses": 0, "read_gib": null,
       "written_gib": null}]}])"));
}

TEST_F(HistoryCliTest, DefaultStateDirectoryAndNoHistory) {
  SetCounters(1000, 5);
  const Outcome none = Orvane("--simulate " + Drives() + " --json --no-history");
  const json d = Drive(ParseJson(none.out), 0);
  EXPECT_EQ(d.count("lifetime_by_workload_percent"), 0u);
  EXPECT_EQ(d.count("power_losses_today"), 0u);
  EXPECT_EQ(d["lifetime_percent"], 97);  // writes no file
  EXPECT_FALSE(fs::exists(dir_ / "state"));
  const Outcome missing = Orvane("history");
  EXPECT_EQ(missing.status, kNoDrive);
  EXPECT_NE(
      missing.err.find("no history file " + (dir_ / "state" / "orvane" / "Workload.ini").string()),
      std::string::npos)
      << missing.err;

  EXPECT_EQ(Orvane("--simulate " + Drives()).status, kGood);
  EXPECT_TRUE(fs::exists(dir_ / "state" / "orvane" / "Workload.ini"));
  EXPECT_EQ(Orvane("history").status, kGood);
  EXPECT_EQ(Orvane("history 8").status, kUsage);
  EXPECT_EQ(Orvane("history --no-history").status, kUsage);
}

// A drive with an empty serial number keeps its history in the section of
// the empty name: its keys stand before any section line.
TEST_F(HistoryCliTest, EmptySerialNumber) {
  MakeDrive("drive 0\nfirmware SFA1\npe-cycle-field 30\nattribute 0xA4 100\n");
  At("2026-12-18 09:00:00");
  const json d = Drive(At("2026-12-19 09:00:00"), 0);
  EXPECT_EQ(d["lifetime_by_workload_percent"], 0);  // no power-on hours: 1 hour
  EXPECT_EQ(d["lifetime_by_workload_days"], 1);
  EXPECT_EQ(ReadFile(dir_ / "mine" / "Workload.ini").rfind("curTodayTime=", 0), 0u);
  const Outcome history = Orvane("history --state-dir " + Quote((dir_ / "mine").string()));
  EXPECT_NE(history.out.find("Drive (empty serial number)\n"), std::string::npos) << history.out;
}

// A serial number holding ']' names a section the library reads whole
// (the header's last ']' ends the name): its history is listed by `orvane
// history`, as the report wrote it.
TEST_F(HistoryCliTest, SerialWithABracket) {
  MakeDrive("drive 0\nserial AB]CD\nfirmware SFA1\npe-cycle-field 30\nattribute 0xF1 100\n");
  At("2026-12-18 09:00:00");
  MakeDrive("drive 0\nserial AB]CD\nfirmware SFA1\npe-cycle-field 30\nattribute 0xF1 400\n");
  const json d = Drive(At("2026-12-19 09:00:00"), 0);
  EXPECT_EQ(d["workload_this_week"], 300);
  EXPECT_NE(ReadFile(dir_ / "mine" / "Workload.ini").find("[AB]CD]\r\n"), std::string::npos);
  const json view =
      ParseJson(Orvane("history --json --state-dir " + Quote((dir_ / "mine").string())).out);
  ASSERT_EQ(view["drives"].size(), 1u) << view.dump();
  EXPECT_EQ(view["drives"][0]["section"], "AB]CD");
  EXPECT_EQ(view["drives"][0]["days"][0]["workload"], 300);
}

// A state file that is no regular file (a FIFO nobody writes, a link to
// /dev/zero) ends `orvane history` and the report at once, with no
// unbounded read, and is not replaced.
TEST_F(HistoryCliTest, StateFileThatIsNoRegularFile) {
  SetCounters(1000, 5);
  const fs::path state = dir_ / "mine";
  for (const char* kind : {"fifo", "zero"}) {
    SCOPED_TRACE(kind);
    fs::remove_all(state);
    fs::create_directories(state);
    const fs::path file = state / "Workload.ini";
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", file);
    }
    const Outcome history = Orvane("history --state-dir " + Quote(state.string()));
    EXPECT_EQ(history.status, kNoDrive) << history.err;
    EXPECT_NE(history.err.find("no drive history in"), std::string::npos) << history.err;
    const Outcome report =
        Orvane("--simulate " + Drives() + " --json --state-dir " + Quote(state.string()),
               {"ORVANE_SIM_CLOCK=2026-12-18 09:00:00"});
    EXPECT_EQ(report.status, kGood) << report.err;
    EXPECT_TRUE(Drive(ParseJson(report.out), 0)["lifetime_percent"].is_number());
    EXPECT_EQ(fs::symlink_status(file).type(),
              std::string(kind) == "fifo" ? fs::file_type::fifo : fs::file_type::symlink);
  }
}

// A stored ring value as large as 2^63 - 1 gives a full bar, and a small
// one beside it a bar of one mark.
TEST_F(HistoryCliTest, HugeStoredValuesGiveWholeBars) {
  fs::create_directories(dir_ / "mine");
  std::string file = "[BIG]\r\nTotalDayCnt=2\r\niniYear=2026\r\niniMonth=12\r\niniDay=18\r\n";
  file +=
      "WorkLoadOfDay0=9223372036854775807\r\nWorkLoadOfDay1=1\r\nWorkLoadOfDay2="
      "9223372036854775806\r\n";
  WriteFile(dir_ / "mine" / "Workload.ini", file);
  const Outcome history = Orvane("history --state-dir " + Quote((dir_ / "mine").string()));
  EXPECT_EQ(history.status, kGood) << history.err;
  EXPECT_NE(history.out.find("9223372036854775807  ######################## "), std::string::npos)
      << history.out;
  EXPECT_NE(history.out.find(" 1  #  "), std::string::npos) << history.out;
  EXPECT_NE(history.out.find("9223372036854775806  ####################### "), std::string::npos)
      << history.out;
}

// `orvane history` over a file of many drives reads each section once.
TEST_F(HistoryCliTest, ManySections) {
  fs::create_directories(dir_ / "mine");
  std::string file;
  for (int i = 0; i < 20000; ++i) {
    file += "[S" + std::to_string(i) +
            "]\r\nTotalDayCnt=0\r\niniYear=2026\r\niniMonth=12\r\n"
            "iniDay=18\r\nWorkLoadOfDay0=" +
            std::to_string(i) + "\r\n";
  }
  WriteFile(dir_ / "mine" / "Workload.ini", file);
  const json view =
      ParseJson(Orvane("history --json --state-dir " + Quote((dir_ / "mine").string())).out);
  ASSERT_EQ(view["drives"].size(), 20000u);
  EXPECT_EQ(view["drives"][19999]["days"][0]["workload"], 19999);
}

// kill -9 at a random moment of a report over 200 drives leaves the state file
// as it was or as the whole report writes it, never a part.
TEST_F(HistoryCliTest, KilledReportLeavesTheOldOrTheWholeNewFile) {
  // 200 drives, one description each.
  std::string files;
  for (int d = 0; d < 200; ++d) {
    const fs::path file = dir_ / ("drive-" + std::to_string(d) + ".txt");
    WriteFile(file, "drive " + std::to_string(d) + "\nserial K" + std::to_string(d) +
                        "\nfirmware SFA1\nattribute 0xF1 " + std::to_string(1000 + d) +
                        "\nattribute 0xC0 3\n");
    files += " " + Quote(file.string());
  }
  ASSERT_EQ(std::system((Quote(ORVANE_MKDRIVE) + " " + Drives() + files + " >/dev/null").c_str()),
            0);
  const fs::path state = dir_ / "mine";
  const fs::path reference = dir_ / "reference";
  std::mt19937 random(9);
  std::string old_text;
  int whole = 0, untouched = 0;
  for (int round = 0; round < 8; ++round) {
    const std::string clock = "2026-12-" + std::to_string(10 + round) + " 09:00:00";
    // The whole new file, from an uninterrupted report on a copy.
    fs::remove_all(reference);
    fs::create_directories(reference);
    if (fs::exists(state / "Workload.ini")) {
      fs::copy_file(state / "Workload.ini", reference / "Workload.ini");
    }
    Orvane("--simulate " + Drives() + " --state-dir " + Quote(reference.string()) + " >/dev/null",
           {"ORVANE_SIM_CLOCK=" + clock});
    const std::string new_text = ReadFile(reference / "Workload.ini");
    // The same report, killed after a random while.
    const std::string command =
        "env " + Quote("ORVANE_SIM_CLOCK=" + clock) + " " + Quote(ORVANE_CLI) + " --simulate " +
        Drives() + " --state-dir " + Quote(state.string()) + " >/dev/null 2>&1 & pid=$!; sleep " +
        std::to_string((random() % 50) / 1000.0) + "; kill -9 $pid 2>/dev/null; wait";
    ASSERT_NE(std::system(("bash -c " + Quote(command)).c_str()), -1);
    const std::string now =
        fs::exists(state / "Workload.ini") ? ReadFile(state / "Workload.ini") : std::string();
    if (now == new_text) {
      ++whole;
    } else {
      EXPECT_EQ(now, old_text) << "round " << round << ": a part of the report's update";
      ++untouched;
    }
    old_text = now;
  }
  RecordProperty("whole", whole);
  RecordProperty("untouched", untouched);
}

}  // namespace

// Model numbers holding every byte value 0x00 to 0xFF, 40 a drive: the text
// report shows no control byte, the JSON document parses, and promtool
// accepts the metrics; each model comes out escaped the documented way.
TEST_F(CliTest, EveryByteOfAModelIsShownSafely) {
  const std::string healthy = ReadFile(fs::path(ORVANE_EXAMPLE_DESCRIPTIONS) / "0-healthy.txt");
  std::vector<std::string> expected;
  for (int k = 0; k < 7; ++k) {
    std::string description = healthy;
    description.replace(description.find("drive 0"), 7, "drive " + std::to_string(k));
    MakeDrive(description);
    std::string model(40, ' ');
    for (int i = 0; i < 40; ++i) {
      const int value = 1 + 40 * k + i;
      if (value <= 0xFF) model[i] = static_cast<char>(value);
    }
    if (k == 6) model[30] = '\0';  // the library's text ends at a NUL
    const fs::path file = dir_ / "drives" / std::to_string(k) / "identify.bin";
    std::string page = ReadFile(file);
    ASSERT_EQ(page.size(), 512u);
    for (int i = 0; i < 40; i += 2) {  // words 27 to 46, first character in the high byte
      page[54 + i] = model[i + 1];
      page[54 + i + 1] = model[i];
    }
    WriteFile(file, page);
    std::string text = model.substr(0, model.find('\0'));
    text = text.substr(0, text.find_last_not_of(' ') + 1);
    text =
        text.substr(text.find_first_not_of(' ') == std::string::npos ? text.size()
                                                                     : text.find_first_not_of(' '));
    expected.push_back(Escaped(text));
  }

  const Outcome text = Orvane("--simulate " + Drives());
  EXPECT_EQ(text.status, kGood) << text.err;
  for (unsigned char c : text.out) {
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << int(c) << " in\n" << text.out;
  }
  for (const std::string& model : expected) {
    EXPECT_NE(text.out.find("  Model:                     " + model + "\n"), std::string::npos)
        << model << "\n"
        << text.out;
  }

  const Outcome doc_run = Orvane("--simulate " + Drives() + " --json");
  EXPECT_EQ(doc_run.status, kGood) << doc_run.err;
  const json doc = ParseJson(doc_run.out);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(Drive(doc, k)["model"], expected[k]) << k;

  const Outcome metrics = Orvane("--simulate " + Drives() + " --prometheus");
  EXPECT_EQ(metrics.status, kGood) << metrics.err;
  for (int k = 0; k < 7; ++k) {
    EXPECT_NE(metrics.out.find(",model=\"" + Label(expected[k]) + "\""), std::string::npos) << k;
  }
  ASSERT_STRNE(ORVANE_PROMTOOL, "") << "promtool not found (scripts/test provides it)";
  const fs::path file = dir_ / "orvane.prom";
  WriteFile(file, metrics.out);
  const std::string check = std::string(ORVANE_PROMTOOL) + " check metrics < " +
                            Quote(file.string()) + " >" + Quote((dir_ / "lint").string()) + " 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << ReadFile(dir_ / "lint") << metrics.out;
}

// A path that is not valid UTF-8 (a directory name with byte 0xFF) keeps
// its valid characters and escapes the rest, so the document still parses.
TEST_F(CliTest, PathsThatAreNotUtf8) {
  const fs::path odd = dir_ / "drives-\xff-\xc3\xbc";
  const std::string cmd = Quote(ORVANE_MKDRIVE) + " " + Quote(odd.string()) + " " +
                          Quote(std::string(ORVANE_EXAMPLE_DESCRIPTIONS) + "/0-healthy.txt");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const Outcome run = Orvane("--simulate " + Quote(odd.string()) + " --json");
  EXPECT_EQ(run.status, kGood) << run.err;
  const json doc = ParseJson(run.out);
  EXPECT_EQ(doc["drives_directory"], (dir_ / "drives-\\xff-\xc3\xbc").string());
  EXPECT_EQ(doc["command_line"][2], (dir_ / "drives-\\xff-\xc3\xbc").string());
}

// A terminal gets no binary page; a pipe or -o FILE does.
TEST_F(CliTest, RawPageRefusesATerminal) {
  MakeExample("0-healthy");
  const std::string command = std::string(ORVANE_CLI) + " --simulate " + Drives() +
                              " page 0 identify --raw; echo status=$?";
  const Outcome run = Orvane("", {});  // the environment of the others
  (void)run;
  const std::string script = "script -qec " + Quote(command) + " /dev/null";
  FILE* pipe = popen(script.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  EXPECT_NE(out.find("orvane: page --raw writes binary: give -o FILE or a pipe, not a terminal"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("status=1"), std::string::npos) << out;
}

// --scan lists every drive, one a line; --scan --json the same as data.
TEST_F(CliTest, ScanListsEveryDrive) {
  const Outcome run = Orvane("--simulate --scan");
  EXPECT_EQ(run.status, kGood) << run.err;
  const std::string d = ORVANE_EXAMPLE_DRIVES;
  const std::string pad(d.size() + 2 - 4, ' ');
  // Virtual drives hang on no bus; the NVMe example drive is on the NVMe
  // bus, its support "-" (the library's rules are the ATA drives').
  EXPECT_EQ(run.out, "#INDEX  PATH" + pad +
                         "  BUS   SUPPORTED  SERIAL       MODEL\n"
                         "0       " +
                         d +
                         "/0  -     yes        OVD00000001  Orvane Demo SSD 256GB\n"
                         "1       " +
                         d +
                         "/1  -     yes        OVD00000002  Orvane Demo SSD 512GB\n"
                         "2       " +
                         d +
                         "/2  -     no         GEN0042      Generic SATA SSD 128GB\n"
                         "3       " +
                         d +
                         "/3  -     yes        OVD00000003  Orvane Demo SSD 1TB\n"
                         "4       " +
                         d + "/4  -     yes        OVD00000004  Orvane Demo SSD 512GB\n" +
                         "9       sim:9" + std::string(d.size() + 2 - 5, ' ') +
                         "  nvme  -          OVN00000009  Orvane Demo NVMe 1TB\n");
  const json doc = ParseJson(Orvane("--simulate --scan --json").out);
  ASSERT_EQ(doc["drives"].size(), 5u);
  EXPECT_EQ(doc["nvme_drives"], json::parse(R"([{"controller": 9, "path": "sim:9",
      "device": "nvme9n1", "bus": "nvme", "model": "Orvane Demo NVMe 1TB",
      "serial": "OVN00000009"}])"));
  EXPECT_EQ(doc["drives"][2], json({{"device", 2},
                                    {"path", d + "/2"},
                                    {"supported", false},
                                    {"ata_device", true},
                                    {"model", "Generic SATA SSD 128GB"},
                                    {"serial", "GEN0042"}}));
}

// A disk that rejects the ATA pass-through itself (a virtio disk, a USB
// bridge without SAT) is "not an ATA device": no failure, no exit bit, no
// error line, left out of the default report; --scan and --all list it. A
// drive that fails otherwise is a failure still, and --scan shows the model
// of a drive whose SMART READ DATA fails.
TEST_F(CliTest, NotAnAtaDeviceIsListedButNoFailure) {
  std::string healthy = ReadFile(fs::path(ORVANE_EXAMPLE_DESCRIPTIONS) / "0-healthy.txt");
  MakeDrive(healthy);
  auto as_drive = [&](int index, const std::string& fault) {
    std::string text = healthy;
    text.replace(text.find("drive 0"), 7, "drive " + std::to_string(index));
    return text + "fault " + fault + "\n";
  };
  MakeDrive(as_drive(1, "any not-ata"));
  const std::string path1 = (dir_ / "drives" / "1").string();

  const Outcome report = Orvane("--simulate " + Drives());
  EXPECT_EQ(report.status, kGood) << report.err;
  EXPECT_EQ(report.err, "");
  EXPECT_EQ(report.out.find("Drive 1"), std::string::npos) << report.out;

  const Outcome all = Orvane("--simulate " + Drives() + " --all");
  EXPECT_EQ(all.status, kGood) << all.err;
  EXPECT_EQ(all.err, "");
  EXPECT_NE(
      all.out.find("Drive 1 (not an ATA device)\n  Path:                      " + path1 + "\n"),
      std::string::npos)
      << all.out;
  EXPECT_EQ(all.out.find("n/a", all.out.find("Drive 1")), std::string::npos) << "nothing read";

  const Outcome scan = Orvane("--simulate " + Drives() + " --scan");
  EXPECT_EQ(scan.status, kGood) << scan.err;
  EXPECT_NE(scan.out.find(path1 + "  -    unknown    -            (not an ATA device)\n"),
            std::string::npos)
      << scan.out;

  const json doc = ParseJson(Orvane("--simulate " + Drives() + " --all --json").out);
  const json& d = Drive(doc, 1);
  EXPECT_EQ(d["ata_device"], false);
  EXPECT_FALSE(d.contains("error"));
  EXPECT_TRUE(d["health_status"].is_null());
  EXPECT_TRUE(d["model"].is_null());
  EXPECT_EQ(doc["exit_status"], kGood);
  EXPECT_EQ(doc["messages"], json::array());

  const Outcome metrics = Orvane("--simulate " + Drives() + " --all --prometheus");
  EXPECT_EQ(metrics.out.find("orvane_health_status{device=\"" + path1), std::string::npos)
      << "no health series, so no alert";

  // A disk that answered before: the serial number the system has of it
  // has a section in the history file (drive 0 of the same serial wrote
  // it). Then it is a failure; without the history file it cannot be told.
  WriteFile(dir_ / "drives" / "1" / "system-serial", "OVD00000001\n");
  const Outcome before = Orvane("--simulate " + Drives());
  EXPECT_EQ(before.status, kDriveFailed) << before.err;
  EXPECT_EQ(before.err, "orvane: " + path1 +
                            ": IDENTIFY DEVICE failed: the drive (serial number OVD00000001, in "
                            "the history file) rejects the ATA pass-through\n");
  EXPECT_EQ(Orvane("--simulate " + Drives() + " --no-history").status, kGood);
  WriteFile(dir_ / "drives" / "1" / "system-serial", "ANOTHER\n");
  EXPECT_EQ(Orvane("--simulate " + Drives()).status, kGood);

  // Refused otherwise: a failure. SMART refused: --scan keeps the model.
  MakeDrive(as_drive(2, "identify request-fail 5"));
  MakeDrive(as_drive(3, "smart error 0x04"));
  const Outcome failing = Orvane("--simulate " + Drives());
  EXPECT_EQ(failing.status, kDriveFailed) << failing.err;
  EXPECT_NE(failing.err.find((dir_ / "drives" / "2").string() + ": IDENTIFY DEVICE failed"),
            std::string::npos)
      << failing.err;
  EXPECT_EQ(failing.err.find(path1), std::string::npos) << failing.err;
  const Outcome scan2 = Orvane("--simulate " + Drives() + " --scan");
  EXPECT_NE(scan2.out.find("OVD00000001  Orvane Demo SSD 256GB (SMART READ DATA failed)\n"),
            std::string::npos)
      << scan2.out;
}

// A drive named by index, by -d or by /dev/sdX path: the same drive.
TEST_F(CliTest, DrivesChosenByIndexOrPath) {
  for (const char* args : {"1", "-d 1", "/dev/sdb", "-d /dev/sdb", "sdb"}) {
    EXPECT_EQ(Orvane(std::string(args) + " --simulate").status, kWarning) << args;
    const json doc = ParseJson(Orvane(std::string("--simulate --json ") + args).out);
    ASSERT_EQ(doc["drives"].size(), 1u) << args;
    EXPECT_EQ(doc["drives"][0]["serial"], "OVD00000002") << args;
  }
  // --simulate takes the word after it: a drive there gets a hint.
  const Outcome taken = Orvane("--simulate /dev/sdb");
  EXPECT_EQ(taken.status, kNoDrive);
  EXPECT_NE(taken.err.find("name drives before it, or write --simulate=DIR"), std::string::npos)
      << taken.err;
  // Several, and an unsupported one: named drives are reported whatever
  // their support.
  const json doc = ParseJson(Orvane("--simulate --json 2 -d 0").out);
  ASSERT_EQ(doc["drives"].size(), 2u);
  EXPECT_EQ(doc["drives"][0]["device"], 2);
  EXPECT_EQ(doc["drives"][0]["supported"], false);
  EXPECT_EQ(doc["drives"][1]["device"], 0);
}

// A drive that cannot be identified is reported, not left out: its
// verdict, what failed, and the exit status say so.
TEST_F(CliTest, DriveThatFailsIdentifyIsReported) {
  const std::string healthy = ReadFile(fs::path(ORVANE_EXAMPLE_DESCRIPTIONS) / "0-healthy.txt");
  MakeDrive(healthy);
  std::string broken = healthy;
  broken.replace(broken.find("drive 0"), 7, "drive 1");
  MakeDrive(broken + "fault open fail\n");
  const Outcome run = Orvane("--simulate " + Drives());
  EXPECT_EQ(run.status, kDriveFailed) << run.err;
  EXPECT_NE(run.out.find("2 drives"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Drive 1 (support unknown)\n  Path:                      " +
                         (dir_ / "drives" / "1").string() +
                         "\n  Error:                     IDENTIFY DEVICE failed\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  Health:                    IDENTIFY DEVICE failed (-1)\n"),
            std::string::npos);
  EXPECT_EQ(run.err, "orvane: " + (dir_ / "drives" / "1").string() + ": IDENTIFY DEVICE failed\n");
  const json doc = ParseJson(Orvane("--simulate " + Drives() + " --json").out);
  EXPECT_EQ(Drive(doc, 1)["health_status"], -1);
  EXPECT_EQ(Drive(doc, 1)["error"], "IDENTIFY DEVICE failed");
  EXPECT_TRUE(Drive(doc, 1)["supported"].is_null());
  // --scan shows it too, with what failed in place of the model.
  const Outcome scan = Orvane("--simulate " + Drives() + " --scan");
  EXPECT_EQ(scan.status, kDriveFailed);
  EXPECT_NE(scan.out.find("\n1       " + (dir_ / "drives" / "1").string() +
                          "  -    unknown    -            (IDENTIFY DEVICE failed)\n"),
            std::string::npos)
      << scan.out;
  EXPECT_EQ(Drive(doc, 0)["health_status"], 0);
  EXPECT_FALSE(Drive(doc, 0).contains("error"));
}

// The attribute table as smartctl -A shows it, decoded from the SMART page.
TEST_F(CliTest, AttributeTable) {
  MakeDrive("drive 0\nmodel M\nserial S\nfirmware SF01\nsectors48 1000\n");
  orvane::vdrive::SmartPageBuilder smart;
  smart.Attribute(9, 0x0102030405, 98)
      .Byte(2 + 1, 0x32)  // flags of the first entry
      .Byte(2 + 4, 97)    // its worst value
      .Attribute(0xC2, 0x00140026)
      .Byte(2 + 12 + 1, 0x22)
      .Attribute(0xEE, 0x11223344556677)
      .AttributeAt(4, 0x05, 7);  // after the empty entry 3: not in the table
  const auto& page = smart.page();
  WriteFile(dir_ / "drives" / "0" / "smart.bin",
            std::string(reinterpret_cast<const char*>(page.data()), page.size()));
  const Outcome run = Orvane("--simulate " + Drives() + " attributes /dev/sda");
  EXPECT_EQ(run.status, kGood) << run.err;
  EXPECT_EQ(run.out, "Drive 0 (" + (dir_ / "drives" / "0").string() + "): SMART attributes\n" +
                         " ID  ATTRIBUTE_NAME                  FLAGS      HEX  VALUE    WORST"
                         "         RAW_VALUE  RAW_BYTES\n"
                         "  9  Power_On_Hours                  -O--CK  0x0032     98       97"
                         "        4328719365  00000102030405\n"
                         "194  Temperature_Celsius             -O---K  0x0022    100      100"
                         "           1310758  00000000140026\n"
                         "238  Unknown_Attribute               ------  0x0000    100      100"
                         "    37603585123959  11223344556677\n");
  const json doc = ParseJson(Orvane("--simulate " + Drives() + " attributes 0 --json").out);
  const json& table = Drive(doc, 0)["attributes"];
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[2], json({{"id", 238},
                            {"name", "Unknown_Attribute"},
                            {"flags", 0},
                            {"flag_letters", "------"},
                            {"current", 100},
                            {"worst", 100},
                            {"raw", 0x223344556677ull},
                            {"raw_56", 0x11223344556677ull},
                            {"raw_bytes", "11223344556677"}}));
  // The report's JSON carries the table of every drive.
  const json report = ParseJson(Orvane("--simulate " + Drives() + " --json").out);
  EXPECT_EQ(Drive(report, 0)["attributes"], table);
  EXPECT_EQ(Orvane("--simulate " + Drives() + " attributes 3").status, kDriveFailed);
}

// An NVMe drive through the report: its figures in text, JSON and
// Prometheus, its history (unexpected power losses from unsafe shutdowns,
// data read and written from data units, the lifetime learnt from
// percentage used) over clock steps forward, into a new day and back, and
// `orvane history` of its rings.
class NvmeCliTest : public CliTest {
 protected:
  // An NVMe drive 3 with these health log counters.
  void SetNvme(std::uint64_t read, std::uint64_t written, std::uint64_t shutdowns, int used,
               const std::string& more = "") {
    MakeDrive(
        "drive 3\nnvme\nmodel NV Test\nserial NVT0001\nfirmware 1.0\n"
        "nvme-capacity 500107862016\ntemperature-kelvin 310\navailable-spare 90\n"
        "spare-threshold 10\npower-on-hours 1200\ndata-units-read " +
        std::to_string(read) + "\ndata-units-written " + std::to_string(written) +
        "\nunsafe-shutdowns " + std::to_string(shutdowns) + "\npercentage-used " +
        std::to_string(used) + "\n" + more);
  }
  Outcome Report(const std::string& clock, const std::string& form) {
    return Orvane(
        "--simulate " + Drives() + " " + form + " --state-dir " + Quote((dir_ / "st").string()),
        {"ORVANE_SIM_CLOCK=" + clock});
  }
  json At(const std::string& clock) {
    const Outcome run = Report(clock, "--json");
    EXPECT_EQ(run.status, kGood) << run.err;
    const json doc = ParseJson(run.out);
    EXPECT_EQ(doc["drives"].size(), 0u) << "an NVMe drive is no ATA drive";
    EXPECT_EQ(doc["nvme_drives"].size(), 1u);
    return doc["nvme_drives"][0];
  }
  static double Gib(double units) { return units * 512000 / 1073741824.0; }
};

TEST_F(NvmeCliTest, FiguresAndHistoryOverClockSteps) {
  SetNvme(2000000, 3000000, 40, 4);
  json d = At("2026-12-18 09:10:00");
  EXPECT_EQ(d["device"], "nvme3n1");
  EXPECT_EQ(d["model"], "NV Test");
  EXPECT_EQ(d["serial"], "NVT0001");
  EXPECT_EQ(d["capacity_bytes"], 500107862016);
  EXPECT_EQ(d["temperature_celsius"], 37);  // 310 K
  EXPECT_EQ(d["health_status_name"], "good");
  EXPECT_EQ(d["data_read_bytes"], 2000000ull * 512000);
  EXPECT_EQ(d["data_written_bytes"], 3000000ull * 512000);
  EXPECT_EQ(d["unexpected_power_losses"], 40);
  EXPECT_EQ(d["lifetime_percent"], 96);
  // The first run takes the baselines: no rate learnt yet, nothing counted.
  EXPECT_TRUE(d["lifetime_by_workload_days"].is_null());
  EXPECT_EQ(d["power_losses_this_hour"], 0);
  EXPECT_EQ(d["written_gib_today"], 0.0);

  SetNvme(2001000, 3004000, 42, 4);
  d = At("2026-12-18 09:40:00");
  EXPECT_EQ(d["power_losses_this_hour"], 2);
  EXPECT_EQ(d["power_losses_today"], 2);
  EXPECT_DOUBLE_EQ(d["read_gib_this_hour"].get<double>(), Gib(1000));
  EXPECT_DOUBLE_EQ(d["written_gib_today"].get<double>(), Gib(4000));
  EXPECT_TRUE(d["lifetime_by_workload_days"].is_null()) << "the same day: still the baseline";

  // The next hour of the day, then the next day: a rate is learnt.
  SetNvme(2001500, 3005000, 43, 4);
  d = At("2026-12-18 10:05:00");
  EXPECT_EQ(d["power_losses_this_hour"], 0);
  EXPECT_EQ(d["power_losses_today"], 3);
  EXPECT_DOUBLE_EQ(d["written_gib_this_hour"].get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(d["written_gib_today"].get<double>(), Gib(5000));
  SetNvme(2002000, 3009000, 44, 5);
  d = At("2026-12-19 09:00:00");
  EXPECT_EQ(d["power_losses_today"], 0);
  EXPECT_EQ(d["power_losses_this_week"], 4);
  EXPECT_DOUBLE_EQ(d["written_gib_this_week"].get<double>(), Gib(9000));
  ASSERT_TRUE(d["lifetime_by_workload_days"].is_number()) << d.dump();
  EXPECT_GT(d["lifetime_by_workload_days"], 0);

  // Text and Prometheus say the same figures.
  const Outcome text = Report("2026-12-19 09:01:00", "");
  EXPECT_NE(text.out.find("NVMe drive 3 (sim:3)\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  Unexpected power losses:  44\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  Power losses this week:   4\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  Temperature (Celsius):    37\n"), std::string::npos) << text.out;
  const Outcome prom = Report("2026-12-19 09:02:00", "--prometheus");
  for (const std::string& line :
       {std::string("orvane_drive_info{device=\"nvme3n1\",serial=\"NVT0001\",model=\"NV Test\","
                    "firmware=\"1.0\"} 1\n"),
        std::string("orvane_unexpected_power_losses_total{device=\"nvme3n1\"} 44\n"),
        std::string("orvane_power_losses_this_week{device=\"nvme3n1\"} 4\n"),
        std::string("orvane_written_bytes_total{device=\"nvme3n1\"} 1540608000000\n"),
        std::string("orvane_power_on_seconds_total{device=\"nvme3n1\"} 4320000\n"),
        std::string("orvane_nvme_available_spare_ratio{device=\"nvme3n1\"} 0.9\n"),
        std::string("orvane_lifetime_remaining_ratio{device=\"nvme3n1\"} 0.95\n")}) {
    EXPECT_NE(prom.out.find(line), std::string::npos) << line << prom.out;
  }
  ASSERT_STRNE(ORVANE_PROMTOOL, "") << "promtool not found (Debian package prometheus)";
  WriteFile(dir_ / "nvme.prom", prom.out);
  const std::string check = std::string(ORVANE_PROMTOOL) + " check metrics < " +
                            Quote((dir_ / "nvme.prom").string()) + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << prom.out;

  // orvane history: the drive's rings by day, in GiB and power losses.
  const json view =
      ParseJson(Orvane("history --json --state-dir " + Quote((dir_ / "st").string())).out);
  ASSERT_EQ(view["drives"].size(), 1u) << view.dump();
  EXPECT_EQ(view["drives"][0]["section"], "NVT0001");
  EXPECT_EQ(view["drives"][0]["kind"], "nvme");
  const json& days = view["drives"][0]["days"];
  ASSERT_EQ(days.size(), 2u) << days.dump();
  EXPECT_EQ(days[0]["date"], "2026-12-18");
  EXPECT_EQ(days[0]["power_losses"], 4);
  EXPECT_DOUBLE_EQ(days[0]["written_gib"].get<double>(), Gib(9000));
  EXPECT_TRUE(days[0]["workload"].is_null());
  const Outcome history_text = Orvane("history --state-dir " + Quote((dir_ / "st").string()));
  EXPECT_NE(history_text.out.find("\nNVMe drive NVT0001\n"), std::string::npos) << history_text.out;
  EXPECT_NE(history_text.out.find("  2026-12-18  "), std::string::npos) << history_text.out;

  // The clock steps back a day: every history takes a new baseline, so
  // nothing is counted and no rate is learnt, never a wrapped count.
  SetNvme(2002500, 3010000, 45, 5);
  d = At("2026-12-18 08:00:00");
  EXPECT_EQ(d["power_losses_this_hour"], 0);
  EXPECT_EQ(d["power_losses_this_week"], 0);
  EXPECT_DOUBLE_EQ(d["written_gib_this_week"].get<double>(), 0.0);
  EXPECT_TRUE(d["lifetime_by_workload_days"].is_null());
  // --no-history leaves the history figures out.
  const json none = ParseJson(Report("2026-12-18 08:10:00", "--json --no-history").out);
  EXPECT_FALSE(none["nvme_drives"][0].contains("power_losses_today"));
  EXPECT_EQ(none["nvme_drives"][0]["unexpected_power_losses"], 45);
}

// Hostile or failing NVMe pages: every figure they do not give is absent
// (null in JSON, "n/a (why)" in text, no sample), never 0 and never a
// crash; a page that fails is a drive that failed (exit bit 2).
TEST_F(NvmeCliTest, HostilePagesGiveAbsentFigures) {
  std::string all_ones;  // data units read: 2^128 - 1, beyond 2^128 bytes
  for (int b = 32; b < 48; ++b) all_ones += "nvme-smart-byte " + std::to_string(b) + " 255\n";
  const struct {
    const char* name;
    std::string more;
    int status;
    std::vector<std::pair<std::string, std::string>> absent;  // figure, reason in text
  } cases[] = {
      {"identify error",
       "fault nvme-identify error 0x02\n",
       kDriveFailed,
       {{"serial", "Identify Controller failed"},
        {"capacity_bytes", "Identify Controller failed"},
        {"power_losses_today", "Identify Controller failed"}}},
      {"health log not delivered",
       "fault nvme-smart request-fail 5\n",
       kDriveFailed,
       {{"temperature_celsius", "health log failed"},
        {"unexpected_power_losses", "health log failed"},
        {"health_status", "health log failed"},
        {"lifetime_by_workload_days", "health log failed"}}},
      {"short health log",
       "fault nvme-smart short 100\n",
       kDriveFailed,
       {{"percentage_used", "health log failed"}}},
      {"zeroed pages",
       "fault any untouched\n",
       kGood,
       {{"temperature_celsius", "no temperature reading"},
        {"capacity_bytes", "capacity unknown"},
        {"power_losses_today", "no serial number"}}},
      {"out of range",
       "nvme-smart-byte 1 0\nnvme-smart-byte 2 0\navailable-spare 255\n" + all_ones,
       kGood,
       {{"temperature_celsius", "no temperature reading"},
        {"available_spare_percent", "no spare reading"},
        {"data_read_bytes", "beyond 2^128 bytes"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "drives");
    SetNvme(100, 200, 3, 2, c.more);
    const Outcome json_run = Report("2026-12-18 09:00:00", "--json");
    EXPECT_EQ(json_run.status, c.status) << json_run.err;
    const json doc = ParseJson(json_run.out);
    ASSERT_EQ(doc["nvme_drives"].size(), 1u) << json_run.out;
    const json& d = doc["nvme_drives"][0];
    EXPECT_EQ(d.contains("error"), c.status == kDriveFailed) << d.dump();
    const Outcome text = Report("2026-12-18 09:01:00", "");
    const Outcome prom = Report("2026-12-18 09:02:00", "--prometheus");
    EXPECT_EQ(text.status, c.status);
    EXPECT_EQ(prom.status, c.status);
    for (const auto& [figure, why] : c.absent) {
      SCOPED_TRACE(figure);
      EXPECT_TRUE(d[figure].is_null()) << d.dump();
      EXPECT_NE(text.out.find(" n/a (" + why + ")\n"), std::string::npos) << text.out;
    }
    // No sample of an absent figure: the spare and the temperature of a
    // drive that gives none are not 0.
    if (d["temperature_celsius"].is_null()) {
      EXPECT_EQ(prom.out.find("orvane_temperature_celsius{device=\"nvme3n1\"}"), std::string::npos);
    }
    if (d["available_spare_percent"].is_null()) {
      EXPECT_EQ(prom.out.find("orvane_nvme_available_spare_ratio{device=\"nvme3n1\"}"),
                std::string::npos);
    }
  }
}
