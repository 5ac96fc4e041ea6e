// A fleet of machines in one Prometheus: 20 orvane serve on loopback, each
// over its own virtual drives, scraped by one real Prometheus server with
// the shipped alert and recording rules. Every query of the dashboard and
// every alert is checked against what each machine's own report says of
// its drives.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "process.h"

namespace orvane::serve_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kMachines = 20;
// The drives' local time; the machine whose clock steps is then 3 days
// ahead.
constexpr const char* kClock = "2026-12-01 10:00:00";
constexpr const char* kSteppedClock = "2026-12-04 10:00:00";

// Drive descriptions for orvane-mkdrive. One of the library's drives.
std::string Ours(int index, const std::string& serial, long erase, int temperature, long losses) {
  std::ostringstream out;
  out << "drive " << index << "\nmodel Orvane Demo SSD 512GB\nserial " << serial
      << "\nfirmware SFA10R42\nsectors48 1000215216\nsmart-version 2.1\npe-cycle-field 30\n"
      << "bad-block-limit 200\nattribute 0x09 9000\nattribute 0xA4 " << erase
      << "\nattribute 0xA6 2\nattribute 0xA7 0\nattribute 0xC0 " << losses << "\nattribute 0xC2 "
      << temperature << "\nattribute 0xF1 60000\n";
  return out.str();
}

// A drive of another maker: no erase count, no power-loss count; a
// temperature only when given (and then a self-assessment that passes;
// without, no thresholds either: nothing its verdict could come from);
// with `used`, the Device Statistics log's percentage used and logical
// sectors written.
std::string OtherMaker(int index, const std::string& serial, const std::string& model,
                       std::optional<int> temperature, std::optional<int> used = {}) {
  std::ostringstream out;
  out << "drive " << index << "\nmodel " << model << "\nserial " << serial
      << "\nfirmware MK02\nsectors48 937703088\nsmart-version 1.0\nattribute 0x09 4000\n";
  out << (temperature ? "attribute 0xC2 " + std::to_string(*temperature) + "\nsmart-status passed\n"
                      : std::string("no-thresholds\n"));
  if (used) {
    out << "device-statistic 1 0x10 4000\ndevice-statistic 1 0x18 2000000000\n"
        << "device-statistic 7 0x08 " << *used << "\n";
  }
  return out.str();
}

// An NVMe drive that wrote `written` data units (512,000 bytes each).
std::string Nvme(int index, const std::string& serial, long written, int used) {
  std::ostringstream out;
  out << "drive " << index << "\nnvme\nmodel Orvane Demo NVMe 1TB\nserial " << serial
      << "\nfirmware 3B2QGXA7\nnvme-capacity 1000204886016\ntemperature-kelvin 312\n"
      << "available-spare 100\nspare-threshold 10\npercentage-used " << used
      << "\ndata-units-read 1000000\ndata-units-written " << written
      << "\npower-cycles 40\npower-on-hours 3000\nunsafe-shutdowns 3\n";
  return out.str();
}

// The machines that something happens to, and to which drive.
constexpr int kExamples = 0;       // the example drives
constexpr int kFailing = 3;        // drive 2 fails SMART READ DATA
constexpr int kNoTemperature = 5;  // its other maker's drive: no temperature, no own word
constexpr int kVanishing = 7;      // drive 2 vanishes during the run
constexpr int kNoHistory = 9;      // its history file is a folder: orvane cannot keep it
constexpr int kStepping = 11;      // its clock steps 3 days ahead, drive 0 wears 500 cycles
constexpr int kHot = 13;           // drive 0 at 75 °C
constexpr int kWornOut = 15;       // drive 0 at 2,950 of 3,000 cycles
constexpr int kPowerLoss = 17;     // drive 0 loses power, NVMe drive 9 writes, during the run

std::string Name(int machine) {
  char name[8];
  std::snprintf(name, sizeof name, "m%02d", machine);
  return name;
}

struct Machine {
  int number = 0;
  std::string dir;  // desc/, drives/, state/, serve.log
  std::string clock = kClock;
  std::vector<std::string> descriptions;  // file names under desc/
  std::optional<Child> exporter;
  int port = 0;
};

// The drive descriptions of machine `m` (the example drives' for machine 0).
std::vector<std::pair<std::string, std::string>> Drives(int m) {
  const std::string s = "FL" + std::to_string(100 + m) + "-";
  std::vector<std::pair<std::string, std::string>> d;
  if (m == kExamples) {
    for (const auto& entry : fs::directory_iterator(ORVANE_EXAMPLE_DESCRIPTIONS)) {
      if (entry.path().extension() == ".txt")
        d.emplace_back(entry.path().filename().string(), ReadFile(entry.path().string()));
    }
    return d;
  }
  const long erase = m == kStepping ? 500 : m == kWornOut ? 2950 : 100 + 37 * m;
  d.emplace_back("0.txt", Ours(0, s + "0", erase, m == kHot ? 75 : 30 + m, 10 + m));
  d.emplace_back("1.txt", OtherMaker(1, s + "1", m % 2 ? "Acme SATA SSD 480GB" : "Brandt 1TB SSD",
                                     m == kNoTemperature ? std::nullopt : std::optional<int>(33),
                                     m % 4 == 1 ? std::optional<int>(m) : std::nullopt));
  if (m == kFailing)
    d.emplace_back("2.txt", Ours(2, s + "2", 300, 35, 4) + "fault smart error 0x04\n");
  if (m == kVanishing) d.emplace_back("2.txt", Ours(2, s + "2", 300, 35, 4));
  if (m % 3 == 2 || m == kPowerLoss) d.emplace_back("9.txt", Nvme(9, s + "9", 5000000 + m, m));
  return d;
}

// Writes machine m's drives from its descriptions (into `out`, its drives
// folder by default).
void MakeDrives(Machine& machine, const std::string& out = {}) {
  std::string make =
      std::string(ORVANE_MKDRIVE) + " " + (out.empty() ? machine.dir + "/drives" : out);
  for (const auto& file : machine.descriptions) make += " " + machine.dir + "/desc/" + file;
  ASSERT_EQ(std::system((make + " >/dev/null").c_str()), 0) << make;
}

void Start(Machine& machine) {
  const std::string log = machine.dir + "/serve.log";
  std::ofstream(log, std::ios::trunc).close();
  machine.exporter.emplace(
      std::vector<std::string>{ORVANE_CLI, "serve", "--listen", "127.0.0.1:0", "--interval", "1",
                               "--state-dir", machine.dir + "/state", "--simulate",
                               machine.dir + "/drives"},
      machine.dir, log, std::vector<std::string>{"ORVANE_SIM_CLOCK=" + machine.clock});
  machine.port = NumberInLog(*machine.exporter, log, "serving http://127.0.0.1:");
}

// The targets for Prometheus' file discovery, each machine by its name
// (the label instance), whatever its port; replaced whole.
void WriteTargets(const std::vector<Machine>& machines, const std::string& file) {
  json targets = json::array();
  for (const auto& m : machines) {
    targets.push_back({{"targets", {"127.0.0.1:" + std::to_string(m.port)}},
                       {"labels", {{"instance", Name(m.number)}}}});
  }
  std::ofstream(file + ".tmp") << targets.dump();
  fs::rename(file + ".tmp", file);
}

// What a machine's own report says of a drive: the figures the dashboard
// and the alerts read, absent where the report has null.
struct Figures {
  std::string key;  // "m03 /path/drives/2": instance and device label
  bool present = true, up = true;
  std::optional<double> health, temperature, lifetime_seconds, wear;
  std::optional<double> wear_days, workload_days;  // the two estimates
  bool written = false, power_losses = false;
  std::optional<bool> self_assessment_passed;
};

std::optional<double> Number(const json& drive, const char* key) {
  if (drive.contains(key) && drive[key].is_number()) return drive[key].get<double>();
  return std::nullopt;
}

// orvane --all --json over the machine's drives, at its clock, on a copy of
// its history file as it is now.
std::vector<Figures> Report(const Machine& machine) {
  const std::string copy = machine.dir + "/state-copy";
  fs::remove_all(copy);
  fs::copy(machine.dir + "/state", copy, fs::copy_options::recursive);
  const std::string command = "ORVANE_SIM_CLOCK='" + machine.clock + "' " + ORVANE_CLI +
                              " --all --json --state-dir " + copy + " --simulate " + machine.dir +
                              "/drives 2>/dev/null";
  const std::string text = CommandOutput(command);
  const json report = json::parse(text, nullptr, false);
  std::vector<Figures> drives;
  if (report.is_discarded()) {
    ADD_FAILURE() << command << ": " << text;
    return drives;
  }
  // Each drive by its device, the label its series have.
  for (const auto& d : report.value("drives", json::array())) {
    if (d.value("ata_device", true) == false) continue;
    Figures f;
    f.key = Name(machine.number) + " " + d["device"].get<std::string>();
    f.up = !d.contains("error");
    f.health = Number(d, "health_status");
    f.temperature = Number(d, "temperature_celsius");
    f.wear_days = Number(d, "lifetime_days");
    f.workload_days = Number(d, "lifetime_by_workload_days");
    if (f.wear_days || f.workload_days) {
      f.lifetime_seconds =
          86400 * std::min(f.wear_days.value_or(1e12), f.workload_days.value_or(1e12));
    }
    const auto erase = Number(d, "average_erase_count"), rating = Number(d, "pe_cycle_rating"),
               used = Number(d, "percentage_used");
    if (erase && rating && *rating > 0) f.wear = *erase / *rating;
    if (used) f.wear = std::max(f.wear.value_or(0), *used / 100);
    f.written = Number(d, "data_written_bytes") || Number(d, "written_gib_last_day");
    f.power_losses = Number(d, "unexpected_power_losses").has_value();
    if (d.contains("smart_status_passed") && d["smart_status_passed"].is_boolean())
      f.self_assessment_passed = d["smart_status_passed"].get<bool>();
    drives.push_back(f);
  }
  return drives;
}

// The key of a series of a query's answer: its instance and device.
std::string Key(const json& sample) {
  const auto& m = sample["metric"];
  return m.value("instance", "") + " " + m.value("device", "");
}

double Value(const json& sample) { return std::stod(sample["value"][1].get<std::string>()); }

std::set<std::string> Keys(const json& result) {
  std::set<std::string> keys;
  for (const auto& s : result) keys.insert(Key(s));
  return keys;
}

template <typename Pred>
std::set<std::string> Where(const std::vector<Figures>& drives, Pred pred) {
  std::set<std::string> keys;
  for (const auto& d : drives) {
    if (pred(d)) keys.insert(d.key);
  }
  return keys;
}

// "" when `got` is `want`, else what is missing and what is too much.
std::string Differ(const std::set<std::string>& got, const std::set<std::string>& want) {
  std::string missing, extra;
  for (const auto& k : want) {
    if (!got.count(k)) missing += " [" + k + "]";
  }
  for (const auto& k : got) {
    if (!want.count(k)) extra += " [" + k + "]";
  }
  if (missing.empty() && extra.empty()) return "";
  return "missing" + (missing.empty() ? " none" : missing) + "; not expected" +
         (extra.empty() ? " none" : extra);
}

const Figures* Find(const std::vector<Figures>& drives, const std::string& key) {
  for (const auto& d : drives) {
    if (d.key == key) return &d;
  }
  return nullptr;
}

// A top-k panel: `got` holds min(k, candidates) drives, each with its figure,
// and none of the others is further out than the last of them.
std::string TopK(const json& result, const std::vector<Figures>& drives,
                 std::optional<double> Figures::*figure, bool smallest, std::size_t k) {
  std::map<std::string, double> want;
  for (const auto& d : drives) {
    if (d.present && d.*figure) want[d.key] = *(d.*figure);
  }
  const std::size_t expected = std::min(k, want.size());
  if (result.size() != expected)
    return std::to_string(result.size()) + " drives, not " + std::to_string(expected);
  double last = smallest ? -1e300 : 1e300;
  std::set<std::string> got;
  for (const auto& s : result) {
    const std::string key = Key(s);
    if (!want.count(key)) return "not expected [" + key + "]";
    if (std::fabs(Value(s) - want[key]) > 1e-6 * std::max(1.0, std::fabs(want[key])))
      return key + ": " + std::to_string(Value(s)) + ", not " + std::to_string(want[key]);
    last = smallest ? std::max(last, want[key]) : std::min(last, want[key]);
    got.insert(key);
  }
  for (const auto& [key, value] : want) {
    if (!got.count(key) && (smallest ? value < last : value > last))
      return "[" + key + "] left out";
  }
  return "";
}

// Each panel's query (target `legend`), against what the reports say of
// the drives it selects; "" when its answer is right.
std::string CheckPanel(const std::string& title, const std::string& legend, const json& result,
                       const std::vector<Figures>& drives, const std::string& stepped,
                       const std::string& power_loss, const std::string& writing) {
  auto present = [](const Figures& d) { return d.present; };
  if (title == "Drives by verdict") {
    std::map<std::string, std::function<bool(const Figures&)>> counts = {
        {"good", [&](const Figures& d) { return present(d) && d.health == 0.0; }},
        {"warning", [&](const Figures& d) { return present(d) && d.health == 1.0; }},
        {"bad", [&](const Figures& d) { return present(d) && d.health == 2.0; }},
        {"not read", [&](const Figures& d) { return present(d) && d.health && *d.health < 0; }},
        {"no verdict", [&](const Figures& d) { return present(d) && !d.health; }},
        {"down or gone", [](const Figures& d) { return !d.up; }},
    };
    if (!counts.count(legend)) return "no expectation for the target " + legend;
    const std::size_t want = Where(drives, counts[legend]).size();
    if (result.size() != 1 || Value(result[0]) != static_cast<double>(want))
      return result.dump() + ", not " + std::to_string(want);
    return "";
  }
  if (title == "Drives that are not good") {
    return Differ(Keys(result), Where(drives, [&](const Figures& d) {
                    return present(d) && d.health && *d.health != 0;
                  }));
  }
  if (title == "Drives down or gone")
    return Differ(Keys(result), Where(drives, [](const Figures& d) { return !d.up; }));
  if (title == "Fewest days of lifetime left")
    return TopK(result, drives, &Figures::lifetime_seconds, true, 10);
  if (title == "Most worn drives") return TopK(result, drives, &Figures::wear, false, 10);
  // The time series: the drives that give the figure now, each with its
  // value; a rise where the figure moved (and, with `still`, none
  // elsewhere).
  auto series = [&](std::function<bool(const Figures&)> has,
                    std::function<std::optional<double>(const Figures&)> value,
                    const std::string& moved, bool still = true) -> std::string {
    const std::string differ =
        Differ(Keys(result), Where(drives, [&](const Figures& d) { return present(d) && has(d); }));
    if (!differ.empty()) return differ;
    for (const auto& s : result) {
      const Figures* d = Find(drives, Key(s));
      const auto want = value(*d);
      if (want && Value(s) != *want)
        return Key(s) + ": " + std::to_string(Value(s)) + ", not " + std::to_string(*want);
      if (!want && (Key(s) == moved ? Value(s) <= 0 : still && Value(s) != 0))
        return Key(s) + ": " + std::to_string(Value(s));
    }
    return "";
  };
  auto none = [](const Figures&) { return std::optional<double>(); };
  if (title == "Wear per day")
    return series([](const Figures& d) { return d.wear.has_value(); }, none, stepped);
  if (title == "Bytes written per day")
    return series([](const Figures& d) { return d.written; }, none, writing, false);
  if (title == "Temperature")
    return series([](const Figures& d) { return d.temperature.has_value(); },
                  [](const Figures& d) { return d.temperature; }, "");
  if (title == "Unexpected power losses per day")
    return series([](const Figures& d) { return d.power_losses; }, none, power_loss);
  return "no expectation for this panel";
}

// A copy of `file` with every `for:` of its rules cut to 2 s, so that the
// alerts fire within the run.
std::string ShortFor(const std::string& file, const std::string& dir) {
  const std::string out = dir + "/" + fs::path(file).filename().string();
  std::ofstream(out) << std::regex_replace(ReadFile(file), std::regex("\n( +)for: [0-9a-z]+"),
                                           "\n$1for: 2s");
  return out;
}

TEST(ManyMachines, OnePrometheusSeesEachDriveAsItsMachineReportsIt) {
  ASSERT_STRNE(ORVANE_PROMETHEUS, "")
      << "no Prometheus server (scripts/promtool --server fetches it)";
  const std::string root =
      (fs::temp_directory_path() / ("orvane-fleet-" + std::to_string(getpid()))).string();
  fs::remove_all(root);
  fs::create_directories(root);
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{root};

  std::vector<Machine> machines(kMachines);
  for (int m = 0; m < kMachines; ++m) {
    Machine& machine = machines[m];
    machine.number = m;
    machine.dir = root + "/" + Name(m);
    fs::create_directories(machine.dir + "/desc");
    fs::create_directories(machine.dir + "/state");
    if (m == kNoHistory) fs::create_directories(machine.dir + "/state/Workload.ini");
    for (const auto& [file, text] : Drives(m)) {
      std::ofstream(machine.dir + "/desc/" + file) << text;
      machine.descriptions.push_back(file);
    }
    MakeDrives(machine);
    Start(machine);
    ASSERT_NE(machine.port, 0) << ReadFile(machine.dir + "/serve.log");
  }
  const std::string targets = root + "/targets.json";
  WriteTargets(machines, targets);

  const int port = FreePort();
  std::ofstream(root + "/prometheus.yml")
      << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
      << "rule_files: ['" << ShortFor(ORVANE_RULES, root) << "', '"
      << ShortFor(ORVANE_RECORDING_RULES, root) << "']\n"
      << "scrape_configs:\n  - job_name: orvane\n    file_sd_configs:\n"
      << "      - files: ['" << targets << "']\n        refresh_interval: 1s\n";
  Child prometheus({ORVANE_PROMETHEUS, "--config.file=" + root + "/prometheus.yml",
                    "--storage.tsdb.path=" + root + "/data",
                    "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"},
                   root, root + "/prometheus.log");
  httplib::Client api("127.0.0.1", port);
  api.set_read_timeout(5, 0);
  // The answer to an instant query; `error` says why there is none.
  auto query = [&](const std::string& promql, std::string* error = nullptr) -> json {
    const auto res =
        api.Get("/api/v1/query", httplib::Params{{"query", promql}}, httplib::Headers{});
    if (!res || res->status != 200) {
      if (error) *error = "the query failed: " + (res ? res->body : std::string("no answer"));
      return json::array();
    }
    return json::parse(res->body)["data"]["result"];
  };
  // Polls `done` every 200 ms for up to `seconds`.
  auto wait_for = [&](int seconds, const std::function<bool()>& done) {
    for (int i = 0; i < seconds * 5; ++i) {
      if (!prometheus.Running()) return false;
      if (done()) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  };
  ASSERT_TRUE(wait_for(60, [&] { return query("up{job=\"orvane\"} == 1").size() == kMachines; }))
      << query("up").dump() << ReadFile(root + "/prometheus.log");
  // A few scrapes of the first state, for the rates to start from.
  std::this_thread::sleep_for(3s);

  // During the run: a drive vanishes; a drive loses power and an NVMe drive
  // writes 1 GB (their pages replaced whole, as a drive answers either
  // before or after); a machine's clock steps 3 days ahead while its drive
  // 0 wore 500 cycles (its exporter restarted on its history file, on
  // another port).
  const std::string vanished_device = machines[kVanishing].dir + "/drives/2";
  fs::rename(vanished_device, machines[kVanishing].dir + "/gone-2");
  {
    Machine& m = machines[kPowerLoss];
    const std::string s = "FL" + std::to_string(100 + kPowerLoss) + "-";
    std::ofstream(m.dir + "/desc/0.txt")
        << Ours(0, s + "0", 100 + 37 * kPowerLoss, 30 + kPowerLoss, 11 + kPowerLoss);
    std::ofstream(m.dir + "/desc/9.txt")
        << Nvme(9, s + "9", 5000000 + kPowerLoss + 2000, kPowerLoss);
    MakeDrives(m, m.dir + "/next");
    fs::rename(m.dir + "/next/0/smart.bin", m.dir + "/drives/0/smart.bin");
    fs::rename(m.dir + "/next/9/nvme-smart.bin", m.dir + "/drives/9/nvme-smart.bin");
  }
  {
    Machine& m = machines[kStepping];
    m.exporter->Stop();
    std::ofstream(m.dir + "/desc/0.txt") << Ours(0, "FL" + std::to_string(100 + kStepping) + "-0",
                                                 1000, 30 + kStepping, 10 + kStepping);
    MakeDrives(m);
    m.clock = kSteppedClock;
  }
  // What each machine's own report says now (the stepped one's before its
  // exporter reads it).
  std::vector<Figures> drives;
  for (const auto& m : machines) {
    const auto some = Report(m);
    drives.insert(drives.end(), some.begin(), some.end());
  }
  Figures vanished;
  vanished.key = Name(kVanishing) + " " + vanished_device;
  vanished.present = vanished.up = false;
  drives.push_back(vanished);
  Start(machines[kStepping]);
  ASSERT_NE(machines[kStepping].port, 0) << ReadFile(machines[kStepping].dir + "/serve.log");
  WriteTargets(machines, targets);

  const std::string stepped = Name(kStepping) + " " + machines[kStepping].dir + "/drives/0";
  const std::string power_loss = Name(kPowerLoss) + " " + machines[kPowerLoss].dir + "/drives/0";
  const std::string writing = Name(kPowerLoss) + " nvme9n1";
  const std::string hot = Name(kHot) + " " + machines[kHot].dir + "/drives/0";
  const std::string worn_out = Name(kWornOut) + " " + machines[kWornOut].dir + "/drives/0";
  const std::string failing = Name(kFailing) + " " + machines[kFailing].dir + "/drives/2";
  // The fleet is as planned: the stepped drive's wear gives 2 years and its
  // rate learnt over the 3 days 12 days (the alert must take the smaller).
  {
    const Figures* d = Find(drives, stepped);
    ASSERT_TRUE(d && d->wear_days && d->workload_days);
    EXPECT_GE(*d->wear_days, 300);
    EXPECT_LT(*d->workload_days, 30);
    ASSERT_TRUE(Find(drives, failing) && !Find(drives, failing)->up);
    ASSERT_TRUE(Find(drives, hot) && Find(drives, hot)->temperature.value_or(0) > 70);
  }

  // Each alert, for the machines and drives it must name.
  auto among = [&](std::function<bool(const Figures&)> pred) {
    return Where(drives, [&](const Figures& d) { return d.present && pred(d); });
  };
  const std::map<std::string, std::set<std::string>> alerts = {
      {"OrvaneDriveHealthWarning", among([](const Figures& d) { return d.health == 1.0; })},
      {"OrvaneDriveHealthBad", among([](const Figures& d) { return d.health == 2.0; })},
      {"OrvaneDriveSelfAssessmentFailed",
       among([](const Figures& d) { return d.self_assessment_passed == false; })},
      {"OrvaneDriveUnreadable", Where(drives, [](const Figures& d) { return !d.up; })},
      {"OrvaneDriveGone", {}},
      {"OrvaneLifetimeBelow30Days", among([](const Figures& d) {
         return d.lifetime_seconds && *d.lifetime_seconds < 30 * 86400.0;
       })},
      {"OrvanePowerLossesLastHour", {power_loss}},
      {"OrvaneTemperatureHigh",
       among([](const Figures& d) { return d.temperature && *d.temperature > 70.0; })},
      {"OrvaneTextfileStale", {}},
      {"OrvaneHistoryNotKept", {Name(kNoHistory) + " "}},
  };
  for (const auto& [alert, keys] : std::map<std::string, std::set<std::string>>{
           {"OrvaneDriveHealthWarning", {Name(kExamples) + " " + machines[0].dir + "/drives/1"}},
           {"OrvaneDriveHealthBad", {Name(kExamples) + " " + machines[0].dir + "/drives/3"}},
           {"OrvaneDriveUnreadable", {failing, vanished.key}},
           {"OrvaneLifetimeBelow30Days", {stepped, worn_out}},
           {"OrvaneTemperatureHigh", {hot}}}) {
    for (const auto& key : keys) EXPECT_EQ(alerts.at(alert).count(key), 1u) << alert << " " << key;
  }
  // The example drive that fails its self-assessment, where the report
  // gives it.
  const std::string self_failing = Name(kExamples) + " " + machines[0].dir + "/drives/5";
  if (const Figures* d = Find(drives, self_failing); d && d->self_assessment_passed) {
    EXPECT_EQ(alerts.at("OrvaneDriveSelfAssessmentFailed").count(self_failing), 1u);
  }

  // The dashboard's panels, every target with All selected, then with one
  // machine and one drive of it selected.
  const json dashboard = json::parse(ReadFile(ORVANE_DASHBOARD));
  struct Selection {
    std::string instance, device;
  };
  const std::vector<Selection> selections = {
      {".*", ".*"}, {Name(kHot), ".*"}, {Name(kPowerLoss), "nvme9n1"}};
  auto selected = [&](const Selection& s) {
    std::vector<Figures> some;
    for (const auto& d : drives) {
      const std::string instance = d.key.substr(0, d.key.find(' '));
      const std::string device = d.key.substr(d.key.find(' ') + 1);
      if (std::regex_match(instance, std::regex(s.instance)) &&
          std::regex_match(device, std::regex(s.device)))
        some.push_back(d);
    }
    return some;
  };
  auto substitute = [](std::string expr, const Selection& s) {
    for (const auto& [name, value] : {std::pair{"$instance", s.instance}, {"$device", s.device}}) {
      for (std::size_t at = expr.find(name); at != std::string::npos; at = expr.find(name, at))
        expr.replace(at, std::string(name).size(), value);
    }
    return expr;
  };
  std::map<std::string, std::string> wrong;  // what is not yet right, by panel or alert
  auto check = [&] {
    wrong.clear();
    for (const auto& selection : selections) {
      const auto some = selected(selection);
      for (const auto& panel : dashboard["panels"]) {
        for (const auto& target : panel["targets"]) {
          const std::string expr = substitute(target["expr"], selection);
          std::string why;
          const json answer = query(expr, &why);
          if (why.empty()) {
            why = CheckPanel(panel["title"], target["legendFormat"], answer, some, stepped,
                             power_loss, writing);
          }
          if (!why.empty())
            wrong[panel["title"].get<std::string>() + " (" +
                  target["legendFormat"].get<std::string>() + ", " + selection.instance + " " +
                  selection.device + ")"] = why + "\n    " + expr;
        }
      }
    }
    std::map<std::string, std::set<std::string>> firing;
    for (const auto& s : query("ALERTS{alertstate=\"firing\"}"))
      firing[s["metric"]["alertname"]].insert(Key(s));
    for (const auto& [alert, keys] : alerts) {
      const std::string why = Differ(firing[alert], keys);
      if (!why.empty()) wrong[alert] = why;
    }
    for (const auto& [alert, keys] : firing) {
      if (!alerts.count(alert)) wrong[alert] = "an alert the test does not know";
    }
    return wrong.empty();
  };
  const bool settled = wait_for(60, check);
  for (const auto& [what, why] : wrong) ADD_FAILURE() << what << ": " << why;
  EXPECT_TRUE(settled) << ReadFile(root + "/prometheus.log");

  // Every rule the server loaded evaluates without error, and the test
  // knows every alert of the rules; every panel has its unit; the
  // dashboard's variables list the 20 machines.
  const auto answer = api.Get("/api/v1/rules");
  ASSERT_TRUE(answer);
  const auto rules = json::parse(answer->body)["data"]["groups"];
  std::size_t recorded = 0;
  for (const auto& group : rules) {
    for (const auto& rule : group["rules"]) {
      EXPECT_EQ(rule["health"], "ok") << rule.dump();
      if (rule["type"] == "alerting") {
        EXPECT_EQ(alerts.count(rule["name"]), 1u) << rule["name"];
      }
      if (rule["type"] == "recording") ++recorded;
    }
  }
  EXPECT_GE(recorded, 5u);
  for (const auto& panel : dashboard["panels"]) {
    EXPECT_FALSE(panel["fieldConfig"]["defaults"].value("unit", "").empty()) << panel["title"];
  }
  const auto instances =
      api.Get("/api/v1/label/instance/values", httplib::Params{{"match[]", "orvane_drive_info"}},
              httplib::Headers{});
  ASSERT_TRUE(instances);
  EXPECT_EQ(json::parse(instances->body)["data"].size(), static_cast<std::size_t>(kMachines));

  EXPECT_TRUE(prometheus.Stop(10s));
  for (auto& machine : machines) machine.exporter->Stop();
}

}  // namespace
}  // namespace orvane::serve_test
