// orvane's report as a user runs it, on the example drives and on virtual
// drives: text, JSON and Prometheus metrics, -o, the exit status bits and
// --help, and drive texts and paths that are no clean text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli_fixture.h"

namespace orvane::cli_test {
namespace {

// Runs the program and compares its output, standard error and exit status with literal text,
// parsed JSON and metric lines. The first tests read the five example drives that --simulate takes
// when no directory is named, so the same figures come back in text, JSON and metrics. Later tests
// build drives under dir_, which has to happen before the run that reads them. Metrics also go
// through a file to promtool. Escaped and Label work out the expected texts for odd bytes
// independently of the program.
TEST_F(CliTest, TextReportOfTheExampleDrives) {
  const Outcome run = Orvane("--simulate");
  // Drive 1 has a warning and drive 3 is bad, so both health bits are set, 4 + 8 = 12. A health
  // verdict alone writes nothing to standard error.
  EXPECT_EQ(run.status, kExamples) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string& out = run.out;
  EXPECT_NE(out.find("4 supported drives (virtual drives from " ORVANE_EXAMPLE_DRIVES ")"),
            std::string::npos)
      << out;
  // An entry of several lines is searched for as one block, so it also fixes the order of the
  // fields and lets no other line in between. Sizes in brackets are decimal: 256,060,514,304 /
  // 10^9 gives 256.1 GB.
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
  EXPECT_NE(run.out.find("6 drives"), std::string::npos) << run.out;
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
  // The six ATA drives, then the NVMe drive.
  ASSERT_EQ(doc["drives"].size(), 7u);
  EXPECT_EQ(doc["drives"][6]["protocol"], "NVMe");

  const json expected0 = {
      {"protocol", "ATA"},
      {"device", ORVANE_EXAMPLE_DRIVES "/0"},  // a virtual drive's disk name is its path
      {"index", 0},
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
      // The library supports it: its rule decides; the drive's own word
      // passes. It keeps no Device Statistics.
      {"verdict_rule", "library"},
      {"verdict_detail", "the library's health rule"},
      {"smart_status_passed", true},
      {"percentage_used", nullptr},
      {"data_read_bytes", nullptr},
      {"data_written_bytes", nullptr},
      {"highest_temperature_celsius", nullptr},
      {"lowest_temperature_celsius", nullptr},
      {"reallocated_sectors", nullptr},
      {"pending_errors", nullptr},
      {"reported_uncorrectable_errors", nullptr},
      {"interface_crc_errors", nullptr},
      {"read_gib_this_hour", nullptr},
      {"read_gib_today", nullptr},
      {"read_gib_this_week", nullptr},
      {"written_gib_this_hour", nullptr},
      {"written_gib_today", nullptr},
      {"written_gib_this_week", nullptr},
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
    static const std::set<std::string> later = {
        "vantrel_supported",         "attributes",         "thresholds_absent",
        "lifetime_percent",          "lifetime_days",      "lifetime_by_workload_percent",
        "lifetime_by_workload_days", "workload_today",     "workload_this_week",
        "power_losses_this_hour",    "power_losses_today", "power_losses_this_week"};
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
  // No lettered volume: no used space, and why (not a 0).
  EXPECT_TRUE(Drive(doc, 3)["used_bytes"].is_null());
  EXPECT_TRUE(Drive(doc, 3)["used_percent"].is_null());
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
           std::string("orvane_workload_log_read_bytes_last_hour{device=\"" ORVANE_EXAMPLE_DRIVES
                       "/4\"} 2147483648\n"),
           std::string("orvane_build_info{version=\""),
       }) {
    EXPECT_NE(run.out.find(line), std::string::npos) << "missing " << line << "in\n" << run.out;
  }
  for (const char* gone : {"orvane_device_info", "_percent{", "_percent ", "_gib_",
                           "index=", "serial=\"OVD00000002\"}", "orvane_workload_today",
                           "orvane_read_bytes_last_", "orvane_written_bytes_last_"}) {
    EXPECT_EQ(run.out.find(gone), std::string::npos) << gone << " in\n" << run.out;
  }
  // The verdict as a state set: each drive with a verdict has every state,
  // 1 for its own.
  const std::map<std::string, std::string> verdicts = {
      {"/0", "good"}, {"/1", "warning"}, {"/3", "bad"}, {"/4", "good"}};
  for (const auto& [drive, verdict] : verdicts) {
    for (const char* state : {"good", "warning", "bad", "identify_failed", "smart_failed"}) {
      const std::string line = "orvane_health_state{device=\"" ORVANE_EXAMPLE_DRIVES + drive +
                               "\",state=\"" + state + "\"} " + (verdict == state ? "1" : "0") +
                               "\n";
      EXPECT_NE(run.out.find(line), std::string::npos) << "missing " << line;
    }
  }
  // The workload total in the drive's own unit, by a name that says so.
  EXPECT_NE(run.out.find("orvane_workload_drive_units_today{" + drive0 + "} "), std::string::npos);
  ASSERT_STRNE(ORVANE_PROMTOOL, "") << "promtool not found (Debian package prometheus)";
  const fs::path file = dir_ / "orvane.prom";
  WriteFile(file, run.out);
  const std::string check = std::string(ORVANE_PROMTOOL) + " check metrics < " +
                            Quote(file.string()) + " >" + Quote((dir_ / "lint").string()) + " 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << ReadFile(dir_ / "lint");
}

TEST_F(CliTest, OutputFileIsReplacedAtomically) {
  const fs::path file = dir_ / "out" / "orvane.prom";
  // The report gets a directory of its own, so the listing below can demand exactly one name. The
  // hard link is put outside it for the same reason.
  fs::create_directories(file.parent_path());
  WriteFile(file, "old\n");
  // A second name of the old file keeps the old content only if the new
  // report came in by rename, not by writing over the file in place.
  fs::create_hard_link(file, dir_ / "old-link");

  const Outcome run = Orvane("--simulate --prometheus --output " + Quote(file.string()));
  EXPECT_EQ(run.status, kExamples) << run.err;
  EXPECT_EQ(run.out, "");
  // Comparing two separate runs works only while the metrics hold nothing that changes from run to
  // run, such as the time.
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
  // The drives were read before the write failed, so their health bits stay: 64 + 4 + 8 = 76.
  EXPECT_EQ(failed.status, kOutput | kExamples);
  // rfind with position 0 looks at the start of the text only, which makes it a test for a prefix.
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
      {"--json --prometheus --simulate",
       {},
       kUsage,
       "orvane: --json and --prometheus exclude each other"},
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
  EXPECT_EQ(built_in_doc["json_format_version"], json({3, 2}));
  // A drive that is not there: one line, by the name given, and no report
  // of no drive under it.
  for (const std::string name : {"5", "/dev/sdz", "sdz"}) {
    const Outcome absent = Orvane("--simulate " + healthy + " " + name);
    EXPECT_EQ(absent.status, kDriveFailed) << name;
    EXPECT_EQ(absent.out, "") << name;
    const std::string index = name == "5" ? "5" : "25";
    EXPECT_EQ(absent.err, "orvane: " + name + ": no such drive (" +
                              (dir_ / "0-healthy" / index).string() + ")\n");
  }
  // CLI11's own words only where they tell a user what to do.
  for (const auto& [args, message] : std::vector<std::pair<std::string, std::string>>{
           {"history abc", "orvane: DAYS: give a whole number from 1 to 7, not \"abc\""},
           {"history 8", "orvane: DAYS: give a whole number from 1 to 7, not \"8\""},
           {"serve --interval 0", "orvane: --interval: give a whole number from 1 to 86400"}}) {
    const Outcome run = Orvane("--simulate " + healthy + " " + args);
    EXPECT_EQ(run.status, kUsage) << args;
    EXPECT_EQ(run.err.rfind(message, 0), 0u) << run.err;
  }
}

// One subcommand a command line: a second is refused, not run in the
// first one's place or ignored.
TEST_F(CliTest, OneSubcommandAtATime) {
  // In these rows the first subcommand has its arguments complete, so the second word could be
  // mistaken for one more argument. The message names the two in the order in which they were
  // typed.
  for (const auto& [args, message] : std::vector<std::pair<std::string, std::string>>{
           {"page 0 identify attributes 0", "page and attributes"},
           {"history 3 attributes 0", "history and attributes"},
           {"attributes 0 serve", "attributes and serve"},
           {"page 0 smart history", "page and history"}}) {
    const Outcome run = Orvane("--simulate " + args);
    EXPECT_EQ(run.status, kUsage) << args;
    // Empty output shows that neither of the two subcommands ran.
    EXPECT_EQ(run.out, "") << args;
    EXPECT_EQ(run.err, "orvane: " + message + " are two subcommands: give one at a time\n") << args;
  }
}

// --help names the environment variables and every exit status bit.
TEST_F(CliTest, HelpListsEnvironmentAndExitStatus) {
  const Outcome run = Orvane("--help");
  EXPECT_EQ(run.status, kGood);
  for (const char* text :
       {"ORVANE_DEBUG", "ORVANE_SIM_DRIVES", "ORVANE_SIM_LOG", "Exit status",
        "   1  the command line", "   2  a drive could not", "   4  a drive's health is warning",
        "   8  a drive's health is bad", "  16  no drive", "  64  the output", "attributes",
        "--scan", "-d,--device"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }
  // No bit orvane never sets; no CLI11 "Excludes:" among the option lines.
  EXPECT_EQ(run.out.find("  32  "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Excludes"), std::string::npos) << run.out;
  const Outcome version = Orvane("--version --simulate");
  EXPECT_EQ(version.status, kGood) << version.err;
  EXPECT_EQ(version.out.rfind("orvane 1.", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("libOrvaneSim.so 1.0.0.424\n"), std::string::npos) << version.out;
}

TEST_F(CliTest, NoSupportedRealDrivePointsToSimulate) {
  // The test machine has no supported drive (no firmware revision with SF).
  const Outcome run = Orvane("");
  // This run looks at the machine's own drives, so another status says something about the machine
  // and skips the test.
  if (run.status != kNoDrive) GTEST_SKIP() << "this machine has a supported drive";
  EXPECT_NE(run.err.find("orvane --simulate"), std::string::npos) << run.err;
}

// The escaping orvane documents for drive texts: printable ASCII stays, a
// backslash doubles, every other byte is \xNN.
std::string Escaped(const std::string& bytes) {
  std::string out;
  // The byte has to be unsigned: as a signed char 0xFF would be negative, and so would the index c
  // >> 4. Unsigned it gives 15 and 15, hence \xff.
  for (unsigned char c : bytes) {
    // The backslash is itself printable, so it has to be caught before the range test. Left
    // single, a model with the four characters \x41 would look like an escaped byte.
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
  // A newline needs no case here because the texts have been through Escaped first, which made it
  // \x0a. The order matters: Label then doubles that backslash, and a backslash of the model
  // itself ends up as four.
  for (char c : text) out += c == '\\' ? "\\\\" : c == '"' ? "\\\"" : std::string(1, c);
  return out;
}

// Model numbers holding every byte value 0x00 to 0xFF, 40 a drive: the text
// report shows no control byte, the JSON document parses, and promtool
// accepts the metrics; each model comes out escaped the documented way.
TEST_F(CliTest, EveryByteOfAModelIsShownSafely) {
  const std::string healthy = ReadFile(fs::path(ORVANE_EXAMPLE_DESCRIPTIONS) / "0-healthy.txt");
  std::vector<std::string> expected;
  // Seven drives of 40 characters give 280 places, enough for the 255 values from 1 up; the byte 0
  // is placed separately.
  for (int k = 0; k < 7; ++k) {
    std::string description = healthy;
    // The description of drive 0 serves for the others too once its number is replaced; "drive 0"
    // is 7 characters long.
    description.replace(description.find("drive 0"), 7, "drive " + std::to_string(k));
    MakeDrive(description);
    std::string model(40, ' ');
    for (int i = 0; i < 40; ++i) {
      // Drive 0 gets 1 to 40 and drive 6 starts at 241, so it reaches 255 at i = 14 and keeps
      // spaces after that.
      const int value = 1 + 40 * k + i;
      if (value <= 0xFF) model[i] = static_cast<char>(value);
    }
    // Place 30 lies in the padding behind the 15 values of drive 6, so the NUL cuts off spaces
    // only and hides none of the bytes under test.
    if (k == 6) model[30] = '\0';  // the library's text ends at a NUL
    const fs::path file = dir_ / "drives" / std::to_string(k) / "identify.bin";
    std::string page = ReadFile(file);
    ASSERT_EQ(page.size(), 512u);
    for (int i = 0; i < 40; i += 2) {  // words 27 to 46, first character in the high byte
      // Word 27 starts at byte 54. Its high byte is the second one in the file, so character 0
      // goes to byte 55 and character 1 to byte 54.
      page[54 + i] = model[i + 1];
      page[54 + i + 1] = model[i];
    }
    // The changed page replaces the one MakeDrive wrote, so this has to come after MakeDrive.
    WriteFile(file, page);
    // Where there is no NUL, find gives npos and substr keeps the whole model.
    std::string text = model.substr(0, model.find('\0'));
    // Only spaces at the end go: the space that drive 0 holds at place 31 is one of its values and
    // stays. For a text of nothing but spaces npos + 1 is 0, which leaves it empty.
    text = text.substr(0, text.find_last_not_of(' ') + 1);
    // Leading spaces go as well. The size stands in when no other character is found, because
    // substr throws for a start beyond the end.
    text =
        text.substr(text.find_first_not_of(' ') == std::string::npos ? text.size()
                                                                     : text.find_first_not_of(' '));
    expected.push_back(Escaped(text));
  }

  const Outcome text = Orvane("--simulate " + Drives());
  EXPECT_EQ(text.status, kGood) << text.err;
  for (unsigned char c : text.out) {
    // The newline is the only control byte allowed, as it ends the report's own lines; a newline
    // out of a model has to appear as \x0a.
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << int(c) << " in\n" << text.out;
  }
  for (const std::string& model : expected) {
    // The newline after the model shows that no padding is left behind it.
    EXPECT_NE(text.out.find("  Model:                     " + model + "\n"), std::string::npos)
        << model << "\n"
        << text.out;
  }

  const Outcome doc_run = Orvane("--simulate " + Drives() + " --json");
  EXPECT_EQ(doc_run.status, kGood) << doc_run.err;
  const json doc = ParseJson(doc_run.out);
  // Parsing undoes JSON's own escaping of the backslash, so the value equals the text of the
  // report.
  for (int k = 0; k < 7; ++k) EXPECT_EQ(Drive(doc, k)["model"], expected[k]) << k;

  const Outcome metrics = Orvane("--simulate " + Drives() + " --prometheus");
  EXPECT_EQ(metrics.status, kGood) << metrics.err;
  for (int k = 0; k < 7; ++k) {
    // The comma in front makes sure that the label's full name is model and not just the end of a
    // longer name.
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
  // 0xFF cannot occur in UTF-8, while 0xC3 0xBC is one valid character of two bytes, so the name
  // holds both kinds.
  const fs::path odd = dir_ / "drives-\xff-\xc3\xbc";
  const std::string cmd = Quote(ORVANE_MKDRIVE) + " " + Quote(odd.string()) + " " +
                          Quote(std::string(ORVANE_EXAMPLE_DESCRIPTIONS) + "/0-healthy.txt");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const Outcome run = Orvane("--simulate " + Quote(odd.string()) + " --json");
  EXPECT_EQ(run.status, kGood) << run.err;
  const json doc = ParseJson(run.out);
  // The expected name has the four characters \xff in place of the bad byte, and the two-byte
  // character unchanged. Paths differ here from drive texts, where Escaped turns every byte
  // outside printable ASCII into an escape.
  EXPECT_EQ(doc["drives_directory"], (dir_ / "drives-\\xff-\xc3\xbc").string());
  // Element 2 is the directory, after the program and --simulate. The shell has removed the
  // quotes, and the same escaping applies as above.
  EXPECT_EQ(doc["command_line"][2], (dir_ / "drives-\\xff-\xc3\xbc").string());
}

}  // namespace
}  // namespace orvane::cli_test
