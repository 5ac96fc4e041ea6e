// orvane serve with the programs a fleet runs against it: a real
// Prometheus server scraping it, and a headless Chromium loading its status
// page. Loopback only; both are started and ended here.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "process.h"

namespace orvane::serve_test {
namespace {

using namespace std::chrono_literals;

// The example drives as orvane itself reports them, by serial number.
std::map<std::string, nlohmann::json> ExampleDrives() {
  const std::string command = std::string(ORVANE_CLI) + " --simulate " + ORVANE_EXAMPLE_DRIVES +
                              " --all --json 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  std::map<std::string, nlohmann::json> drives;
  const nlohmann::json report = nlohmann::json::parse(text);
  for (const auto& d : report["drives"]) drives[d["serial"]] = d;
  return drives;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Fleet, PrometheusScrapesEveryDrivesHealthAndCapacity) {
  ASSERT_STRNE(ORVANE_PROMETHEUS, "")
      << "no Prometheus server (scripts/promtool --server fetches it)";
  const auto drives = ExampleDrives();
  ASSERT_GE(drives.size(), 4u);
  Server serve("prometheus", 5);
  ASSERT_NE(serve.port(), 0) << serve.log();
  const int port = FreePort();
  const std::string config = serve.dir() + "/prometheus.yml";
  std::ofstream(config) << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                        << "rule_files: ['" << ORVANE_RULES << "']\n"
                        << "scrape_configs:\n  - job_name: orvane\n    static_configs:\n"
                        << "      - targets: ['127.0.0.1:" << serve.port() << "']\n";
  Child prometheus(
      {ORVANE_PROMETHEUS, "--config.file=" + config, "--storage.tsdb.path=" + serve.dir() + "/data",
       "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"},
      serve.dir(), serve.dir() + "/prometheus.log");
  httplib::Client api("127.0.0.1", port);
  api.set_read_timeout(5, 0);
  auto query = [&](const std::string& promql) -> nlohmann::json {
    const auto res =
        api.Get("/api/v1/query", httplib::Params{{"query", promql}}, httplib::Headers{});
    if (!res || res->status != 200) return nlohmann::json::array();
    return nlohmann::json::parse(res->body)["data"]["result"];
  };
  // The first scrapes come within a few seconds; give them 40.
  nlohmann::json health, capacity;
  for (int i = 0; i < 400 && (health.size() < drives.size() || capacity.size() < drives.size());
       ++i) {
    ASSERT_TRUE(prometheus.Running()) << ReadFile(serve.dir() + "/prometheus.log");
    std::this_thread::sleep_for(100ms);
    // The value series name the drive by its device; the serial and the
    // model come from its info series, as the alert rules join them.
    const std::string info =
        " * on (instance, device) group_left (serial, model) orvane_drive_info";
    health = query("orvane_health_status{job=\"orvane\"}" + info);
    capacity = query("orvane_capacity_bytes{job=\"orvane\"}" + info);
  }
  ASSERT_EQ(health.size(), drives.size()) << ReadFile(serve.dir() + "/prometheus.log");
  ASSERT_EQ(capacity.size(), drives.size());
  for (const auto& [series, key] :
       {std::pair{&health, "health_status"}, std::pair{&capacity, "capacity_bytes"}}) {
    for (const auto& sample : *series) {
      const std::string serial = sample["metric"]["serial"];
      SCOPED_TRACE(serial + " " + key);
      ASSERT_EQ(drives.count(serial), 1u);
      EXPECT_EQ(sample["value"][1].get<std::string>(), drives.at(serial)[key].dump());
      EXPECT_EQ(sample["metric"]["model"], drives.at(serial)["model"]);
    }
  }
  EXPECT_EQ(query("up{job=\"orvane\"} == 1").size(), 1u);
  EXPECT_EQ(query("orvane_drive_up == 1").size(), drives.size());
  // The alert rules load into the server and evaluate without error.
  const auto rules = api.Get("/api/v1/rules");
  ASSERT_TRUE(rules);
  const auto groups = nlohmann::json::parse(rules->body)["data"]["groups"];
  ASSERT_FALSE(groups.empty());
  for (const auto& group : groups) {
    for (const auto& rule : group["rules"]) EXPECT_EQ(rule["health"], "ok") << rule.dump();
  }
  EXPECT_TRUE(prometheus.Stop(10s));
}

// The last day of the week SeedAWeek reports, as the drives' local time.
constexpr const char* kLastDay = "2026-12-24 10:30:00";

// A week of the example drives, their writes and power losses growing from
// day to day, each day's reported once into `dir`'s history file at that
// day's local time, so that the seven-day charts have a bar for each day.
// Returns the directory of the last day's drives.
std::string SeedAWeek(const std::string& dir) {
  const long writes[] = {0, 40, 65, 30, 90, 55, 70};
  const long losses[] = {0, 1, 0, 0, 2, 0, 1};
  long more_writes = 0, more_losses = 0;
  std::string drives;
  for (int day = 0; day < 7; ++day) {
    more_writes += writes[day];
    more_losses += losses[day];
    const std::string descriptions = dir + "/descriptions";
    fs::create_directories(descriptions);
    const std::string out =
        dir + "/" + (day < 6 ? "day-" + std::to_string(day) : std::string("drives"));
    std::string make = std::string(ORVANE_MKDRIVE) + " " + out;
    for (const auto& entry : fs::directory_iterator(ORVANE_EXAMPLE_DESCRIPTIONS)) {
      if (entry.path().extension() != ".txt") continue;
      std::istringstream in(ReadFile(entry.path().string()));
      std::string text, line;
      while (std::getline(in, line)) {
        for (const auto& [tag, more] :
             {std::pair<std::string, long>{"attribute 0xF1 ", more_writes},
              std::pair<std::string, long>{"attribute 0xC0 ", more_losses}}) {
          if (line.rfind(tag, 0) == 0)
            line = tag + std::to_string(std::stol(line.substr(tag.size())) + more);
        }
        text += line + "\n";
      }
      const std::string file = descriptions + "/" + entry.path().filename().string();
      std::ofstream(file) << text;
      make += " " + file;
    }
    EXPECT_EQ(std::system(make.c_str()), 0) << make;
    drives = out;
    const std::string report = "cd " + dir + " && ORVANE_SIM_CLOCK='2026-12-" +
                               std::to_string(18 + day) + " 10:00:00' " + ORVANE_CLI +
                               " --state-dir " + dir + " --simulate " + drives + " >/dev/null 2>&1";
    // The example drives' health gives bits 4 and 8 of the exit status;
    // any other bit is a fault.
    const int status = std::system(report.c_str());
    EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) & ~12) == 0) << report << ": " << status;
  }
  return drives;
}

TEST(Fleet, ChromiumRendersEveryDrivesRowAndCharts) {
  ASSERT_STRNE(ORVANE_CHROMIUM, "") << "chromium not found (scripts/install-deps test installs it)";
  const auto drives = ExampleDrives();
  Server serve("chromium", 3600, {std::string("ORVANE_SIM_CLOCK=") + kLastDay}, SeedAWeek);
  ASSERT_NE(serve.port(), 0) << serve.log();
  const std::string url = "http://127.0.0.1:" + std::to_string(serve.port()) + "/";
  // Headless, no sandbox (tests may run as root), every host but the
  // loopback unreachable, nothing fetched in the background.
  const std::vector<std::string> common = {
      ORVANE_CHROMIUM,
      "--headless=new",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
      "--user-data-dir=" + serve.dir() + "/chromium"};
  auto run = [&](std::vector<std::string> extra, const std::string& log) {
    std::vector<std::string> argv = common;
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    Child chromium(argv, serve.dir(), log);
    const auto status = chromium.Wait(60s);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  };
  const std::string dom_log = serve.dir() + "/dom.html";
  ASSERT_TRUE(run({"--dump-dom"}, dom_log)) << ReadFile(dom_log);
  const std::string dom = ReadFile(dom_log);
  EXPECT_EQ(Count(dom, "<tr class=\"drive\""), drives.size()) << dom;
  for (const auto& [serial, drive] : drives) {
    SCOPED_TRACE(serial);
    EXPECT_NE(dom.find(">" + serial + "</td>"), std::string::npos);
    const std::string health = drive["health_status_name"];
    EXPECT_NE(dom.find("class=\"health " + health + "\""), std::string::npos);
  }
  // A wear chart per drive, each with its bar.
  EXPECT_GE(Count(dom, "<svg class=\"chart"), drives.size());
  EXPECT_GE(Count(dom, "<rect class=\"bar\""), drives.size());
  EXPECT_EQ(dom.find("<script"), std::string::npos);
  // The seeded week: the 2 power losses and 90 writes seen at the report
  // of 12-22 belong to the day before it, on each drive that counts them.
  EXPECT_EQ(Count(dom, "<title>12-21: 2</title>"), 4u);
  EXPECT_EQ(Count(dom, "<title>12-21: 90</title>"), 4u);
  const std::string shot = std::string(ORVANE_SCREENSHOT);
  fs::remove(shot);
  ASSERT_TRUE(run({"--window-size=1600,720", "--screenshot=" + shot}, serve.dir() + "/shot.log"))
      << ReadFile(serve.dir() + "/shot.log");
  EXPECT_GT(fs::file_size(shot), 10000u);
}

}  // namespace
}  // namespace orvane::serve_test
