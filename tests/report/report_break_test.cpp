// A broken chain in a collected log: what the report counts after the break
// is marked, and what it counts before, or of another station, is not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/request.h"
#include "report/shift_report.h"
#include "tests/report/log_lines.h"
#include "tests/unit/captured_file.h"

namespace report_break_test {
namespace {

using namespace report_test;

// A station's chain of records (time, IDNum, result, device), as the station
// writes them, with seq, prev and station.
std::vector<std::string> station_chain(const std::string &station,
                                       const std::vector<std::vector<std::string>> &records)
{
    std::vector<std::string> lines;
    std::string prev = "null";
    for (std::size_t i = 0; i < records.size(); i++) {
        const std::vector<std::string> &r = records[i];
        lines.push_back(record(r[0], r[1], r[2], at(station, r[3])));
        lines.back().insert(1, R"("seq": )" + std::to_string(i + 1) + R"(, "prev": )" + prev + ", ");
        prev = "\"" + sha256_of(lines.back()) + "\"";
    }
    return lines;
}

std::string section_of(const std::string &page, const std::string &start, const std::string &end)
{
    const std::size_t from = page.find(start);
    EXPECT_NE(from, std::string::npos) << start;
    return from == std::string::npos ? "" : page.substr(from, page.find(end, from + 1) - from);
}

// Station A's second record, a fail, was made a pass after it was written:
// every figure that counts A's records from it on is marked, B's are not.
// The break shows only at A's third record, after the second was counted.
TEST(ReportBreak, EveryFigureThatCountsRecordsAfterItIsMarked)
{
    std::vector<std::string> a = station_chain("A", {{"2026-12-12T08:00:00Z", "TV-A1", "pass", "/dev/A"},
                                                     {"2026-12-12T08:01:00Z", "TV-A2", "fail", "/dev/A"},
                                                     {"2026-12-12T08:02:00Z", "TV-A3", "error", "/dev/A"},
                                                     {"2026-12-12T08:03:00Z", "TV-A4", "pass", "/dev/A"}});
    const std::vector<std::string> b = station_chain("B", {{"2026-12-12T09:00:00Z", "TV-B1", "pass", "/dev/B"},
                                                           {"2026-12-12T09:01:00Z", "TV-B2", "fail", "/dev/B"},
                                                           {"2026-12-12T09:02:00Z", "TV-B3", "interrupted", "/dev/B"}});
    a[1].replace(a[1].find(R"("result": "fail")"), 16, R"("result": "pass")");
    LogFiles logs;
    logs.add(a[0] + b[0] + a[1] + b[1] + a[2] + b[2] + a[3]);
    const std::string path = logs.argv({"{0}"})[2];
    cli_request request{};
    request.report.logs = {path.c_str()};
    shift_stats stats;
    captured_file notes, page, text;
    ASSERT_TRUE(read_logs(request.report, stats, notes.get(), nullptr));
    EXPECT_EQ(stats.totals.after_break, 3u);
    print_report_html(page.get(), stats, summarize(stats));
    print_report_text(text.get(), stats, summarize(stats));
    const std::string html = page.text();
    const std::string mark = "class=\"mark\"";
    EXPECT_NE(section_of(html, "<h2>Station A", "</section>").find(mark), std::string::npos);
    EXPECT_EQ(section_of(html, "<h2>Station B", "</section>").find(mark), std::string::npos);
    EXPECT_NE(section_of(html, "<span>/dev/A", "</tr>").find(mark), std::string::npos);
    EXPECT_EQ(section_of(html, "<span>/dev/B", "</tr>").find(mark), std::string::npos);
    EXPECT_NE(section_of(html, "<span>TV-A3", "</tr>").find(mark), std::string::npos);
    EXPECT_EQ(section_of(html, "<span>TV-B2", "</tr>").find(mark), std::string::npos);
    // B's interrupted unit is listed, under its station.
    EXPECT_NE(section_of(html, "<span>TV-B3", "</tr>").find("data-label=\"station\">B</td>"), std::string::npos);
    EXPECT_NE(html.find("<div class=\"card after-break\"><b>7"), std::string::npos) << "the whole's records";
    // A strip under the hour of A's records, in each of the chart's two drawings; none under B's hour.
    std::size_t strips = 0;
    for (std::size_t at = html.find("<title>3 records after a break"); at != std::string::npos;
         at = html.find("<title>3 records after a break", at + 1))
        strips++;
    EXPECT_EQ(strips, 2u);
    // In the text: the whole and station A say it, station B does not.
    const std::string words = "after break   3 of these records come after a break in their chain";
    const std::string all = text.text();
    ASSERT_NE(all.find(words), std::string::npos) << all;
    EXPECT_NE(section_of(all, "station       A", "station       B").find(words), std::string::npos) << all;
    EXPECT_EQ(all.substr(all.find("station       B")).find("after break"), std::string::npos) << all;
}

} // namespace
} // namespace report_break_test
