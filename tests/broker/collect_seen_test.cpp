// What the collector keeps: each station's records once, whatever order
// and however often the broker delivers them, and which payloads are
// records at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "broker/broker_url.h"
#include "broker/collect_seen.h"

TEST(CollectSeen, EachStationAndSeqIsTakenOnce)
{
    seen_records seen;
    EXPECT_TRUE(seen.add("line-1", 1));
    EXPECT_TRUE(seen.add("line-1", 3));
    EXPECT_TRUE(seen.add("line-2", 1));
    EXPECT_FALSE(seen.add("line-1", 1));
    EXPECT_FALSE(seen.add("line-1", 3));
    EXPECT_TRUE(seen.add("line-1", 2));
    EXPECT_FALSE(seen.add("line-1", 2));
    EXPECT_TRUE(seen.contains("line-1", 3));
    EXPECT_FALSE(seen.contains("line-1", 4));
    EXPECT_FALSE(seen.contains("line-3", 1));
    EXPECT_TRUE(seen.add("line-1", 4));
}

TEST(CollectSeen, TheLogTellsWhatWasWrittenBefore)
{
    std::FILE *log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    std::fputs(R"({"time": "2026-12-12T08:00:00Z", "result": "pass", "station": "a", "seq": 1})" "\n"
               R"({"time": "2026-12-12T08:00:00Z", "result": "pass", "station": "b", "seq": 1})" "\n"
               R"({"time": "2026-12-12T08:00:00Z", "result": "pass"})" "\n"
               "torn {\"time\n"
               R"({"time": "2026-12-12T08:00:00Z", "result": "pass", "station": "a", "seq": 2})",
               log);
    std::rewind(log);
    seen_records seen;
    EXPECT_EQ(load_seen(log, seen), 3u);
    std::fclose(log);
    EXPECT_TRUE(seen.contains("a", 2));
    EXPECT_TRUE(seen.contains("b", 1));
    EXPECT_FALSE(seen.contains("b", 2));
}

TEST(CollectSeen, OnlyARecordWithAStationAndASeqOnOneLineIsCollected)
{
    const struct {
        std::string payload;
        const char *why;
    } cases[] = {
        {R"({"time": "2026-12-12T08:00:00Z", "result": "pass", "station": "a", "seq": 4})", nullptr},
        {"", "empty line"},
        {"hello", "not a JSON object"},
        {R"({"time": "2026-12-12T08:00:00Z", "result": "pass", "station": "a"})", "no \"seq\""},
        {R"({"time": "2026-12-12T08:00:00Z", "result": "pass", "seq": 4})", "no \"station\""},
        {R"({"time": "2026-12-12T08:00:00Z", "result": "pass", "station": "a", "seq": 0})", "\"seq\""},
        {R"({"result": "pass", "station": "a", "seq": 4})", "no valid \"time\""},
        {R"({"time": "2026-12-12T08:00:00Z", "result": "pass", "station": "a", "seq": 4} {})", "more than one"},
        {"{\"time\": \"2026-12-12T08:00:00Z\",\n\"result\": \"pass\", \"station\": \"a\", \"seq\": 4}", "line end"},
        {std::string("{\"time\": \"2026-12-12T08:00:00Z\", \"result\": \"pass\", \"station\": \"a\", \"seq\": 4}\0", 78),
         "NUL"},
        {std::string(70 * 1024, ' '), "longer than any record"},
    };
    for (const auto &c : cases) {
        std::string station;
        std::uint64_t seq = 0;
        const char *why = collectable_record(c.payload.data(), c.payload.size(), station, seq);
        if (!c.why) {
            EXPECT_EQ(why, nullptr) << why;
            EXPECT_EQ(station, "a");
            EXPECT_EQ(seq, 4u);
        } else {
            ASSERT_NE(why, nullptr) << c.payload;
            EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
        }
    }
}

TEST(TopicLevel, ANameBecomesOneLevelWithoutWildcards)
{
    const struct {
        const char *name;
        const char *level;
    } cases[] = {
        {"/dev/ttyUSB0", "dev_ttyUSB0"},
        {"/dev/serial/by-id/usb-Silabs_CP2102-if00", "dev_serial_by-id_usb-Silabs_CP2102-if00"},
        {"COM3", "COM3"},
        {"line+1#a b", "line_1_a_b"},
        {"caf\xc3\xa9", "caf__"},
    };
    for (const auto &c : cases) {
        char level[64];
        topic_level_of(c.name, level, sizeof level);
        EXPECT_STREQ(level, c.level);
    }
    char small[6];
    topic_level_of("/dev/ttyUSB0", small, sizeof small);
    EXPECT_STREQ(small, "dev_t");
}
