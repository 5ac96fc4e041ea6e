// orvane serve's watch of the drives: a drive of the history file is the
// drive the system lists by the section the file names after its serial
// number's bytes, whatever the escaped text the report shows of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/exporter_figures.h"
#include "history/section_name.h"
#include "platform/profile_document.h"
#include "report/report.h"
#include "text/printable_text.h"

namespace orvane::cli {
namespace {

TEST(DriveWatch, AHistoryDriveIsTheListedDriveOfItsSection) {
  for (const std::string serial : {"A\\B",
                                   "A\x01"
                                   "B",
                                   "A\xC3\xA9"}) {
    SCOPED_TRACE(text::PrintableText(serial));
    DriveWatch watch;
    // The file has the section in another case than the drive gives.
    std::string section = history::SerialNumberSection(serial);
    section[0] = 'a';
    watch.Remember(section, "/dev/sdb");
    ReportedDrive drive;
    drive.path = "/dev/sda";
    drive.section = report::StateSectionOf(serial);
    drive.figures = {{report::FindSpec(report::Protocol::kAta, "serial"),
                      report::FigureValue(text::PrintableText(serial)),
                      {}}};
    Report report;
    report.drives = {drive};
    std::vector<std::string> log;
    watch.Update(report, [&](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(report.drives.size(), 1u) << "the history's drive is not gone";
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "/dev/sda (" + text::PrintableText(serial) + "): answering, health unknown");

    // Gone, it keeps the serial text the report showed of it.
    Report empty;
    watch.Update(empty, [&](const std::string& line) { log.push_back(line); });
    ASSERT_EQ(empty.drives.size(), 1u);
    EXPECT_EQ(report::FigureTextOf(empty.drives[0].figures, "serial"), text::PrintableText(serial));
    EXPECT_EQ(log.back(), "/dev/sda (" + text::PrintableText(serial) + "): gone");
    // And the section its charts are found by, whatever its case.
    EXPECT_TRUE(platform::SameProfileName(empty.drives[0].section, section))
        << empty.drives[0].section;
  }
}

}  // namespace
}  // namespace orvane::cli
