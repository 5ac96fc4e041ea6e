// The report's one list of figures: every figure the report gives of an
// ATA or an NVMe drive, with its name, label, unit, kind and the metric it
// makes, in report order. A drive's figures (AtaFigures, NvmeFigures) are
// the rows its protocol gives, each with its value or the reason it is
// absent. The text report, the JSON document, the metrics and the status
// page all iterate these lists; adding a figure is adding a row to the
// catalogue in figures.cpp (with the reader of the engine's figure for each
// protocol that gives it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nvme/pages.h"

namespace orvane::report {

struct DriveReport;
struct NvmeDriveReport;
struct Parts;

enum class Protocol { kAta, kNvme };

// How a figure is made into a metric: a gauge, a counter (a count that only
// grows: TYPE counter, its name ends in _total), or an information (a text:
// a label of orvane_drive_info, or no series).
enum class Kind { kGauge, kCounter, kInfo };

// How a figure is written in the text report and on the page.
enum class Form {
  kText,     // identity text: "(empty)" when empty
  kNumber,   // a number as it is; real numbers with two decimals
  kBytes,    // 1,234 bytes (1.2 kB)
  kVerdict,  // a health verdict code, with its name
  kTruth,    // yes / no; a 0/1 gauge
  kHex,      // a byte in hex: 0x04
  kList,     // numbers, in the JSON report only
};

// What a figure's value rests on, besides the engine's own reasons: the
// drive's identity page (IDENTIFY DEVICE, Identify Controller), its health
// page (SMART READ DATA, the SMART / Health Information log), the workload
// log; and the history file (kHistory rows are left out of a report that
// keeps no history: --no-history).
enum Need : unsigned {
  kNeedNothing = 0,
  kNeedIdentity = 1,
  kNeedHealth = 2,
  kNeedWorkloadLog = 4,
  kHistory = 8,
};

// A figure's value. Texts are printable already (bytes of the drive as
// "\xNN"); counters of NVMe drives are 128 bits wide.
using FigureValue = std::variant<std::string, std::uint64_t, std::int64_t, double, bool,
                                 std::vector<double>, nvme::Counter128>;

// The bytes of the unit "GiB" (2^30), which outputs give in bytes.
inline constexpr double kBytesPerGib = 1073741824.0;

// A row of the catalogue: what a figure is.
struct FigureSpec {
  const char* name;   // JSON key; WhyAbsent's name of the figure
  const char* label;  // text report and page
  // The unit of the value: "", "bytes", "celsius", "hours", "days",
  // "percent", "GiB". A metric is in base units: percent as a ratio 0 to 1,
  // days and hours as seconds, GiB as bytes.
  const char* unit;
  Kind kind;
  Form form;
  unsigned needs;      // Need bits
  const char* metric;  // the Prometheus family ("orvane_..."); null: no series
  const char* help;    // its HELP
  // The figure of each protocol that gives it (null: that protocol's drives
  // do not have it); nullopt when the engine has none.
  std::optional<FigureValue> (*ata)(const DriveReport& drive, const Parts& parts);
  std::optional<FigureValue> (*nvme)(const NvmeDriveReport& drive);
};

// Every figure of the report, in report order.
const std::vector<FigureSpec>& FigureCatalogue();
// The row named `name` the protocol gives; null when there is none.
const FigureSpec* FindSpec(Protocol protocol, std::string_view name);
// The names of the figures of the protocol that rest on the history file
// (kHistory), in report order.
const std::vector<const char*>& HistoryFigureNames(Protocol protocol);

// A figure of a drive: its value, or why it is absent.
struct Figure {
  const FigureSpec* spec = nullptr;
  std::optional<FigureValue> value;
  std::string absent;  // why there is no value ("" when there is one)
};

// The figure named `name` of a list; null when the list has none.
const Figure* FindFigure(const std::vector<Figure>& figures, std::string_view name);
// A text figure's value; "" when it is absent or no text.
std::string FigureTextOf(const std::vector<Figure>& figures, std::string_view name);

// The figures of an ATA drive the engine read with `parts` (Session::ReadDrive
// fills DriveReport::figures with them).
std::vector<Figure> AtaFigures(const DriveReport& drive, const Parts& parts);
// The figures of an NVMe drive (ReadNvmeDrives fills NvmeDriveReport::figures).
std::vector<Figure> NvmeFigures(const NvmeDriveReport& drive, bool history);
// Every figure of the protocol, absent for `why` (a drive that is gone).
std::vector<Figure> AbsentFigures(Protocol protocol, const std::string& why);

// The name of a health verdict code: "good", "warning", "bad",
// "IDENTIFY DEVICE failed", "SMART READ DATA failed", else "unknown (N)".
std::string VerdictName(std::int64_t code);

}  // namespace orvane::report
