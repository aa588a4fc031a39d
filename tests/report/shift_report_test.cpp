// torvactl report over small hand-made logs whose figures are known by hand:
// the logs are written to files, the command line parsed as torvactl does,
// and the figures read back from the JSON output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/request.h"
#include "report/shift_report.h"
#include "tests/report/log_lines.h"
#include "tests/unit/captured_file.h"

namespace {

using namespace report_test;

// One run of the report. parsed is parse_command_line's result, -1 when the line was accepted.
// figures is the JSON output, left null when the line was refused. notes is everything that went
// to stderr.
struct report_run {
    int parsed;
    nlohmann::json figures;
    std::string notes;
};

// Runs the report over the logs as the command line says and parses its JSON.
report_run run_json(const LogFiles &logs, const std::vector<std::string> &args)
{
    // LogFiles::argv gives the whole command line, each "{n}" standing for the n-th log's path.
    std::vector<std::string> words = logs.argv(args);
    // --json is always appended, so a case's args carry no format of their own; a second format
    // would be refused.
    words.push_back("--json");
    std::vector<const char *> argv;
    for (const std::string &word : words)
        argv.push_back(word.c_str());
    // Being static, one request serves every call.
    static cli_request request;
    captured_file err;
    // Command-line messages go to the same capture as read_logs' notes.
    report_run run{parse_command_line(static_cast<int>(argv.size()), argv.data(), request, err.get(), err.get()),
                   nullptr, ""};
    // A refused line returns at once with its message, before any log is read.
    if (run.parsed != -1) {
        run.notes = err.text();
        return run;
    }
    shift_stats stats;
    captured_file out;
    // With no CSV stream, read_logs only fills the stats.
    EXPECT_TRUE(read_logs(request.report, stats, err.get(), nullptr));
    // The summary is taken only after every log has been read, so figures cover all logs merged.
    const shift_summary summary = summarize(stats);
    print_report_json(out.get(), stats, summary);
    // nlohmann::json::parse throws on text that is not JSON, which fails the test.
    run.figures = nlohmann::json::parse(out.text());
    run.notes = err.text();
    return run;
}

// A case: its name, one text per log file, and the arguments after the program and command, where
// "{n}" is the n-th log.
struct figures_case {
    const char *name;
    std::vector<std::string> logs;
    std::vector<std::string> args;
    // The figures to find in the JSON: each key's value as JSON text.
    std::vector<std::pair<std::string, std::string>> expected;
};

// Lets GoogleTest show a case by its name instead of its bytes.
void PrintTo(const figures_case &c, std::ostream *os)
{
    *os << c.name;
}

class ReportFigures : public ::testing::TestWithParam<figures_case> {};

// Only the listed keys are checked. Each is compared as parsed JSON, so 1 against 1.0, or the
// spacing of an object, makes no difference. at throws when the report lacks the key.
TEST_P(ReportFigures, MatchTheFiguresCountedByHand)
{
    const figures_case &c = GetParam();
    LogFiles logs;
    for (const std::string &log : c.logs)
        logs.add(log);
    const report_run run = run_json(logs, c.args);
    // A refused line fails here, with its message.
    ASSERT_EQ(run.parsed, -1) << run.notes;
    for (const auto &key_value : c.expected)
        EXPECT_EQ(run.figures.at(key_value.first), nlohmann::json::parse(key_value.second))
            << key_value.first << " in " << run.figures.dump();
}

// Two passing units half an hour apart, with cycle times 20 and 30 seconds, the base of several
// cases.
const std::string TWO_UNITS = record("2026-12-12T08:00:00Z", "TV-1", "pass", timed("20")) +
                              record("2026-12-12T08:30:00Z", "TV-2", "pass", timed("30"));

// Worked figures: in the fail-then-pass case the five units' first records hold two passes, so
// first_pass_yield is 2/5 = 0.4, and their last records hold three, so final_yield is 0.6. Five
// units over the one hour from first to last record give units_per_hour 5. In the cycle case, secs
// 40, 10, 30 and 20 sort to 10, 20, 30, 40. The median is 25, and p90 sits at 0.9 × 3 = 2.7, so 30
// + 0.7 × 10 = 37. Records without secs add no time.
INSTANTIATE_TEST_SUITE_P(
    Logs, ReportFigures,
    ::testing::Values(
        figures_case{"EmptyLogGivesZerosAndNulls",
                     {""},
                     {"{0}"},
                     {{"records", "0"}, {"units", "0"}, {"passed", "0"}, {"first_pass_yield", "null"},
                      {"final_yield", "null"}, {"units_per_hour", "null"},
                      {"cycle_secs", R"({"median": null, "p90": null})"}, {"by_device", "{}"},
                      {"by_station", "{}"}, {"span", R"({"first": null, "last": null})"}, {"skipped", "0"}}},
        figures_case{"TornAndForeignLinesAreSkippedAndCounted",
                     {record("2026-12-12T08:00:00Z", "TV-1", "pass") + "not json\n[1, 2]\n\"text\"\n\n" +
                      R"({"time": "2026-12-12T08:01:00Z", "result": "pass")" + "\n" +
                      R"({"time": "yesterday", "result": "pass"})" + "\n" +
                      R"({"time": "2026-12-12T08:02:00Z", "result": "great"})" + "\n" +
                      record("2026-12-12T08:03:00Z", "TV-2", "fail", failing(R"("speed_n")")) +
                      R"({"time": "2026-12-12T08:04:00Z", "idnum": "TV-3", "res)"},
                     {"{0}"},
                     {{"records", "2"}, {"units", "2"}, {"passed", "1"}, {"failed", "1"}, {"skipped", "8"}}},
        figures_case{"ANullIdnumIsARecordButNoUnit",
                     {record("2026-12-12T08:00:00Z", "null", "error", erring("no answer")) +
                      record("2026-12-12T08:01:00Z", "TV-1", "pass")},
                     {"{0}"},
                     {{"records", "2"}, {"units", "1"}, {"errors", "1"}, {"first_pass_yield", "1"},
                      {"final_yield", "1"}}},
        figures_case{"AUnitThatFailedThenPassedCountsForFinalYieldOnly",
                     {record("2026-12-12T08:00:00Z", "TV-1", "fail", failing(R"("speed_nc", "direction")")) +
                      record("2026-12-12T08:10:00Z", "TV-2", "error", erring("garbled")) +
                      record("2026-12-12T08:20:00Z", "TV-1", "pass") +
                      record("2026-12-12T08:30:00Z", "TV-3", "pass") +
                      record("2026-12-12T08:40:00Z", "TV-4", "pass") +
                      record("2026-12-12T08:50:00Z", "TV-5", "fail", failing(R"("speed_p")")) +
                      record("2026-12-12T08:55:00Z", "TV-5", "pass") +
                      record("2026-12-12T09:00:00Z", "TV-4", "interrupted", erring("interrupted"))},
                     {"{0}"},
                     // First records: fail, error, pass, pass, fail; last: pass, error, pass, interrupted, pass.
                     {{"records", "8"}, {"units", "5"}, {"passed", "4"}, {"failed", "2"}, {"errors", "1"},
                      {"interrupted", "1"}, {"first_pass_yield", "0.4"}, {"final_yield", "0.6"},
                      {"failures_by_field",
                       R"({"speed_nc": 1, "speed_n": 0, "speed_p": 1, "direction": 1, "reversing": 0})"},
                      {"units_per_hour", "5"},
                      {"span", R"({"first": "2026-12-12T08:00:00Z", "last": "2026-12-12T09:00:00Z"})"}}},
        figures_case{"UnknownFieldsAndSettingNamesAreIgnored",
                     {R"({"time": "2026-12-12T08:00:00Z", "station": {"line": [1, {"x": null}]}, "idnum": "TV-1",)"
                      R"( "result": "fail", "differs": ["speed_p", "colour", 7], "later": true})"
                      "\n"},
                     {"{0}"},
                     {{"records", "1"}, {"units", "1"}, {"skipped", "0"},
                      {"failures_by_field",
                       R"({"speed_nc": 0, "speed_n": 0, "speed_p": 1, "direction": 0, "reversing": 0})"}}},
        figures_case{"TwoBoxesAreCountedApart",
                     {record("2026-12-12T08:00:00Z", "TV-1", "pass", on("/dev/ttyUSB0")) +
                      record("2026-12-12T08:00:10Z", "TV-2", "pass", on("/dev/ttyUSB1")) +
                      record("2026-12-12T08:00:20Z", "TV-3", "fail", on("/dev/ttyUSB1"))},
                     {"{0}"},
                     {{"by_device",
                       R"({"/dev/ttyUSB0": {"records": 1, "passed": 1, "failed": 0, "errors": 0, "interrupted": 0},
                           "/dev/ttyUSB1": {"records": 2, "passed": 1, "failed": 1, "errors": 0, "interrupted": 0}})"}}},
        // Each station's units and yields are its own: TV-4 fails at line-1,
        // passes at line-2, and passes at line-1 too. Old records name no
        // station and count in none.
        figures_case{"StationsAreCountedApartWithTheirUnitsYieldsAndBoxes",
                     {record("2026-12-12T08:00:00Z", "TV-1", "fail", at("line-1", "/dev/A")) +
                      record("2026-12-12T08:01:00Z", "TV-4", "fail", at("line-1", "/dev/A")) +
                      record("2026-12-12T08:02:00Z", "TV-3", "error", at("line-2", "/dev/C")) +
                      record("2026-12-12T08:03:00Z", "TV-1", "pass", at("line-1", "/dev/A")) +
                      record("2026-12-12T08:04:00Z", "TV-4", "pass", at("line-2", "/dev/C")) +
                      record("2026-12-12T08:05:00Z", "TV-2", "pass", at("line-1", "/dev/B")) +
                      record("2026-12-12T08:06:00Z", "TV-3", "pass", at("line-2", "/dev/C")) +
                      record("2026-12-12T08:07:00Z", "TV-4", "pass", at("line-1", "/dev/A")) +
                      record("2026-12-12T08:08:00Z", "TV-5", "pass")},
                     {"{0}"},
                     {{"records", "9"}, {"units", "5"}, {"first_pass_yield", "0.4"}, {"final_yield", "1"},
                      {"by_station",
                       R"({"line-1": {"records": 5, "passed": 3, "failed": 2, "errors": 0, "interrupted": 0,
                                      "units": 3, "first_pass_yield": 0.333333, "final_yield": 1,
                                      "by_device": {
                             "/dev/A": {"records": 4, "passed": 2, "failed": 2, "errors": 0, "interrupted": 0},
                             "/dev/B": {"records": 1, "passed": 1, "failed": 0, "errors": 0, "interrupted": 0}}},
                           "line-2": {"records": 3, "passed": 2, "failed": 0, "errors": 1, "interrupted": 0,
                                      "units": 2, "first_pass_yield": 0.5, "final_yield": 1,
                                      "by_device": {
                             "/dev/C": {"records": 3, "passed": 2, "failed": 0, "errors": 1, "interrupted": 0}}}})"}}},
        figures_case{"CycleTimesComeFromTheRecordsThatGiveThem",
                     {record("2026-12-12T08:00:00Z", "TV-1", "pass", timed("40")) +
                      record("2026-12-12T08:01:00Z", "TV-2", "pass") +
                      record("2026-12-12T08:02:00Z", "TV-3", "pass", timed("10")) +
                      record("2026-12-12T08:03:00Z", "TV-4", "pass", timed("3e1")) +
                      record("2026-12-12T08:04:00Z", "TV-5", "pass", timed("20.0"))},
                     {"{0}"},
                     {{"records", "5"}, {"units", "5"}, {"cycle_secs", R"({"median": 25, "p90": 37})"}}},
        // Not finite, out of a double's range or out of a day's: no cycle time,
        // while the record counts for everything else.
        figures_case{"SecsThatAreNoCycleTimeLeaveTheRecordCounted",
                     {record("2026-12-12T08:00:00Z", "TV-1", "pass", timed("10")) +
                      record("2026-12-12T08:01:00Z", "TV-2", "pass", timed("1e39")) +
                      record("2026-12-12T08:02:00Z", "TV-3", "pass", timed("-1")) +
                      record("2026-12-12T08:03:00Z", "TV-4", "pass", timed("1e-400")) +
                      record("2026-12-12T08:04:00Z", "TV-5", "fail", timed("86401")) +
                      record("2026-12-12T08:05:00Z", "TV-6", "pass", timed("1e999999999")) +
                      record("2026-12-12T08:06:00Z", "TV-7", "pass", timed(R"("NaN")")) +
                      record("2026-12-12T08:07:00Z", "TV-8", "pass", timed("20"))},
                     {"{0}"},
                     {{"records", "8"}, {"units", "8"}, {"passed", "7"}, {"failed", "1"}, {"skipped", "0"},
                      {"cycle_secs", R"({"median": 15, "p90": 19})"}}},
        figures_case{"OldRecordsWithoutSecsLeaveCycleTimesNull",
                     {record("2026-12-12T08:00:00Z", "TV-1", "pass")},
                     {"{0}"},
                     {{"records", "1"}, {"cycle_secs", R"({"median": null, "p90": null})"},
                      {"units_per_hour", "null"}}},
        // The unit passed on the second log's box first: merged by time, its
        // first record is the pass, its last the fail.
        figures_case{"TwoLogsAreMergedByTime",
                     {record("2026-12-12T08:00:00Z", "TV-9", "pass") +
                          record("2026-12-12T10:00:00Z", "TV-1", "fail", failing(R"("speed_n")")),
                      record("2026-12-12T09:00:00Z", "TV-1", "pass", on("/dev/ttyUSB1"))},
                     {"{0}", "{1}"},
                     {{"records", "3"}, {"units", "2"}, {"first_pass_yield", "1"}, {"final_yield", "0.5"},
                      {"span", R"({"first": "2026-12-12T08:00:00Z", "last": "2026-12-12T10:00:00Z"})"}}},
        figures_case{"SinceAndUntilKeepTheirRecordsBothIncluded",
                     {TWO_UNITS + record("2026-12-12T09:00:00Z", "TV-3", "fail") +
                      record("2026-12-13T00:00:00Z", "TV-4", "pass")},
                     {"{0}", "--since", "2026-12-12T08:30:00Z", "--until", "2026-12-12T09:00:00Z"},
                     {{"records", "2"}, {"units", "2"}, {"passed", "1"}, {"failed", "1"}}},
        figures_case{"AnUntilDateTakesItsWholeDay",
                     {TWO_UNITS + record("2026-12-12T23:59:59Z", "TV-3", "fail") +
                      record("2026-12-13T00:00:00Z", "TV-4", "pass")},
                     {"{0}", "--since", "2026-12-12", "--until=2026-12-12"},
                     {{"records", "3"}, {"span", R"({"first": "2026-12-12T08:00:00Z", "last": "2026-12-12T23:59:59Z"})"}}},
        // As the station wrote a name in UTF-8 before it kept UTF-8 as it is:
        // each byte as an escape of its value.
        figures_case{"DeviceFindsANameInUtf8WrittenEitherWay",
                     {TWO_UNITS + record("2026-12-12T08:40:00Z", "TV-3", "fail", on("/dev/box-M\xc3\xbcller")) +
                      record("2026-12-12T08:50:00Z", "TV-4", "pass", on("/dev/box-M\\u00C3\\u00BCller"))},
                     {"{0}", "--device", "/dev/box-M\xc3\xbcller"},
                     {{"records", "2"},
                      {"by_device",
                       R"({"/dev/box-M\u00fcller":
                           {"records": 2, "passed": 1, "failed": 1, "errors": 0, "interrupted": 0}})"}}},
        // TV-1 is programmed for WO-1, then again for WO-2 (a unit of each),
        // then for WO-1 again (no new unit); TV-3 has no order.
        figures_case{"OrdersAndRecipesCountTheirRecordsAndUnits",
                     {record("2026-12-12T08:00:00Z", "TV-1", "fail", ran(R"("order": "WO-1", "recipe": "r1")")) +
                      record("2026-12-12T08:01:00Z", "TV-1", "pass", ran(R"("order": "WO-2", "recipe": "r1")")) +
                      record("2026-12-12T08:02:00Z", "TV-2", "pass", ran(R"("order": "WO-1", "recipe": "r2")")) +
                      record("2026-12-12T08:03:00Z", "TV-1", "pass", ran(R"("order": "WO-1", "recipe": "r1")")) +
                      record("2026-12-12T08:04:00Z", "TV-3", "error", ran(R"("order": null)", "\"gone\"")) +
                      record("2026-12-12T08:05:00Z", "null", "error", ran(R"("order": "WO-2")", "\"gone\""))},
                     {"{0}"},
                     {{"by_order",
                       R"({"": {"records": 1, "units": 1, "passed": 0, "failed": 0, "errors": 1, "interrupted": 0},
                           "WO-1": {"records": 3, "units": 2, "passed": 2, "failed": 1, "errors": 0, "interrupted": 0},
                           "WO-2": {"records": 2, "units": 1, "passed": 1, "failed": 0, "errors": 1, "interrupted": 0}})"},
                      {"by_recipe",
                       R"({"": {"records": 2, "units": 1, "passed": 0, "failed": 0, "errors": 2, "interrupted": 0},
                           "r1": {"records": 3, "units": 1, "passed": 2, "failed": 1, "errors": 0, "interrupted": 0},
                           "r2": {"records": 1, "units": 1, "passed": 1, "failed": 0, "errors": 0, "interrupted": 0}})"}}},
        figures_case{"OrderAndLotKeepTheirRecordsAlone",
                     {record("2026-12-12T08:00:00Z", "TV-1", "pass", ran(R"("order": "WO-1", "lot": "L1")")) +
                      record("2026-12-12T08:01:00Z", "TV-2", "pass", ran(R"("order": "WO-2", "lot": "L1")")) +
                      record("2026-12-12T08:02:00Z", "TV-3", "pass", ran(R"("order": "WO-2", "lot": "L2")")) +
                      record("2026-12-12T08:03:00Z", "TV-4", "pass")},
                     {"{0}", "--order", "WO-2", "--lot", "L1"},
                     {{"records", "1"}, {"units", "1"},
                      {"by_order",
                       R"({"WO-2": {"records": 1, "units": 1, "passed": 1, "failed": 0, "errors": 0, "interrupted": 0}})"}}},
        // A box keeps its name when it comes back on another device; a log
        // from before names (no "box") and a box with none are known by device.
        figures_case{"NamedBoxesCountByNameAndTheRestByDevice",
                     {TWO_UNITS + record("2026-12-12T08:40:00Z", "TV-3", "fail", named("/dev/ttyUSB1", "left")) +
                      record("2026-12-12T08:50:00Z", "TV-4", "pass", named("/dev/ttyUSB2", "left")) +
                      record("2026-12-12T08:55:00Z", "TV-5", "pass", named("/dev/ttyUSB3", "null"))},
                     {"{0}"},
                     {{"by_device",
                       R"({"/dev/ttyUSB0": {"records": 2, "passed": 2, "failed": 0, "errors": 0, "interrupted": 0},
                           "left": {"records": 2, "passed": 1, "failed": 1, "errors": 0, "interrupted": 0},
                           "/dev/ttyUSB3": {"records": 1, "passed": 1, "failed": 0, "errors": 0, "interrupted": 0}})"}}},
        figures_case{"DeviceFindsABoxByItsName",
                     {TWO_UNITS + record("2026-12-12T08:40:00Z", "TV-3", "fail", named("/dev/ttyUSB1", "left")) +
                      record("2026-12-12T08:50:00Z", "TV-4", "pass", named("/dev/ttyUSB2", "left"))},
                     {"{0}", "--device", "left"},
                     {{"records", "2"}, {"units", "2"}}},
        figures_case{"DeviceFindsANamedBoxByItsDevice",
                     {TWO_UNITS + record("2026-12-12T08:40:00Z", "TV-3", "fail", named("/dev/ttyUSB1", "left")) +
                      record("2026-12-12T08:50:00Z", "TV-4", "pass", named("/dev/ttyUSB2", "left"))},
                     {"{0}", "--device", "/dev/ttyUSB1"},
                     {{"records", "1"},
                      {"by_device",
                       R"({"left": {"records": 1, "passed": 0, "failed": 1, "errors": 0, "interrupted": 0}})"}}},
        figures_case{"DeviceKeepsThatBoxAlone",
                     {TWO_UNITS + record("2026-12-12T08:40:00Z", "TV-3", "fail", on("/dev/ttyUSB1", "12.5"))},
                     {"{0}", "--device", "/dev/ttyUSB1"},
                     {{"records", "1"}, {"units", "1"}, {"failed", "1"}, {"cycle_secs", R"({"median": 12.5, "p90": 12.5})"},
                      {"by_device",
                       R"({"/dev/ttyUSB1": {"records": 1, "passed": 0, "failed": 1, "errors": 0, "interrupted": 0}})"}}}));

// The quantile of the exact times, sorted, as the report once kept them.
double exact_quantile(std::vector<double> secs, double q)
{
    // secs is taken by value, so sorting leaves the caller's order alone.
    std::sort(secs.begin(), secs.end());
    const double at = q * static_cast<double>(secs.size() - 1);
    const std::size_t below = static_cast<std::size_t>(at);
    // The min keeps above on the last index when the position falls exactly on it, as with one
    // time or q = 1.
    const std::size_t above = std::min(below + 1, secs.size() - 1);
    return secs[below] + (secs[above] - secs[below]) * (at - static_cast<double>(below));
}

// n times from low to high with two decimals, the same every run.
std::vector<std::string> spread_secs(int n, int low, int high)
{
    std::vector<std::string> secs;
    std::uint32_t state = 12345;
    for (int i = 0; i < n; i++) {
        // Unsigned arithmetic wraps modulo 2^32, so the step never overflows.
        state = state * 1103515245u + 12345u;
        const auto span = static_cast<std::uint32_t>((high - low) * 100);
        // The low eight bits are dropped and the rest is taken modulo the span of hundredths.
        const int hundredths = low * 100 + static_cast<int>((state >> 8) % span);
        // The two decimals are built by hand, so 1205 hundredths gives "12.05" with its zero kept.
        secs.push_back(std::to_string(hundredths / 100) + "." + std::to_string(hundredths % 100 / 10) +
                       std::to_string(hundredths % 10));
    }
    return secs;
}

TEST(ReportCycleTimes, MedianAndP90AgreeWithTheExactQuantilesToATenth)
{
    std::vector<std::string> bimodal = spread_secs(300, 10, 14);
    for (const std::string &slow : spread_secs(200, 3500, 3700))
        bimodal.push_back(slow);
    const std::vector<std::vector<std::string>> cases = {
        {"11.8"},
        {"20", "30"},
        {"40", "10", "3e1", "20.0"},
        {"0.05", "0.15", "0.25", "0.35", "0.45"},
        {"12.34", "12.36", "12.38", "12.44", "99.99"},
        {"0", "86400"},
        {"0.04", "0.04", "0.04", "86399.96"},
        spread_secs(1000, 5, 60),
        bimodal,
    };
    for (const std::vector<std::string> &secs : cases) {
        std::string log;
        std::vector<double> exact;
        for (std::size_t i = 0; i < secs.size(); i++) {
            // All records share one time, each under its own idnum, so each is a unit.
            log += record("2026-12-12T08:00:00Z", "TV-" + std::to_string(i), "pass", timed(secs[i]));
            // std::stod gives the double each text stands for, the exact side of the comparison.
            exact.push_back(std::stod(secs[i]));
        }
        LogFiles logs;
        logs.add(log);
        const report_run run = run_json(logs, {"{0}"});
        ASSERT_EQ(run.parsed, -1) << run.notes;
        // cycle_secs holds the median and p90, each null when no record gave secs.
        const nlohmann::json &cycle = run.figures.at("cycle_secs");
        // Labels a failure by the count and the first time.
        const std::string which = std::to_string(secs.size()) + " times from " + secs[0];
        EXPECT_NEAR(cycle.at("median").get<double>(), exact_quantile(exact, 0.5), 0.1) << which;
        EXPECT_NEAR(cycle.at("p90").get<double>(), exact_quantile(exact, 0.9), 0.1) << which;
    }
}

// Each log's chain, whatever the filters keep: intact, broken, or none yet.
TEST(ReportLogs, EachLogsChainIsShownInTheOrderGiven)
{
    // The first record starts a chain with seq 1 and no prev; the second's prev is sha256_of the
    // first, which links them.
    const std::string first = record("2026-12-12T08:00:00Z", "TV-1", "pass", ran(R"("seq": 1, "prev": null)"));
    const std::string second =
        record("2026-12-12T08:01:00Z", "TV-2", "pass", ran(R"("seq": 2, "prev": ")" + sha256_of(first) + "\""));
    std::string edited = first;
    edited.replace(edited.find("TV-1"), 4, "TV-9");
    LogFiles logs;
    logs.add(first + second);
    // A log whose records carry no seq holds no chain yet.
    logs.add(record("2026-12-12T08:00:30Z", "TV-5", "pass"));
    logs.add(edited + second);
    // The device filter keeps no record, yet the chains are still judged over every record in each
    // log.
    const report_run run = run_json(logs, {"{0}", "{1}", "{2}", "--device", "/dev/ttyUSB7"});
    ASSERT_EQ(run.parsed, -1) << run.notes;
    // paths[2] to paths[4] are the three logs' paths.
    const std::vector<std::string> paths = logs.argv({"{0}", "{1}", "{2}"});
    EXPECT_EQ(run.figures.at("records"), 0);
    // Chains appear in the order of the logs. The intact one shows its 2 records and head hash.
    // The unchained one shows 0 records, a null head and intact true. The broken one shows the
    // line of its break. In both chained logs the head is the hash of the last record.
    EXPECT_EQ(run.figures.at("chains"),
              nlohmann::json::parse(R"([{"log": ")" + paths[2] + R"(", "records": 2, "intact": true, "head": ")" +
                                    sha256_of(second) + R"(", "station": null, "chain": 1}, {"log": ")" + paths[3] +
                                    R"(", "records": 0, "intact": true, "head": null, "station": null, "chain": null}, )"
                                    R"({"log": ")" + paths[4] +
                                    R"(", "records": 2, "intact": false, "head": ")" + sha256_of(second) +
                                    R"(", "broken_at_line": 1, "station": null, "chain": 1}])"));
}

// A line that is no record is named in the notes as path:line: skipped, counting lines from 1.
TEST(ReportLogs, ALineThatIsNoRecordIsNamedByFileAndLine)
{
    LogFiles logs;
    // The second line is cut short inside its time.
    logs.add(record("2026-12-12T08:00:00Z", "TV-1", "pass") + "{\"time\": \"2026-12-12T08:0\n");
    const report_run run = run_json(logs, {"{0}"});
    EXPECT_NE(run.notes.find(logs.argv({"{0}"})[2] + ":2: skipped"), std::string::npos) << run.notes;
}

// A log that cannot be opened makes read_logs return false and name the path in the notes.
TEST(ReportLogs, ALogThatCannotBeOpenedIsRefused)
{
    cli_request request{};
    request.report.logs = {"/nonexistent/audit.jsonl"};
    shift_stats stats;
    captured_file notes;
    EXPECT_FALSE(read_logs(request.report, stats, notes.get(), nullptr));
    EXPECT_NE(notes.text().find("cannot open the log /nonexistent/audit.jsonl"), std::string::npos);
}

// TV-1 fails and then errs, so the 2 units give a first-pass and final yield of 0 %. 2 units over
// the 40-minute span give 3.0 units an hour. Only the failing record has secs, 21, hence a cycle
// time of one record. The torn line counts as one skipped line.
TEST(ReportLogs, TheTextNamesEveryFigure)
{
    LogFiles logs;
    logs.add(record("2026-12-12T08:00:00Z", "TV-1", "fail", failing(R"("speed_n")", "21")) +
             record("2026-12-12T08:30:00Z", "TV-1", "error", erring("no answer")) + "torn\n" +
             record("2026-12-12T08:40:00Z", "TV-2", "interrupted", on("/dev/ttyUSB1")));
    const std::string path = logs.argv({"{0}"})[2];
    cli_request request{};
    request.report.logs = {path.c_str()};
    shift_stats stats;
    captured_file notes, out;
    // nullptr: no CSV rows are written.
    ASSERT_TRUE(read_logs(request.report, stats, notes.get(), nullptr));
    print_report_text(out.get(), stats, summarize(stats));
    const std::string text = out.text();
    // rfind at 0 checks that the text begins with the chain line; this log has no seq, so it has
    // no chain yet.
    EXPECT_EQ(text.rfind("chain         " + path + ": no chain yet\n", 0), 0u) << text;
    for (const char *line :
         {"records       3   (1 line skipped: no record)\n",
          "units         2 units, 3 records: each try at a unit is a record\n",
          "results       passed 0   failed 1   errors 1   interrupted 1\n",
          "yield         first pass 0.0 %   final 0.0 %\n", "span          2026-12-12T08:00:00Z to 2026-12-12T08:40:00Z\n",
          "units/hour    3.0\n", "cycle time    median 21.0 s   p90 21.0 s   (1 record)\n", "failed fields C-N 1\n",
          "error reasons      1  no answer\n",
          "interrupted   TV-2 at 2026-12-12T08:40:00Z on /dev/ttyUSB1, last result interrupted\n",
          "/dev/ttyUSB0         2        0        1        1            0\n",
          "/dev/ttyUSB1         1        0        0        0            1\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
}

} // namespace
