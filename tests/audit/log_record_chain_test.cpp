// The chain's fields as the audit reader takes them from a record: seq and
// station, which the collector keys records by.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audit/log_record.h"

namespace {

// One row of the seq table: the JSON text placed after "seq", whether the reader should take it as
// a sequence number, and the number expected when it does.
struct seq_case {
    const char *value;
    bool has_seq;
    std::uint64_t seq;
};

// Wraps members, each starting with a comma, or nothing, in a record of only time and result; a
// parse that returns a reason instead of nullptr fails the calling test, but the record is still
// returned.
log_record parsed(const std::string &members)
{
    const std::string line = R"({"time": "2026-12-12T08:00:00Z", "result": "pass")" + members + "}";
    log_record record;
    EXPECT_EQ(parse_log_record(line.data(), line.size(), record), nullptr) << line;
    return record;
}

} // namespace

TEST(LogRecordChain, SeqIsAWholeNumberFromOne)
{
    // Only a bare whole number from 1 to 2^64-1 counts; one past that overflows. With no "prev"
    // member, zero, negatives, fractions, exponents, quoted text, null and arrays leave has_seq
    // false while the line still parses as a record.
    const seq_case cases[] = {
        {"1", true, 1},
        {"42", true, 42},
        {"18446744073709551615", true, 18446744073709551615u},
        {"18446744073709551616", false, 0},
        {"0", false, 0},
        {"-3", false, 0},
        {"1.5", false, 0},
        {"1e3", false, 0},
        {"\"7\"", false, 0},
        {"null", false, 0},
        {"[1]", false, 0},
    };
    for (const seq_case &c : cases) {
        const log_record record = parsed(std::string(R"(, "seq": )") + c.value);
        EXPECT_EQ(record.has_seq, c.has_seq) << c.value;
        if (c.has_seq) {
            EXPECT_EQ(record.seq, c.seq) << c.value;
        }
    }
    EXPECT_FALSE(parsed("").has_seq);
}

TEST(LogRecordChain, StationIsTextOrEmpty)
{
    EXPECT_STREQ(parsed(R"(, "station": "line-1", "seq": 3)").station, "line-1");
    EXPECT_STREQ(parsed(R"(, "station": null)").station, "");
    // A station that is not a string reads as empty text, just as null or an absent member does.
    EXPECT_STREQ(parsed(R"(, "station": 5)").station, "");
    EXPECT_STREQ(parsed("").station, "");
    // A record read before leaves nothing behind.
    log_record record;
    const std::string first = R"({"time": "2026-12-12T08:00:00Z", "result": "pass", "station": "a", "seq": 9})";
    const std::string second = R"({"time": "2026-12-12T08:00:00Z", "result": "pass"})";
    ASSERT_EQ(parse_log_record(first.data(), first.size(), record), nullptr);
    // Parsing into the same object again must reset every field the second line lacks, not keep
    // the first line's seq and station.
    ASSERT_EQ(parse_log_record(second.data(), second.size(), record), nullptr);
    EXPECT_FALSE(record.has_seq);
    EXPECT_STREQ(record.station, "");
}
