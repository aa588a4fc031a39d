// The station's log read as the publisher's spool, and the collector's word
// on it: what is sent, from where after a restart or a reconnect, and which
// words move the spool, kept in LOG.collected.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "broker/publish_confirm.h"
#include "broker/publish_spool.h"
#include "tests/audit/chain_hash.h"

namespace {

const char TOPIC[] = "plant/line-1/collected";

// The log's records as the station chains them, each without its line feed;
// tag tells two logs apart.
std::vector<std::string> chain(int count, const std::string &tag = "A")
{
    std::vector<std::string> lines;
    std::string prev;
    for (int seq = 1; seq <= count; seq++) {
        lines.push_back(R"({"seq": )" + std::to_string(seq) + R"(, "prev": )" +
                        (prev.empty() ? "null" : "\"" + prev + "\"") + R"(, "time": "2026-12-12T08:00:00Z", )" +
                        R"("idnum": "TV-)" + tag + std::to_string(seq) + R"(", "result": "pass", "station": "line-1"})");
        prev = hash_of(lines.back() + "\n");
    }
    return lines;
}

std::string word(std::uint64_t seq, const std::string &head)
{
    return "{\"seq\": " + std::to_string(seq) + ", \"head\": \"" + head + "\"}";
}

class Spool : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = ::testing::TempDir() + "torvactl_spool_" + std::to_string(getpid()) + ".jsonl";
        remove_all();
    }
    void TearDown() override { remove_all(); }
    void remove_all()
    {
        for (const std::string &path : {path_, collected_path_of(path_.c_str()), collected_path_of(path_.c_str()) + ".tmp"})
            std::remove(path.c_str());
    }
    void append(const std::string &text) { std::ofstream(path_, std::ios::app | std::ios::binary) << text; }
    void write_log(const std::vector<std::string> &lines)
    {
        std::ofstream(path_, std::ios::trunc);
        for (const std::string &line : lines)
            append(line + "\n");
    }

    std::vector<std::uint64_t> drain(record_spool &spool)
    {
        std::vector<std::uint64_t> seqs;
        spooled_record next;
        while (spool.next(next)) {
            seqs.push_back(next.seq);
            lines_.push_back(next.line);
            starts_.push_back(next.start);
        }
        return seqs;
    }

    std::string path_;
    std::vector<std::string> lines_;
    std::vector<long long> starts_;
};

// The confirmations of one publisher over the log, with what it said.
class Confirmation : public Spool {
protected:
    void start()
    {
        said_.clear();
        c_ = std::make_unique<spool_confirmation>();
        start_confirmation(*c_, path_.c_str(), TOPIC, "line-1", collect_said, &said_);
        ASSERT_TRUE(open_confirmation(*c_));
    }
    std::vector<std::uint64_t> send_all()
    {
        std::vector<std::uint64_t> seqs;
        spooled_record record;
        while (next_to_send(*c_, record)) {
            note_sent(*c_, record);
            seqs.push_back(record.seq);
        }
        return seqs;
    }
    void hear(const std::string &text, const char *topic = TOPIC)
    {
        take_collected(*c_, topic, text.data(), static_cast<int>(text.size()));
        settle_confirmation(*c_);
        save_confirmation(*c_);
    }
    static void collect_said(void *said, const char *text)
    {
        static_cast<std::vector<std::string> *>(said)->push_back(text);
    }
    std::string kept() const
    {
        std::ifstream file(collected_path_of(path_.c_str()));
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::unique_ptr<spool_confirmation> c_;
    std::vector<std::string> said_;
};

} // namespace

TEST_F(Spool, SendsEachRecordWithASeqAsItStandsAndWaitsForALineStillBeingWritten)
{
    const std::vector<std::string> records = chain(4);
    // Lines from before the chain, a torn one and foreign ones are passed over.
    append(R"({"time": "2026-12-12T07:00:00Z", "result": "pass"})" "\n" + records[0] + "\n" + "not json\n" +
           R"({"time": "2026-12-12T08:0)" "\n" + records[1] + "\r\n" + records[2].substr(0, 20));
    record_spool spool;
    ASSERT_TRUE(spool.open(path_.c_str()));
    std::uint64_t last = 0;
    bool found = true;
    spool.start_after(collected_mark{}, found, last);
    EXPECT_FALSE(found);
    EXPECT_EQ(last, 2u);
    EXPECT_EQ(drain(spool), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(lines_[0], records[0]);
    EXPECT_EQ(lines_[1], records[1]);
    // The rest of the third line arrives.
    append(records[2].substr(20) + "\n" + std::string(70 * 1024, 'x') + "\n" + records[3] + "\n");
    EXPECT_EQ(drain(spool), (std::vector<std::uint64_t>{3, 4}));
    EXPECT_EQ(lines_[2], records[2]);
    // A lost connection sends again from a record's start.
    spool.rewind(starts_[1]);
    EXPECT_EQ(drain(spool), (std::vector<std::uint64_t>{2, 3, 4}));
}

TEST_F(Spool, ARestartGoesOnAfterTheRecordTheCollectorConfirmedWhenItIsThisLogs)
{
    const std::vector<std::string> records = chain(5);
    write_log(records);
    const std::string head3 = hash_of(records[2] + "\n");
    const struct {
        const char *what;
        collected_mark mark;
        bool found;
        std::vector<std::uint64_t> sent;
    } cases[] = {
        {"nothing confirmed", {}, false, {1, 2, 3, 4, 5}},
        {"seq 3", {3, {}}, true, {4, 5}},
        {"the last", {5, {}}, true, {}},
        {"seq 3 of another log", {3, {}}, false, {1, 2, 3, 4, 5}},
        {"a seq this log does not have", {9, {}}, false, {1, 2, 3, 4, 5}},
    };
    for (auto c : cases) {
        const std::string head = c.mark.seq == 5 ? hash_of(records[4] + "\n") : c.found ? head3 : hash_of("other");
        std::snprintf(c.mark.head, sizeof c.mark.head, "%s", head.c_str());
        record_spool spool;
        ASSERT_TRUE(spool.open(path_.c_str()));
        std::uint64_t last = 0;
        bool found = false;
        spool.start_after(c.mark, found, last);
        EXPECT_EQ(found, c.found) << c.what;
        EXPECT_EQ(last, 5u) << c.what;
        EXPECT_EQ(drain(spool), c.sent) << c.what;
    }
}

TEST_F(Spool, TheCollectorsWordIsReadStrictlyAndKeptWhole)
{
    const std::string head(64, 'a');
    const struct {
        std::string text;
        const char *why;
    } cases[] = {
        {word(7, head), nullptr},
        {" {\"head\": \"" + head + "\", \"more\": [1, {}], \"seq\": 7} ", nullptr},
        {"{\"seq\": 7}", "no \"seq\" and \"head\""},
        {word(0, head), "\"seq\""},
        {"{\"seq\": -7, \"head\": \"" + head + "\"}", "\"seq\""},
        {"{\"seq\": 7.5, \"head\": \"" + head + "\"}", "\"seq\""},
        {word(7, std::string(64, 'A')), "\"head\""},
        {word(7, head.substr(1)), "\"head\""},
        {word(7, head) + "{}", "more than one"},
        {"7", "not a JSON object"},
    };
    for (const auto &c : cases) {
        collected_mark mark{};
        const char *why = parse_collected(c.text.data(), c.text.size(), mark);
        if (!c.why) {
            EXPECT_EQ(why, nullptr) << c.text << ": " << why;
            EXPECT_EQ(mark.seq, 7u);
            EXPECT_EQ(mark.head, head);
        } else {
            ASSERT_NE(why, nullptr) << c.text;
            EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
        }
    }
    const std::string kept = collected_path_of(path_.c_str());
    collected_mark mark{7, {}};
    EXPECT_TRUE(read_collected(kept, mark));
    EXPECT_EQ(mark.seq, 0u);
    std::snprintf(mark.head, sizeof mark.head, "%s", head.c_str());
    mark.seq = 41;
    ASSERT_TRUE(write_collected(kept, mark));
    mark.seq = 42;
    ASSERT_TRUE(write_collected(kept, mark));
    collected_mark read{};
    EXPECT_TRUE(read_collected(kept, read));
    EXPECT_TRUE(same_mark(read, mark));
    std::ifstream written(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), word(42, head) + "\n");
    for (const char *garbled : {"", "42\n", "{\"seq\": 42}\n"}) {
        std::ofstream(kept, std::ios::trunc) << garbled;
        EXPECT_FALSE(read_collected(kept, read)) << garbled;
        EXPECT_EQ(read.seq, 0u);
    }
    EXPECT_FALSE(write_collected(::testing::TempDir() + "no/such/folder/log.collected", mark));
}

TEST_F(Confirmation, OnlyAWordNamingThisLogsOwnRecordMovesTheSpool)
{
    const std::vector<std::string> records = chain(5);
    write_log(records);
    start();
    EXPECT_EQ(send_all(), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
    hear(word(3, hash_of(records[2] + "\n")));
    EXPECT_EQ(c_->confirmed.seq, 3u);
    EXPECT_EQ(kept(), word(3, hash_of(records[2] + "\n")) + "\n");
    EXPECT_FALSE(c_->mismatch);

    // Words the spool does not move on: another log's record at a seq this
    // one has, a seq it does not have, another topic, no word at all.
    hear(word(4, hash_of("another station's seq 4")));
    EXPECT_TRUE(c_->mismatch);
    hear(word(9, hash_of(records[4] + "\n")));
    hear(word(5, hash_of(records[4] + "\n")), "plant/line-2/collected");
    hear("{\"seq\": 5}");
    hear("garbage");
    EXPECT_EQ(c_->confirmed.seq, 3u);
    ASSERT_EQ(said_.size(), 2u);
    EXPECT_NE(said_[0].find("the collector holds seq 4 of line-1"), std::string::npos) << said_[0];
    EXPECT_NE(said_[1].find("is no collector's word"), std::string::npos) << said_[1];

    // After a reconnect, what follows the confirmed record goes again.
    resend_after_confirmed(*c_);
    EXPECT_EQ(send_all(), (std::vector<std::uint64_t>{4, 5}));
    hear(word(5, hash_of(records[4] + "\n")));
    EXPECT_FALSE(c_->mismatch);
    resend_after_confirmed(*c_);
    EXPECT_EQ(send_all(), (std::vector<std::uint64_t>{}));
    // A central log that holds less than it said: the rest goes again.
    hear(word(2, hash_of(records[1] + "\n")));
    EXPECT_NE(said_.back().find("is seq 2, before the seq 5 it gave earlier"), std::string::npos) << said_.back();
    EXPECT_EQ(send_all(), (std::vector<std::uint64_t>{3, 4, 5}));
}

TEST_F(Confirmation, ARestartGoesOnFromLogCollectedAndANewLogStartsFromItsFirst)
{
    const std::vector<std::string> old_log = chain(3);
    write_log(old_log);
    start();
    send_all();
    const std::string last_word = word(3, hash_of(old_log[2] + "\n"));
    hear(last_word);
    append(chain(4)[3] + "\n");
    start();
    EXPECT_TRUE(said_.empty());
    EXPECT_EQ(send_all(), (std::vector<std::uint64_t>{4}));

    // The log archived and a new one begun beside the old LOG.collected.
    const std::vector<std::string> new_log = chain(2, "B");
    write_log(new_log);
    start();
    ASSERT_EQ(said_.size(), 1u);
    EXPECT_NE(said_[0].find("names seq 3, which is no record of"), std::string::npos) << said_[0];
    EXPECT_EQ(send_all(), (std::vector<std::uint64_t>{1, 2}));
    // The broker's retained word on the old log is no record of another.
    hear(last_word);
    EXPECT_FALSE(c_->mismatch);
    EXPECT_EQ(said_.size(), 1u);
    hear(word(2, hash_of(new_log[1] + "\n")));
    EXPECT_EQ(c_->confirmed.seq, 2u);
    EXPECT_EQ(kept(), word(2, hash_of(new_log[1] + "\n")) + "\n");
}

// A log continued under another name: the collector would refuse its new
// records, so the station says so at its start.
TEST_F(Confirmation, ALogWhoseLastRecordNamesAnotherStationIsSaid)
{
    std::vector<std::string> records = chain(2);
    write_log(records);
    start();
    EXPECT_TRUE(said_.empty());
    const std::string named = R"("station": "line-1")";
    records[1].replace(records[1].find(named), named.size(), R"("station": "bay 0")");
    write_log(records);
    start();
    ASSERT_EQ(said_.size(), 1u);
    EXPECT_NE(said_[0].find("names the station \"bay 0\", not line-1"), std::string::npos) << said_[0];
}
