// The station's index of its log: each unit's last record and each order's
// records, read from a log as the station finds it at a start.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "audit/unit_index.h"

namespace {

std::string record_line(int seq, const char *idnum, const char *code, const char *result, const char *order)
{
    const std::string unit = idnum ? "\"" + std::string(idnum) + "\"" : "null";
    return R"({"seq": )" + std::to_string(seq) + R"(, "time": "2026-12-12T08:00:00Z", "idnum": )" + unit +
           R"(, "code": ")" + code + R"(", "result": ")" + result + R"(", "order": )" +
           (order ? "\"" + std::string(order) + "\"" : "null") + "}\n";
}

// A log in a temporary file, removed at the end.
class temporary_log {
public:
    explicit temporary_log(const std::string &text)
    {
        char pattern[] = "/tmp/torva-index-XXXXXX";
        const int fd = mkstemp(pattern);
        path_ = pattern;
        std::FILE *file = fdopen(fd, "w");
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }
    ~temporary_log() { unlink(path_.c_str()); }
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

std::string last_of(const unit_index &units, const char *idnum, const char *code)
{
    unit_last_record last{};
    if (!units.find(idnum, code, last))
        return "none";
    return std::to_string(last.seq) + " " + unit_result_name(last.result);
}

} // namespace

TEST(UnitIndex, EachUnitsLastRecordAndEachOrdersRecords)
{
    const temporary_log log(record_line(1, "TV-1", "R2", "fail", "WO-1") +
                            record_line(2, "TV-2", "R2", "pass", "WO-1") + "not a record\n" +
                            record_line(3, "TV-1", "R2", "pass", "WO-1") +
                            // The same IDNum with another Code is another unit.
                            record_line(4, "TV-2", "R3", "error", "WO-2") +
                            // A record of no unit still counts for its order.
                            record_line(5, nullptr, "", "error", nullptr) +
                            record_line(6, "TV-1", "R2", "interrupted", "WO-2") +
                            // A torn last line is no record.
                            R"({"seq": 7, "time": "2026-12-12T08:00:00Z", "idnum": "TV-2", "code": "R2", "resu)");
    unit_index units;
    ASSERT_TRUE(units.load(log.path()));
    EXPECT_EQ(units.records(), 6);
    EXPECT_EQ(units.units(), 3u);
    EXPECT_EQ(last_of(units, "TV-1", "R2"), "6 interrupted");
    EXPECT_EQ(last_of(units, "TV-2", "R2"), "2 pass");
    EXPECT_EQ(last_of(units, "TV-2", "R3"), "4 error");
    EXPECT_EQ(last_of(units, "TV-3", "R2"), "none");
    EXPECT_EQ(last_of(units, "", ""), "none");
    EXPECT_EQ(units.order_counts("WO-1"), (record_counts{2, 1, 0, 0}));
    EXPECT_EQ(units.order_counts("WO-2"), (record_counts{0, 0, 1, 1}));
    EXPECT_EQ(units.order_counts(""), (record_counts{0, 0, 1, 0}));
    EXPECT_EQ(units.order_counts("WO-3"), (record_counts{0, 0, 0, 0}));

    // A record appended in the run takes the place of the unit's last.
    units.add("TV-1", "R2", 7, UNIT_PASS, "WO-2");
    EXPECT_EQ(last_of(units, "TV-1", "R2"), "7 pass");
    EXPECT_EQ(units.order_counts("WO-2"), (record_counts{1, 0, 1, 1}));
}

TEST(UnitIndex, TextsAreKeptApartAndFoundAfterTheTableGrows)
{
    unit_index units;
    units.add("AB", "C", 1, UNIT_PASS, "");
    units.add("A", "BC", 2, UNIT_FAIL, "");
    for (int i = 0; i < 5000; ++i)
        units.add(("TV-" + std::to_string(i)).c_str(), "R2", static_cast<std::uint64_t>(10 + i), UNIT_PASS, "");
    EXPECT_EQ(last_of(units, "AB", "C"), "1 pass");
    EXPECT_EQ(last_of(units, "A", "BC"), "2 fail");
    EXPECT_EQ(last_of(units, "TV-0", "R2"), "10 pass");
    EXPECT_EQ(last_of(units, "TV-4999", "R2"), "5009 pass");
    EXPECT_EQ(units.units(), 5002u);
}

TEST(UnitIndex, ALogNotThereYetIsEmptyAndOneThatCannotBeReadFails)
{
    unit_index fresh;
    EXPECT_TRUE(fresh.load("/tmp/torva-index-no-such-log.jsonl"));
    EXPECT_EQ(fresh.records(), 0);
    unit_index folder;
    EXPECT_FALSE(folder.load("/tmp"));
}
