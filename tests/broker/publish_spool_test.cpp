// The station's log read as the publisher's spool, and LOG.published: what
// is sent, from where, after a restart and after a lost connection.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "broker/publish_spool.h"

namespace {

std::string record(int seq)
{
    return R"({"time": "2026-12-12T08:00:00Z", "result": "pass", "station": "line-1", "seq": )" +
           std::to_string(seq) + "}";
}

class Spool : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = ::testing::TempDir() + "torvactl_spool_" + std::to_string(getpid()) + ".jsonl";
        std::remove(path_.c_str());
    }
    void TearDown() override
    {
        for (const std::string &path : {path_, published_path_of(path_.c_str()), published_path_of(path_.c_str()) + ".tmp"})
            std::remove(path.c_str());
    }
    void append(const std::string &text) { std::ofstream(path_, std::ios::app | std::ios::binary) << text; }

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

} // namespace

TEST_F(Spool, SendsEachRecordWithASeqAsItStandsAndWaitsForALineStillBeingWritten)
{
    // Lines from before the chain, a torn one and foreign ones are passed over.
    append(R"({"time": "2026-12-12T07:00:00Z", "result": "pass"})" "\n" + record(1) + "\n" + "not json\n" +
           R"({"time": "2026-12-12T08:0)" "\n" + record(2) + "\r\n" + record(3).substr(0, 20));
    record_spool spool;
    ASSERT_TRUE(spool.open(path_.c_str()));
    std::uint64_t last = 0;
    spool.start_after(0, last);
    EXPECT_EQ(last, 2u);
    EXPECT_EQ(drain(spool), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(lines_[0], record(1));
    EXPECT_EQ(lines_[1], record(2));
    // The rest of the third line arrives.
    append(record(3).substr(20) + "\n" + std::string(70 * 1024, 'x') + "\n" + record(4) + "\n");
    EXPECT_EQ(drain(spool), (std::vector<std::uint64_t>{3, 4}));
    EXPECT_EQ(lines_[2], record(3));
    // A lost connection sends again from a record's start.
    spool.rewind(starts_[1]);
    EXPECT_EQ(drain(spool), (std::vector<std::uint64_t>{2, 3, 4}));
}

TEST_F(Spool, ARestartGoesOnAfterTheLastAcknowledgedSeq)
{
    for (int seq = 1; seq <= 5; seq++)
        append(record(seq) + "\n");
    const struct {
        std::uint64_t published;
        std::vector<std::uint64_t> sent;
    } cases[] = {{0, {1, 2, 3, 4, 5}}, {3, {4, 5}}, {5, {}}, {9, {}}};
    for (const auto &c : cases) {
        record_spool spool;
        ASSERT_TRUE(spool.open(path_.c_str()));
        std::uint64_t last = 0;
        spool.start_after(c.published, last);
        EXPECT_EQ(last, 5u);
        EXPECT_EQ(drain(spool), c.sent) << c.published;
    }
}

TEST_F(Spool, PublishedHoldsOneSeqReplacedWhole)
{
    const std::string published = published_path_of(path_.c_str());
    EXPECT_EQ(published, path_ + ".published");
    std::uint64_t seq = 7;
    EXPECT_TRUE(read_published(published, seq));
    EXPECT_EQ(seq, 0u);
    ASSERT_TRUE(write_published(published, 41));
    ASSERT_TRUE(write_published(published, 42));
    EXPECT_TRUE(read_published(published, seq));
    EXPECT_EQ(seq, 42u);
    std::ifstream written(published);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "42\n");
    for (const char *garbled : {"", "4x\n", "-1\n", "99999999999999999999999\n"}) {
        std::ofstream(published, std::ios::trunc) << garbled;
        EXPECT_FALSE(read_published(published, seq)) << garbled;
        EXPECT_EQ(seq, 0u);
    }
    EXPECT_FALSE(write_published(::testing::TempDir() + "no/such/folder/log.published", 1));
}
