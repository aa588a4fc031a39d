// How the collector files what the broker delivers: copies by their bytes,
// records by the chain their prev names, under the station their topic
// names and no other; what it holds known again from its log after a
// restart; and what it refuses kept byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audit/log_json.h"
#include "broker/broker_url.h"
#include "broker/collect_chains.h"
#include "broker/collect_refused.h"
#include "tests/audit/chain_hash.h"

namespace {

// A record line (no line feed) of station's chain; prev "" for null.
std::string record(const std::string &station, int seq, const std::string &prev, const std::string &unit)
{
    return R"({"seq": )" + std::to_string(seq) + R"(, "prev": )" + (prev.empty() ? "null" : "\"" + prev + "\"") +
           R"(, "time": "2026-12-12T08:00:00Z", "idnum": ")" + unit + R"(", "result": "pass", "station": ")" +
           station + "\"}";
}

std::string head_of(const std::string &line)
{
    return hash_of(line + "\n");
}

// A central log on disk and what is held of it, filed as the collector files.
class Central : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = ::testing::TempDir() + "torvactl_central_" + std::to_string(getpid()) + ".jsonl";
        std::remove(path_.c_str());
        open_chains();
    }
    void TearDown() override
    {
        std::fclose(reader_);
        std::remove(path_.c_str());
    }
    void open_chains()
    {
        std::ofstream(path_, std::ios::app);
        reader_ = std::fopen(path_.c_str(), "rb");
        chains_ = std::make_unique<central_chains>(reader_);
    }
    // Judges payload as delivered on topic_station's records topic, and
    // appends it when it is filed.
    filing deliver(const std::string &payload, const std::string &topic_station)
    {
        filing filed;
        EXPECT_TRUE(chains_->judge(payload.data(), payload.size(), topic_station, filed));
        if (filed.kind != FILING_REFUSE) {
            std::uint64_t offset = 0;
            if (filed.kind == FILING_APPEND) {
                std::ofstream log(path_, std::ios::app | std::ios::binary);
                log.seekp(0, std::ios::end);
                offset = static_cast<std::uint64_t>(log.tellp());
                log << payload << "\n";
            }
            chains_->appended(filed, offset);
        }
        return filed;
    }
    std::string current(const std::string &station) const
    {
        std::uint32_t id = 0;
        EXPECT_TRUE(chains_->station_id(station, id));
        const chain_head head = chains_->current_head(id);
        return std::to_string(head.seq) + " " + head.head;
    }

    std::string path_;
    std::FILE *reader_ = nullptr;
    std::unique_ptr<central_chains> chains_;
};

// line-7's first log: a1 a2 a3; its new log after archiving: b1 b2.
struct plant {
    std::string a1 = record("line-7", 1, "", "A1");
    std::string a2 = record("line-7", 2, head_of(a1), "A2");
    std::string a3 = record("line-7", 3, head_of(a2), "A3");
    std::string b1 = record("line-7", 1, "", "B1");
    std::string b2 = record("line-7", 2, head_of(b1), "B2");
};

} // namespace

TEST_F(Central, EachRecordIsFiledUnderItsTopicsStationOrRefusedWithItsReason)
{
    const plant p;
    const struct {
        const char *what;
        std::string payload;
        const char *topic;
        filing_kind kind;
        const char *refused;
    } cases[] = {
        {"a first record starts a chain", p.a1, "line-7", FILING_APPEND, nullptr},
        {"the next extends it", p.a2, "line-7", FILING_APPEND, nullptr},
        {"delivered again, a copy", p.a1, "line-7", FILING_COPY, nullptr},
        {"another record at seq 2 after a1", record("line-7", 2, head_of(p.a1), "FORGED"), "line-7", FILING_REFUSE,
         "fork"},
        {"line-7's next record sent on line-9's topic", p.a3, "line-9", FILING_REFUSE, "other_station"},
        {"line-9 claiming the place after line-7's a2", record("line-9", 3, head_of(p.a2), "X"), "line-9",
         FILING_REFUSE, "other_chain"},
        {"a prev that names nothing held", record("line-7", 5, hash_of("nothing"), "X"), "line-7", FILING_REFUSE,
         "gap"},
        {"a seq that does not follow the record its prev names", record("line-7", 4, head_of(p.a2), "X"), "line-7",
         FILING_REFUSE, "gap"},
        {"a chain starting mid-way", record("line-7", 3, "", "X"), "line-7", FILING_REFUSE, "gap"},
        {"seq 1 naming a record before it", record("line-7", 1, head_of(p.a2), "X"), "line-7", FILING_REFUSE, "gap"},
        {"no record", "{\"hello\": 1}", "line-7", FILING_REFUSE, "not_a_record"},
        {"line-7's own a3 after all that", p.a3, "line-7", FILING_APPEND, nullptr},
        {"its new log's first record: a chain of its own", p.b1, "line-7", FILING_APPEND, nullptr},
        {"and its second", p.b2, "line-7", FILING_APPEND, nullptr},
        {"another station's first record", record("line-9", 1, "", "N1"), "line-9", FILING_APPEND, nullptr},
    };
    for (const auto &c : cases) {
        const filing filed = deliver(c.payload, c.topic);
        EXPECT_EQ(filed.kind, c.kind) << c.what << ": " << filed.why;
        if (c.refused) {
            EXPECT_STREQ(REFUSAL_KEYS[filed.refusal], c.refused) << c.what << ": " << filed.why;
        }
    }
    EXPECT_EQ(chains_->record_count(), 6u);
    EXPECT_EQ(chains_->chain_count(), 3u);
    // The station hears of the chain it last sent to: its new log's, or its
    // old one's when a copy of that comes.
    EXPECT_EQ(current("line-7"), "2 " + head_of(p.b2));
    EXPECT_EQ(deliver(p.a2, "line-7").kind, FILING_COPY);
    EXPECT_EQ(current("line-7"), "3 " + head_of(p.a3));
}

TEST_F(Central, ARestartKnowsItsLogAgainAndAHeldRecordIsConfirmedOnTheDisk)
{
    const plant p;
    for (const std::string &line : {p.a1, p.b1, p.a2, p.b2})
        ASSERT_EQ(deliver(line, "line-7").kind, FILING_APPEND);
    // A write torn by a full disk, given its line feed at the next start.
    std::ofstream(path_, std::ios::app) << p.a3.substr(0, 40) << "\n";
    std::fclose(reader_);
    open_chains();
    std::ifstream log(path_, std::ios::binary);
    std::string line;
    std::uint64_t offset = 0;
    while (std::getline(log, line)) {
        line += "\n";
        chains_->load_line(line.data(), line.size(), offset);
        offset += line.size();
    }
    EXPECT_EQ(chains_->record_count(), 4u);
    EXPECT_EQ(chains_->chain_count(), 2u);
    EXPECT_EQ(deliver(p.a1, "line-7").kind, FILING_COPY);
    EXPECT_EQ(deliver(p.b2, "line-7").kind, FILING_COPY);
    EXPECT_EQ(deliver(p.a3, "line-7").kind, FILING_APPEND);

    // Held means its bytes are in the log: a2 changed on the disk is no
    // longer held, and the genuine a2 delivered again is no copy of it.
    std::ifstream before(path_, std::ios::binary);
    const std::string held((std::istreambuf_iterator<char>(before)), {});
    std::fstream edit(path_, std::ios::in | std::ios::out | std::ios::binary);
    edit.seekp(static_cast<std::streamoff>(held.find("\"A2\"") + 1));
    edit << "Z";
    edit.close();
    EXPECT_NE(deliver(p.a2, "line-7").kind, FILING_COPY);
}

TEST(CollectRefused, ARefusedPayloadIsKeptByteForByteWithItsTopicTimeAndReason)
{
    const std::string payloads[] = {
        std::string("{\"seq\": 2, \"station\": \"bay\xff\", \"why\": \"a\\\"b\"}\n\x01 caf\xc3\xa9 \0end", 52),
        std::string(REFUSED_PAYLOAD_MAX + 10, 'x'),
    };
    for (const std::string &payload : payloads) {
        const std::string line = refused_line(1797033600, "plant/line-9/records", "other_station",
                                              "it names the station \"line-7\"", payload.data(), payload.size());
        EXPECT_EQ(line.find('\n'), std::string::npos);
        json_cursor json(line.data(), line.size());
        ASSERT_TRUE(json.take('{'));
        std::vector<char> text(REFUSED_PAYLOAD_MAX + 1);
        std::string fields;
        char key[32], number[32];
        do {
            ASSERT_TRUE(json.take_string(key, sizeof key) && json.take(':')) << line.substr(0, 200);
            fields += std::string(fields.empty() ? "" : " ") + key;
            if (std::string(key) == "bytes") {
                ASSERT_TRUE(json.take_number(number, sizeof number));
                EXPECT_EQ(std::stoul(number), payload.size());
            } else {
                ASSERT_TRUE(json.take_string(text.data(), text.size())) << key;
            }
            if (std::string(key) == "payload") {
                const std::size_t kept = std::min<std::size_t>(payload.size(), REFUSED_PAYLOAD_MAX);
                EXPECT_EQ(std::string(text.data(), kept), payload.substr(0, kept));
            }
            if (std::string(key) == "time") {
                EXPECT_STREQ(text.data(), "2026-12-12T00:00:00Z");
            }
        } while (json.take(','));
        EXPECT_TRUE(json.take('}') && json.at_end());
        EXPECT_EQ(fields, "time topic reason why bytes payload");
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

TEST(HashHex, APrevIsReadOnlyAsSixtyFourLowercaseHexDigits)
{
    const std::string good = "0123456789abcdef" "fedcba9876543210" "00ff00ff00ff00ff" "a5a5a5a5a5a5a5a5";
    unsigned char hash[SHA256_SIZE];
    ASSERT_TRUE(hash_from_hex(good.c_str(), hash));
    char hex[SHA256_HEX_SIZE];
    hash_to_hex(hash, hex);
    EXPECT_EQ(hex, good);
    // Each byte next to a digit's or a letter's range, in the first and the
    // last place, and the wrong lengths.
    for (const char wrong : {'/', ':', '`', 'g', 'A', 'F', ' ', '\x80', '\xff'}) {
        for (const std::size_t at : {std::size_t(0), good.size() - 1}) {
            std::string text = good;
            text[at] = wrong;
            EXPECT_FALSE(hash_from_hex(text.c_str(), hash)) << "byte " << int(static_cast<unsigned char>(wrong))
                                                             << " at " << at;
        }
    }
    EXPECT_FALSE(hash_from_hex(good.substr(1).c_str(), hash));
    EXPECT_FALSE(hash_from_hex((good + "0").c_str(), hash));
}
