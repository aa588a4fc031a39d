// A station's own log looked for in a central log, record by record and byte
// for byte: logs made here, the central one altered as a collector's fault
// or someone with the file could alter it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "audit/log_compare.h"
#include "tests/audit/chain_hash.h"
#include "tests/unit/captured_file.h"

// Its own names: the room's tests are built as one unit.
namespace log_compare_test {
namespace {

// A station's chain of count records, each line with its line feed.
std::vector<std::string> station_lines(const std::string &station, int count)
{
    // Each line is one record of station, chained by seq and prev; idnum is TV- with the station's
    // last character then the seq, so "bay-1" seq 2 gives TV-12, and the seq is the last digit of
    // the seconds, so seq 2 ends in ":32Z".
    std::vector<std::string> lines;
    std::string prev;
    for (int seq = 1; seq <= count; seq++) {
        const std::string line = R"({"seq": )" + std::to_string(seq) + R"(, "prev": )" +
                                 (prev.empty() ? "null" : "\"" + prev + "\"") + R"(, "time": "2026-12-13T21:29:3)" +
                                 std::to_string(seq) + R"(Z", "device": "/dev/ttyUSB0", "box": "bay1-b", "idnum": "TV-)" +
                                 station.substr(station.size() - 1) + std::to_string(seq) +
                                 R"(", "result": "pass", "station": ")" + station + "\"}\n";
        lines.push_back(line);
        // The next line's prev is the hash of this whole line with its line feed.
        prev = hash_of(line);
    }
    return lines;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string all;
    for (const std::string &line : lines)
        all += line;
    return all;
}

// The two stations' lines taking turns, as a collector appends them.
std::string interleaved(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
    std::string all;
    for (std::size_t i = 0; i < a.size() || i < b.size(); i++)
        all += (i < a.size() ? a[i] : "") + (i < b.size() ? b[i] : "");
    return all;
}

class Logs : public ::testing::Test {
protected:
    // The process id and test name keep each test's pair of files apart.
    std::string base = ::testing::TempDir() + "torvactl_compare_" + std::to_string(getpid()) + "_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string station = base + "_station.jsonl";
    std::string central = base + "_central.jsonl";

    void TearDown() override
    {
        std::remove(station.c_str());
        std::remove(central.c_str());
    }

    static void write(const std::string &path, const std::string &content)
    {
        // Binary, so the bytes compared are exactly the bytes given.
        std::ofstream(path, std::ios::binary) << content;
    }
};

using CentralComparison = Logs;

// "3 missing", "4 differs at 8": each record the central log does not hold
// whole, in the station log's order.
std::vector<std::string> unmatched_of(central_comparison &comparison)
{
    // One string per callback, in the order the comparison calls it; its notes are shown only if
    // it fails.
    std::vector<std::string> unmatched;
    captured_file notes;
    EXPECT_TRUE(comparison.for_each_unmatched(
        [&](const unmatched_record &record) {
            unmatched.push_back(std::to_string(record.id.seq) +
                                (record.differs ? " differs at " + std::to_string(record.central_line) : " missing"));
        },
        notes.get()))
        << notes.text();
    return unmatched;
}

TEST_F(CentralComparison, FindsEachRecordByStationAndSeqAndItsBytes)
{
    const std::vector<std::string> bay1 = station_lines("bay-1", 5);
    const std::vector<std::string> bay2 = station_lines("bay-2", 5);
    const auto without = [](std::vector<std::string> lines, std::size_t index) {
        // A copy without the record at index, so seq index + 1 is gone.
        lines.erase(lines.begin() + static_cast<long>(index));
        return lines;
    };
    std::vector<std::string> bay1_changed = bay1;
    // Seq 4 with one word changed: same station and seq, other bytes.
    bay1_changed[3].replace(bay1_changed[3].find("pass"), 4, "fail");
    std::vector<std::string> bay1_cut = bay1;
    // Only seq 5's line feed is dropped; a line that does not end is not whole and counts as
    // missing.
    bay1_cut[4].pop_back();
    // Per case: the central log, how many of bay1's five records it holds whole, and those it does
    // not. A record is matched by station and seq, then by its bytes: bay2's seq 2 does not stand
    // for bay1's, a differing copy before the exact one does not count against it, and a record
    // held twice is found once.
    const struct {
        const char *what;
        std::string central;
        std::uint64_t found;
        std::vector<std::string> unmatched;
    } cases[] = {
        {"every record, among another station's", interleaved(bay2, bay1), 5, {}},
        {"one record missing", interleaved(bay2, without(bay1, 2)), 4, {"3 missing"}},
        {"one record with one byte changed", interleaved(bay2, bay1_changed), 4, {"4 differs at 8"}},
        {"another station's record of the same seq is not it", joined(bay2) + joined(without(bay1, 1)), 4,
         {"2 missing"}},
        {"a copy in other bytes, then the record itself", bay1_changed[3] + joined(bay1), 5, {}},
        {"the record twice", joined(bay1) + bay1[2], 5, {}},
        {"its last line without its line feed: not whole", joined(bay1_cut), 4, {"5 missing"}},
        {"an empty central log", "", 0, {"1 missing", "2 missing", "3 missing", "4 missing", "5 missing"}},
    };
    // The station log is the same for every case; only the central one is rewritten.
    write(station, joined(bay1));
    for (const auto &c : cases) {
        write(central, c.central);
        central_comparison comparison;
        captured_file notes;
        ASSERT_TRUE(comparison.run(station.c_str(), central.c_str(), notes.get())) << notes.text();
        const central_counts &counts = comparison.counts();
        // records counts the station's records, so it is five in each case.
        EXPECT_EQ(counts.records, 5u) << c.what;
        EXPECT_EQ(counts.found, c.found) << c.what;
        // Each of the five is found, missing or differing, never two at once.
        EXPECT_EQ(counts.missing + counts.differing, 5 - c.found) << c.what;
        EXPECT_EQ(unmatched_of(comparison), c.unmatched) << c.what;
    }
}

TEST_F(CentralComparison, NamesTheRecordAndLeavesOutLinesNeverPublished)
{
    const std::vector<std::string> bay1 = station_lines("bay-1", 3);
    // Written before records were chained, and a torn write at the end: the
    // station publishes neither.
    write(station, R"({"time": "2026-12-13T20:00:00Z", "idnum": "TV-0", "result": "pass"})" "\n" + joined(bay1) +
                       bay1[0].substr(0, 30));
    write(central, bay1[0] + bay1[2]);
    central_comparison comparison;
    captured_file notes;
    ASSERT_TRUE(comparison.run(station.c_str(), central.c_str(), notes.get())) << notes.text();
    // The unchained first line and the torn last one are left out of the comparison.
    EXPECT_EQ(comparison.counts().not_compared, 2u);
    EXPECT_EQ(comparison.counts().records, 3u);
    std::vector<unmatched_record> unmatched;
    ASSERT_TRUE(comparison.for_each_unmatched([&](const unmatched_record &record) { unmatched.push_back(record); },
                                              notes.get()));
    ASSERT_EQ(unmatched.size(), 1u);
    EXPECT_EQ(unmatched[0].id.line, 3u);
    EXPECT_EQ(unmatched[0].id.seq, 2u);
    // The id is read from the station's record: bay-1's seq 2 has idnum TV-12 and seconds 32.
    EXPECT_STREQ(unmatched[0].id.idnum, "TV-12");
    EXPECT_STREQ(unmatched[0].id.box, "bay1-b");
    EXPECT_STREQ(unmatched[0].id.time, "2026-12-13T21:29:32Z");
    EXPECT_EQ(unmatched[0].station, "bay-1");
    EXPECT_FALSE(unmatched[0].differs);
}

TEST_F(CentralComparison, ALogThatCannotBeOpenedIsSaid)
{
    write(station, joined(station_lines("bay-1", 1)));
    // Each log in turn is given as a path that does not exist, the other as it is; the run fails
    // and the notes name the path it could not open.
    for (const std::string &missing : {station + ".gone", central + ".gone"}) {
        const bool station_gone = missing == station + ".gone";
        central_comparison comparison;
        captured_file notes;
        EXPECT_FALSE(comparison.run(station_gone ? missing.c_str() : station.c_str(),
                                    station_gone ? central.c_str() : missing.c_str(), notes.get()));
        EXPECT_NE(notes.text().find("cannot open the log " + missing), std::string::npos) << notes.text();
    }
}

} // namespace
} // namespace log_compare_test
