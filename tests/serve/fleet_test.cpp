// orvane serve with the programs a fleet runs against it: a real
// Prometheus server scraping it, and a headless Chromium loading its status
// page. Loopback only; both are started and ended here.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "devtools.h"
#include "process.h"

namespace orvane::serve_test {
namespace {

using namespace std::chrono_literals;

// The example drives as orvane itself reports them, by serial number; the
// NVMe drives among them when `nvme` is set (marked "nvme": true).
std::map<std::string, nlohmann::json> ExampleDrives(bool nvme = true) {
  const std::string command = std::string(ORVANE_CLI) + " --simulate " + ORVANE_EXAMPLE_DRIVES +
                              " --all --json 2>/dev/null";
  const std::string text = CommandOutput(command);
  std::map<std::string, nlohmann::json> drives;
  const nlohmann::json report = nlohmann::json::parse(text);
  for (auto d : report["drives"]) {
    if (d["protocol"] == "NVMe") {
      if (!nvme) continue;
      d["nvme"] = true;
    }
    drives[d["serial"]] = d;
  }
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
// Returns the directory of the last day's drives. `more` are descriptions
// of further drives, the same every day.
std::string SeedAWeek(const std::string& dir, const std::vector<std::string>& more = {}) {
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
    for (std::size_t i = 0; i < more.size(); ++i) {
      const std::string file = descriptions + "/more-" + std::to_string(i) + ".txt";
      std::ofstream(file) << more[i];
      make += " " + file;
    }
    EXPECT_EQ(std::system(make.c_str()), 0) << make;
    drives = out;
    const std::string report = "cd " + dir + " && ORVANE_SIM_CLOCK='2026-12-" +
                               std::to_string(18 + day) + " 10:00:00' " + ORVANE_CLI +
                               " --state-dir " + dir + " --simulate " + drives + " >/dev/null 2>&1";
    // The example drives' health gives bits 4 and 8 of the exit status,
    // the further drives' faults bit 2; any other bit is a fault.
    const int status = std::system(report.c_str());
    const int expected = more.empty() ? 12 : 14;
    EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) & ~expected) == 0)
        << report << ": " << status;
  }
  return drives;
}

TEST(Fleet, ChromiumRendersEveryDrivesRowAndCharts) {
  ASSERT_STRNE(ORVANE_CHROMIUM, "") << "chromium not found (scripts/install-deps test installs it)";
  const auto drives = ExampleDrives();
  Server serve("chromium", 3600, {std::string("ORVANE_SIM_CLOCK=") + kLastDay},
               [](const std::string& dir) { return SeedAWeek(dir); });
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
  EXPECT_EQ(Count(dom, "<article class=\"card "), drives.size()) << dom;
  std::size_t ata = 0;
  for (const auto& [serial, drive] : drives) {
    SCOPED_TRACE(serial);
    EXPECT_NE(dom.find("<span class=\"serial\">" + serial + "</span>"), std::string::npos);
    // Every drive's badge is its verdict: the library's, a drive's own
    // word for one the library does not support, an NVMe drive's health
    // log's.
    const bool nvme = drive.contains("nvme");
    ata += nvme ? 0 : 1;
    const std::string health = drive["health_status_name"].is_string()
                                   ? drive["health_status_name"].get<std::string>()
                                   : "unknown";
    EXPECT_NE(dom.find("<article class=\"card " + health + "\""), std::string::npos);
    if (nvme) {
      // The NVMe card: its large figures and every figure, each as the
      // text report says it.
      const std::string card =
          dom.substr(dom.find("data-device=\"" + drive["path"].get<std::string>()));
      EXPECT_NE(card.find("<div class=\"fig fig-wear\"><div class=\"k\">Wear</div><div class=\"v\">"
                          "<span class=\"n\">" +
                          drive["percentage_used"].dump() + "</span>"),
                std::string::npos)
          << card;
      EXPECT_NE(card.find("<dt>Unexpected power losses</dt><dd>" +
                          drive["unexpected_power_losses"].dump() + "</dd>"),
                std::string::npos)
          << card;
      EXPECT_NE(card.find("<dt>Power losses today</dt><dd>"), std::string::npos) << card;
      EXPECT_LT(card.find("</article>"), card.find("<article")) << "one card";
      // Its seven-day charts, in its own card.
      EXPECT_LT(card.find("<figcaption>Data written per day <span class=\"unit\">GB</span>"),
                card.find("</article>"))
          << card;
      EXPECT_LT(card.find("<figcaption>Unsafe shutdowns per day"), card.find("</article>"));
    }
  }
  EXPECT_GE(ata, 4u);
  // The seven-day charts, a column per day, of the four ATA drives and the
  // NVMe drive the seeded week read; the others' history has only today,
  // and says so (no chart of a dash and a 0).
  EXPECT_EQ(Count(dom, "<figure class=\"chart chart-ring-workload\">"), 5u);
  EXPECT_EQ(Count(dom, "<figure class=\"chart chart-ring-power-losses\">"), 5u);
  EXPECT_EQ(Count(dom, "No history yet (recorded since 2026-12-24)"), ata - 4) << dom;
  EXPECT_EQ(dom.find("<script"), std::string::npos);
  // The seeded week: the 2 power losses and 90 writes seen at the report
  // of 12-22 belong to the day before it, on each drive that counts them.
  EXPECT_EQ(Count(dom, "title=\"2026-12-21: 2\""), 4u);
  EXPECT_EQ(Count(dom, "title=\"2026-12-21: 90\""), 4u);
  // Its days named as a reader names them, on the charts of the four
  // supported drives the week's reports read.
  EXPECT_EQ(Count(dom, "<span class=\"day\">Mon 21</span>"), 2 * 5u);
}

// Drives the page must mark plainly besides the example drives: one whose
// SMART READ DATA fails, one that does not answer IDENTIFY DEVICE, a disk
// that speaks no ATA.
const std::vector<std::string> kUnreadableDrives = {
    "drive 8\nmodel Orvane Demo SSD 256GB\nserial OVD00000008\nfirmware SFA10R42\n"
    "sectors48 500118192\nsmart-version 2.1\nno-smart\n",
    "drive 6\nmodel Orvane Demo SSD 128GB\nserial OVD00000006\nfirmware SFA10R42\n"
    "sectors48 250069680\nfault identify error 0x04\n",
    "drive 7\nmodel Orvane Demo SSD 128GB\nserial OVD00000007\nfirmware SFA10R42\n"
    "sectors48 250069680\nfault any not-ata\n",
};

// What the page measures of itself in the browser: the document's width
// against the viewport's, where each health badge lies, and the smallest
// text it renders.
constexpr const char* kMeasure = R"((() => {
  const view = document.documentElement.clientWidth;
  const badges = [...document.querySelectorAll('.health')].map(b => {
    const r = b.getBoundingClientRect();
    return {text: b.textContent, left: r.left, right: r.right, card: !!b.closest('.card')};
  });
  let smallest = {size: 1e9, text: ''};
  for (const el of document.body.querySelectorAll('*')) {
    const own = [...el.childNodes].some(n => n.nodeType === 3 && n.textContent.trim() !== '');
    if (!own) continue;
    const size = parseFloat(getComputedStyle(el).fontSize);
    if (size < smallest.size) smallest = {size, text: el.tagName + '.' + el.className + ': ' + el.textContent.slice(0, 40)};
  }
  const wide = [...document.body.querySelectorAll('*')].filter(el => el.getBoundingClientRect().right > view + 0.5)
      .slice(0, 5).map(el => el.tagName + '.' + el.className);
  return {view, document: document.documentElement.scrollWidth, body: document.body.scrollWidth,
          height: document.documentElement.scrollHeight, badges, smallest, wide,
          cards: document.querySelectorAll('.card').length,
          cardsWithBadge: document.querySelectorAll('.card > header .health').length};
})())";

// The cards in the page's order (each one's id and badge) and the
// overview's entries with where each ends on the screen.
constexpr const char* kFirstScreen = R"((() => {
  window.scrollTo(0, 0);
  const cards = [...document.querySelectorAll('.card')].map(c => ({
      id: c.id, badge: c.querySelector(':scope > header .health').textContent}));
  const pills = [...document.querySelectorAll('.overview a')].map(a => ({
      href: a.getAttribute('href'), bottom: a.getBoundingClientRect().bottom,
      disk: (a.querySelector('.disk') || {textContent: ''}).textContent,
      model: (a.querySelector('.model') || {textContent: ''}).textContent}));
  return {cards, pills};
})())";

// The place of a badge in the page's order: the worst first.
int HealthRank(const std::string& badge) {
  const std::vector<std::string> order = {"bad",     "failed", "warning", "cannot read",
                                          "unknown", "gone",   "good",    "not an ATA device"};
  return static_cast<int>(std::find(order.begin(), order.end(), badge) - order.begin());
}

// A drive whose texts are as long as IDENTIFY DEVICE allows, with no
// space to break a line at, and bytes that are printed as \xNN (four
// characters each).
std::string LongNamedDrive(const std::string& dir) {
  const std::string file = dir + "/long.txt";
  std::ofstream(file) << "drive 0\nmodel " << std::string(40, 'W') << "\nserial "
                      << std::string(20, '\xff') << "\nfirmware SFA10R42\nsectors48 500118192\n"
                      << "smart-version 2.1\npe-cycle-field 30\n";
  const std::string make = std::string(ORVANE_MKDRIVE) + " " + dir + "/drives " + file;
  EXPECT_EQ(std::system(make.c_str()), 0) << make;
  return dir + "/drives";
}

TEST(Fleet, StatusPageFitsEveryWidth) {
  ASSERT_STRNE(ORVANE_CHROMIUM, "") << "chromium not found (scripts/install-deps test installs it)";
  const std::size_t examples = ExampleDrives().size();
  Server serve("widths", 3600, {std::string("ORVANE_SIM_CLOCK=") + kLastDay},
               [](const std::string& dir) { return SeedAWeek(dir, kUnreadableDrives); });
  ASSERT_NE(serve.port(), 0) << serve.log();
  Server long_named("long-named", 3600, {}, LongNamedDrive);
  ASSERT_NE(long_named.port(), 0) << long_named.log();
  DevTools browser(
      {ORVANE_CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--hide-scrollbars", "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
       "--user-data-dir=" + serve.dir() + "/chromium", "about:blank"},
      serve.dir() + "/chromium.log");
  ASSERT_TRUE(browser.started());
  const auto target = browser.Call("Target.createTarget", {{"url", "about:blank"}});
  ASSERT_TRUE(target.contains("targetId"))
      << target.dump() << ReadFile(serve.dir() + "/chromium.log");
  const auto attached =
      browser.Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
  ASSERT_TRUE(attached.contains("sessionId")) << attached.dump();
  const std::string page = attached["sessionId"];
  auto evaluate = [&](const std::string& expression) {
    const auto answer = browser.Call("Runtime.evaluate",
                                     {{"expression", expression}, {"returnByValue", true}}, page);
    return answer.is_object() && answer.contains("result")
               ? answer["result"].value("value", nlohmann::json())
               : nlohmann::json();
  };
  auto viewport = [&](int width, int height) {
    return !browser
                .Call("Emulation.setDeviceMetricsOverride",
                      {{"width", width},
                       {"height", height},
                       {"deviceScaleFactor", 1},
                       {"mobile", width < 700}},
                      page)
                .is_null();
  };
  // Loads `url` at `width` and measures it; checks what holds at every
  // width for a page of `drives` drives.
  auto measure = [&](int port, int width, std::size_t drives) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_TRUE(viewport(width, 900));
    EXPECT_FALSE(browser.Call("Page.navigate", {{"url", url}}, page).is_null());
    bool loaded = false;
    for (int i = 0; i < 200 && !loaded; ++i) {
      loaded = evaluate("document.readyState === 'complete' && location.href") == url;
      if (!loaded) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(loaded);
    const auto m = evaluate(kMeasure);
    if (!m.is_object()) {
      ADD_FAILURE() << "the page measured nothing";
      return nlohmann::json::object();
    }
    EXPECT_EQ(m["view"], width);
    // Never wider than the viewport: nothing to scroll sideways.
    EXPECT_LE(m["document"].get<double>(), width) << m["wide"].dump();
    EXPECT_LE(m["body"].get<double>(), width) << m["wide"].dump();
    EXPECT_TRUE(m["wide"].empty()) << m["wide"].dump();
    // Every drive has its card and its badge, in the overview and on the
    // card, and every badge lies inside the viewport's width.
    EXPECT_EQ(m["cards"], drives);
    EXPECT_EQ(m["cardsWithBadge"], drives);
    EXPECT_EQ(m["badges"].size(), 2 * drives);
    for (const auto& badge : m["badges"]) {
      EXPECT_GE(badge["left"].get<double>(), 0) << badge.dump();
      EXPECT_LE(badge["right"].get<double>(), width) << badge.dump();
    }
    EXPECT_GE(m["smallest"]["size"].get<double>(), 12) << m["smallest"].dump();
    return m;
  };
  for (const int width : {390, 768, 1280, 1920}) {
    SCOPED_TRACE(width);
    const auto m = measure(serve.port(), width, examples + kUnreadableDrives.size());
    if (width == 390 || width == 1280 || width == 1920) {
      // The whole page, to look at (docs/status-page-390.png and -1280.png
      // are copies).
      ASSERT_TRUE(viewport(width, m.value("height", 900)));
      const auto shot = browser.Call("Page.captureScreenshot", {{"format", "png"}}, page);
      ASSERT_TRUE(shot.contains("data")) << shot.dump();
      const std::string png = Base64Decode(shot["data"]);
      EXPECT_EQ(png.substr(1, 3), "PNG");
      const std::string file =
          std::string(ORVANE_SCREENSHOTS) + "/status-page-" + std::to_string(width) + ".png";
      std::ofstream(file, std::ios::binary) << png;
      EXPECT_GT(fs::file_size(file), 10000u);
    }
    if (width == 390) {
      // On a phone's first screen, before any scrolling: every drive that
      // needs attention, in the overview, the worst first.
      ASSERT_TRUE(viewport(390, 844));
      const auto first = evaluate(kFirstScreen);
      ASSERT_TRUE(first.is_object()) << first.dump();
      ASSERT_EQ(first["cards"].size(), examples + kUnreadableDrives.size()) << first.dump();
      std::vector<int> ranks;
      std::size_t attention = 0;
      for (const auto& card : first["cards"]) {
        const std::string badge = card["badge"];
        ranks.push_back(HealthRank(badge));
        if (badge != "good" && badge != "not an ATA device") ++attention;
      }
      EXPECT_TRUE(std::is_sorted(ranks.begin(), ranks.end())) << first["cards"].dump();
      EXPECT_GE(attention, 4u) << first["cards"].dump();
      // The overview names the drives in the cards' order, model and disk.
      ASSERT_EQ(first["pills"].size(), first["cards"].size());
      for (std::size_t i = 0; i < first["pills"].size(); ++i) {
        const auto& pill = first["pills"][i];
        SCOPED_TRACE(pill.dump());
        EXPECT_EQ(pill["href"], "#" + first["cards"][i]["id"].get<std::string>());
        EXPECT_FALSE(pill["disk"].get<std::string>().empty());
        if (i < attention) {
          EXPECT_LE(pill["bottom"].get<double>(), 844);
        }
      }
      ASSERT_TRUE(viewport(width, 900));
    }
    if (width == 1920) {
      // The badges of every kind of drive.
      std::vector<std::string> texts;
      for (const auto& badge : m["badges"]) texts.push_back(badge["text"]);
      for (const char* text :
           {"good", "warning", "bad", "failed", "cannot read", "not an ATA device"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
    }
  }
  for (const int width : {390, 1920}) {
    SCOPED_TRACE(std::string("long names at ") + std::to_string(width));
    measure(long_named.port(), width, 1);
  }
}

}  // namespace
}  // namespace orvane::serve_test
