// A collected log: several stations' chains interleaved as their records
// arrived, each checked on its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audit/log_record.h"
#include "audit/station_chains.h"
#include "tests/audit/chain_hash.h"

namespace {

// count record lines of station's chain, each with its line feed; tag
// tells two logs of one station apart.
std::vector<std::string> chain_of(const std::string &station, int count, const std::string &tag = "")
{
    std::vector<std::string> lines;
    std::string prev;
    for (int seq = 1; seq <= count; seq++) {
        const std::string line = R"({"seq": )" + std::to_string(seq) + R"(, "prev": )" +
                                 (prev.empty() ? "null" : "\"" + prev + "\"") +
                                 R"(, "time": "2026-12-12T08:00:00Z", "device": "/dev/ttyUSB0", "idnum": "TV-)" +
                                 station + tag + std::to_string(seq) + R"(", "result": "pass", "station": ")" + station +
                                 "\"}\n";
        lines.push_back(line);
        prev = hash_of(line);
    }
    return lines;
}

// a's and b's records taken in turn: a1 b1 a2 b2 ...
std::vector<std::string> interleaved(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < a.size() || i < b.size(); i++) {
        if (i < a.size())
            lines.push_back(a[i]);
        if (i < b.size())
            lines.push_back(b[i]);
    }
    return lines;
}

// The unit's IDNum changed: still a record, no longer the line it was.
std::string edited(std::string line)
{
    line[line.find("\"TV-") + 4] = 'Z';
    return line;
}

std::vector<station_chain> checked(const std::vector<std::string> &lines, const char *head = nullptr)
{
    station_chains chains(head);
    log_record record;
    for (const std::string &line : lines) {
        const bool ended = !line.empty() && line.back() == '\n';
        const char *why = parse_log_record(line.data(), line.size() - (ended ? 1 : 0), record);
        chains.add_line(line.data(), line.size(), ended, why ? nullptr : &record, why);
    }
    chains.finish();
    return chains.verdicts();
}

} // namespace

TEST(StationChains, EachStationsChainIsIntactWithAHeadOfItsOwn)
{
    const std::vector<std::string> a = chain_of("A", 3), b = chain_of("B", 2);
    const std::vector<station_chain> chains = checked(interleaved(a, b));
    ASSERT_EQ(chains.size(), 2u);
    EXPECT_EQ(chains[0].station, "A");
    EXPECT_EQ(chains[1].station, "B");
    EXPECT_EQ(chains[0].verdict.kind, CHAIN_INTACT);
    EXPECT_EQ(chains[1].verdict.kind, CHAIN_INTACT);
    EXPECT_EQ(chains[0].verdict.records, 3u);
    EXPECT_EQ(chains[1].verdict.records, 2u);
    EXPECT_EQ(chains[0].verdict.head, hash_of(a.back()));
    EXPECT_EQ(chains[1].verdict.head, hash_of(b.back()));

    // As one chain the same lines would break at the second (seq 1 again).
    const std::vector<station_chain> one = checked(chain_of("A", 1));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].station, "A");
}

// A fault in one station's records breaks that chain alone, named at its
// line in the file.
TEST(StationChains, AnAlterationBreaksOnlyItsStationsChainAtItsLine)
{
    const std::vector<std::string> a = chain_of("A", 3), b = chain_of("B", 3);
    // File lines: 1 a1, 2 b1, 3 a2, 4 b2, 5 a3, 6 b3.
    const struct {
        const char *what;
        std::vector<std::string> lines;
        chain_break_kind kind;
        unsigned long line;
    } cases[] = {
        {"b2 removed", {a[0], b[0], a[1], a[2], b[2]}, CHAIN_MISSING, 5},
        {"b2 edited", {a[0], b[0], a[1], edited(b[1]), a[2], b[2]}, CHAIN_EDITED, 4},
        {"b3 before b2", {a[0], b[0], a[1], b[2], a[2], b[1]}, CHAIN_MOVED, 4},
    };
    for (const auto &c : cases) {
        const std::vector<station_chain> chains = checked(c.lines);
        ASSERT_EQ(chains.size(), 2u) << c.what;
        EXPECT_EQ(chains[0].verdict.kind, CHAIN_INTACT) << c.what;
        EXPECT_EQ(chains[1].verdict.kind, c.kind) << c.what << ": " << chains[1].verdict.detail;
        EXPECT_EQ(chains[1].verdict.break_line, c.line) << c.what;
    }
}

TEST(StationChains, LinesThatAreNoRecordAndAHeadAskedFor)
{
    const std::vector<std::string> a = chain_of("A", 2), b = chain_of("B", 2);
    // Lines before any chain belong to the first; a torn write among the
    // records breaks no chain.
    const std::string old = R"({"time": "2026-12-12T07:00:00Z", "device": "/dev/ttyUSB0", "result": "pass"})" "\n";
    const std::string torn = a[1].substr(0, 30) + "\n";
    const std::string b1 = hash_of(b[0]);
    const std::vector<station_chain> chains = checked({old, a[0], b[0], torn, a[1], b[1]}, b1.c_str());
    ASSERT_EQ(chains.size(), 2u);
    EXPECT_EQ(chains[0].verdict.kind, CHAIN_INTACT) << chains[0].verdict.detail;
    EXPECT_EQ(chains[1].verdict.kind, CHAIN_INTACT) << chains[1].verdict.detail;
    EXPECT_EQ(chains[0].verdict.lines_before, 1u);
    EXPECT_EQ(chains[1].verdict.lines_before, 0u);
    const unsigned long notes = chains[0].verdict.note_count + chains[1].verdict.note_count;
    EXPECT_EQ(notes, 1u);
    EXPECT_TRUE(head_found_in(chains));
    EXPECT_FALSE(chains[0].verdict.head_found);
    EXPECT_EQ(chains[1].verdict.head_line, 3u);
    EXPECT_EQ(chains[1].verdict.records_after_head, 1u);

    // A log with no chained record: one chain, no head.
    const std::vector<station_chain> none = checked({old});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_FALSE(none[0].verdict.has_head);
    EXPECT_EQ(none[0].verdict.lines_before, 1u);
}

// A station's own log whose station was named otherwise on a later run stays
// one chain; a new station that starts from seq 1 does not join it.
TEST(StationChains, ARenamedStationContinuesItsChain)
{
    std::vector<std::string> lines = chain_of("A", 3);
    const std::string renamed_from = R"("station": "A")";
    lines[2].replace(lines[2].find(renamed_from), renamed_from.size(), R"("station": "A2")");
    // Its prev names line 2 as it stands: rebuild the chain's last link.
    const std::vector<station_chain> chains = checked(lines);
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_EQ(chains[0].station, "A, A2");
    EXPECT_EQ(chains[0].verdict.kind, CHAIN_INTACT) << chains[0].verdict.detail;
    EXPECT_EQ(chains[0].verdict.records, 3u);
}

// A station that archived its log and began a new one: the central log holds
// both chains, each intact, told apart by number and first line.
TEST(StationChains, AStationsNewLogIsAChainOfItsOwnBesideItsOldOne)
{
    const std::vector<std::string> old_log = chain_of("A", 2), b = chain_of("B", 2), new_log = chain_of("A", 2, "N");
    // File lines: 1 a1, 2 b1, 3 a2, 4 n1, 5 b2, 6 n2.
    const std::vector<station_chain> chains = checked({old_log[0], b[0], old_log[1], new_log[0], b[1], new_log[1]});
    ASSERT_EQ(chains.size(), 3u);
    const struct {
        const char *station;
        unsigned number;
        unsigned long first_line;
        std::uint64_t records;
    } expected[] = {{"A", 1, 1, 2}, {"B", 1, 2, 2}, {"A", 2, 4, 2}};
    for (std::size_t i = 0; i < chains.size(); i++) {
        EXPECT_EQ(chains[i].station, expected[i].station) << i;
        EXPECT_EQ(chains[i].number, expected[i].number) << i;
        EXPECT_EQ(chains[i].first_line, expected[i].first_line) << i;
        EXPECT_EQ(chains[i].verdict.records, expected[i].records) << i;
        EXPECT_EQ(chains[i].verdict.kind, CHAIN_INTACT) << i << ": " << chains[i].verdict.detail;
    }
}

// Only the whole head is a head: one that shares its first digits with a
// record line's hash, or all but its last, names no record.
TEST(StationChains, AHeadIsFoundOnlyWhenEveryDigitMatches)
{
    const std::vector<std::string> a = chain_of("A", 3);
    const std::string path = ::testing::TempDir() + "torvactl_heads_" + std::to_string(::getpid()) + ".jsonl";
    {
        std::FILE *log = std::fopen(path.c_str(), "wb");
        ASSERT_NE(log, nullptr);
        for (const std::string &line : a)
            std::fputs(line.c_str(), log);
        std::fclose(log);
    }
    const std::string head = hash_of(a[1]);
    const auto flipped = [](char c) { return c == '0' ? '1' : '0'; };
    std::string first_eight = head, all_but_last = head;
    for (std::size_t i = 8; i < first_eight.size(); i++)
        first_eight[i] = flipped(first_eight[i]);
    all_but_last.back() = flipped(all_but_last.back());
    const struct {
        std::string wanted;
        bool found;
    } cases[] = {{head, true}, {first_eight, false}, {all_but_last, false}};
    for (const auto &c : cases) {
        std::vector<station_chain> chains;
        ASSERT_TRUE(verify_log(path.c_str(), c.wanted.c_str(), chains, stderr));
        EXPECT_EQ(head_found_in(chains), c.found) << c.wanted;
        if (c.found) {
            EXPECT_EQ(chains[0].verdict.head_seq, 2u);
            EXPECT_EQ(chains[0].verdict.records_after_head, 1u);
        }
    }
    std::remove(path.c_str());
}
