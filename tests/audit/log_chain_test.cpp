// The audit log's chain: logs made by hand and by the station's own appender,
// altered as someone with the file could alter them, and verified.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "audit/audit_log.h"
#include "audit/log_chain.h"
#include "audit/log_stream.h"
#include "audit/station_chains.h"
#include "tests/audit/chain_hash.h"
#include "tests/unit/captured_file.h"

namespace {

// A record as written before records were chained: no seq or prev, unit TV-<unit> and one fixed
// time for every unit, with its line feed. Before the chain's first record the verifier counts
// such lines in lines_before; inside a chain it reports one as put in.
std::string unchained_record(int unit)
{
    return R"({"time": "2026-12-12T08:00:00Z", "device": "/dev/ttyUSB0", "idnum": "TV-)" + std::to_string(unit) +
           R"(", "result": "pass"})" + "\n";
}

// The time of the record of seq, a second for each.
std::string time_of(int seq)
{
    // Both fields stay below 60, so the text is always 20 characters and its terminator.
    char text[32];
    // Minutes are seq / 60 % 60 and seconds seq % 60: seq 75 gives minute 01, second 15. Times
    // repeat every 3600 seqs.
    std::snprintf(text, sizeof text, "2026-12-12T08:%02d:%02dZ", seq / 60 % 60, seq % 60);
    return text;
}

// count record lines of a chain, from first_seq, each with its line feed:
// unit TV-<seq>, odd ones on box bay1-b, even ones from before records named
// their box.
std::vector<std::string> chained_lines(int count, int first_seq = 1)
{
    std::vector<std::string> lines;
    // Empty until the first line is made, so seq first_seq gets "prev": null even when first_seq
    // is not 1.
    std::string prev;
    for (int seq = first_seq; seq < first_seq + count; seq++) {
        // Odd seqs carry a box and even ones only a device, so named() can tell from the unit
        // alone which of the two a break shows.
        const std::string line = R"({"seq": )" + std::to_string(seq) + R"(, "prev": )" +
                                 (prev.empty() ? "null" : "\"" + prev + "\"") + R"(, "time": ")" + time_of(seq) +
                                 R"(", "device": "/dev/ttyUSB0", )" + (seq % 2 ? R"("box": "bay1-b", )" : "") +
                                 R"("idnum": "TV-)" + std::to_string(seq) + R"(", "result": "pass", "secs": 12.0})" +
                                 "\n";
        lines.push_back(line);
        // The hash covers the whole line with its line feed, so changing any byte of a line, its
        // ending too, breaks the prev of the line after it.
        prev = hash_of(line);
    }
    return lines;
}

// One hexadecimal digit of the line's prev changed for another.
void change_prev(std::string &line)
{
    // "\"prev\": \"" is 9 characters, so this lands on the first hex digit; the line must be one
    // whose prev is quoted, not a first record with prev null.
    char &digit = line[line.find("\"prev\": \"") + 9];
    // Swapping 0 and 1 always changes the digit and keeps it hexadecimal, so the line still parses
    // and only its link differs.
    digit = digit == '0' ? '1' : '0';
}

// Lines carry their own line feeds, so they are joined with nothing between.
std::string joined(const std::vector<std::string> &lines)
{
    std::string all;
    for (const std::string &line : lines)
        all += line;
    return all;
}

class LogFile : public ::testing::Test {
protected:
    // The process id and the test's name keep each test's file apart from other tests and from
    // other runs at the same time.
    std::string path = ::testing::TempDir() + "torvactl_chain_" + std::to_string(getpid()) + "_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl";

    void TearDown() override { std::remove(path.c_str()); }

    // Binary mode and a fresh stream on each call: the file is truncated and holds exactly these
    // bytes, so hashes taken here match what the verifier reads.
    void write(const std::string &content) const { std::ofstream(path, std::ios::binary) << content; }

    std::string content() const
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The log's one chain.
    chain_verdict verify(const char *head = nullptr) const
    {
        // A fixture log holds one station's chain; any other count is a failed expectation.
        const std::vector<station_chain> chains = verify_chains(head);
        EXPECT_EQ(chains.size(), 1u);
        // With no chains a default verdict is returned, so the case fails on its expectations
        // instead of reading past the vector.
        return chains.empty() ? chain_verdict{} : chains[0].verdict;
    }

    std::vector<station_chain> verify_chains(const char *head = nullptr) const
    {
        std::vector<station_chain> chains;
        captured_file notes;
        // The notes the verifier writes go to a captured file and are shown only when it fails.
        EXPECT_TRUE(verify_log(path.c_str(), head, chains, notes.get())) << notes.text();
        return chains;
    }
};

using ChainVerify = LogFile;

// A record of chained_lines as the words of a break name it; a record whose
// seq was changed keeps its unit's name and time.
std::string named(int seq, int unit = 0)
{
    // Unit 0 means the record's own seq; a case that changes a seq passes the unit it was written
    // for, so named(9, 5) reads "seq 9 (TV-5, bay1-b, ...)" with record 5's time.
    unit = unit ? unit : seq;
    // The box for odd units, the device for even ones, as chained_lines wrote them.
    return "seq " + std::to_string(seq) + " (TV-" + std::to_string(unit) + ", " +
           (unit % 2 ? "bay1-b" : "/dev/ttyUSB0") + ", " + time_of(unit) + ")";
}

// "5/4/-": the seqs of the record a break names and of those before and
// after it, "-" where none is named.
std::string named_seqs(const chain_verdict &verdict)
{
    std::string seqs;
    // In order: the record named, the one before it and the one after it; a byte changed in record
    // 5 gives "5/-/6".
    for (const chain_record_id *id : {&verdict.break_record, &verdict.break_before, &verdict.break_after})
        seqs += (seqs.empty() ? "" : "/") + (id->known ? std::to_string(id->seq) : std::string("-"));
    return seqs;
}

// A shift's log as someone with the file could alter it, where the chain
// shows it, and in what words: the records named by seq, unit, box (its
// device in older records) and time, as an auditor looks them up.
TEST_F(ChainVerify, FindsEachAlterationAtItsLineAndNamesItsRecords)
{
    const std::vector<std::string> shift = chained_lines(10);
    // Each case alters its own copy, so every case starts from the intact shift.
    const auto altered = [&](void (*alter)(std::vector<std::string> &)) {
        std::vector<std::string> lines = shift;
        alter(lines);
        return joined(lines);
    };
    const std::string changed = " was changed after it was written: ";
    const struct {
        const char *what;
        std::string log;
        chain_break_kind kind;
        unsigned long line;
        std::string seqs;
        std::string words;
    } cases[] = {
        {"as written", joined(shift), CHAIN_INTACT, 0, "-/-/-", ""},
        {"one byte changed in a middle record",
         altered([](std::vector<std::string> &l) { l[4].replace(l[4].find("pass"), 4, "fail"); }), CHAIN_EDITED, 5,
         "5/-/6",
         "record " + named(5) + changed + "the record after it, " + named(6) +
             ", names it as it was written, not as it now reads"},
        {"a middle record's prev changed", altered([](std::vector<std::string> &l) { change_prev(l[4]); }),
         CHAIN_EDITED, 5, "5/4/6",
         "record " + named(5) + changed + "it does not name the record before it, " + named(4) +
             ", and the record after it, " + named(6) + ", does not name it"},
        {"a middle record's seq changed",
         altered([](std::vector<std::string> &l) { l[4].replace(l[4].find("\"seq\": 5"), 8, "\"seq\": 9"); }),
         CHAIN_EDITED, 5, "9/4/-",
         "record " + named(9, 5) + changed + "it names record " + named(4) + " as the one before it, so its seq was 5"},
        {"a middle line deleted", altered([](std::vector<std::string> &l) { l.erase(l.begin() + 4); }), CHAIN_MISSING,
         5, "6/4/-", "record seq 5 is missing between record " + named(4) + " and record " + named(6)},
        {"three middle lines deleted",
         altered([](std::vector<std::string> &l) { l.erase(l.begin() + 4, l.begin() + 7); }), CHAIN_MISSING, 5,
         "8/4/-", "records seq 5 to 7 are missing between record " + named(4) + " and record " + named(8)},
        {"two lines swapped", altered([](std::vector<std::string> &l) { std::swap(l[4], l[5]); }), CHAIN_MOVED, 5,
         "6/4/-", "record " + named(6) + " was moved or inserted here: seq 5 was due after record " + named(4)},
        {"a line moved back",
         altered([](std::vector<std::string> &l) { l.insert(l.begin() + 2, l[7]); l.erase(l.begin() + 8); }),
         CHAIN_MOVED, 3, "8/2/-",
         "record " + named(8) + " was moved or inserted here: seq 3 was due after record " + named(2)},
        {"a line copied again further on", altered([](std::vector<std::string> &l) { l.insert(l.begin() + 6, l[2]); }),
         CHAIN_MOVED, 7, "3/6/-", "record " + named(3) + " was moved or copied here: it comes after record " + named(6)},
        {"a record without a seq put in",
         altered([](std::vector<std::string> &l) { l.insert(l.begin() + 3, unchained_record(99)); }), CHAIN_MOVED, 4,
         "0/3/-",
         "a record with no seq (TV-99, /dev/ttyUSB0, 2026-12-12T08:00:00Z) was put into the chain after record " +
             named(3) + ": every record written since records were chained has a seq"},
        {"a middle line cut short", altered([](std::vector<std::string> &l) { l[4] = l[4].substr(0, 40) + "\n"; }),
         CHAIN_EDITED, 5, "-/4/6",
         "the line between record " + named(4) + " and record " + named(6) + changed +
             "it no longer reads as a record, and seq 5 is missing with it"},
        {"the first lines cut off", altered([](std::vector<std::string> &l) { l.erase(l.begin(), l.begin() + 2); }),
         CHAIN_STARTS_MIDWAY, 1, "3/-/-",
         "the chain starts mid-way: its first record is " + named(3) + ", not seq 1; seq 1 to 2 are not in this log"},
        {"a first record that names a line before it",
         altered([](std::vector<std::string> &l) {
             // 64 hex digits, the length of a SHA-256 in hex, so the first record names a line
             // before it where the log has none.
             l[0].replace(l[0].find("null"), 4, "\"" + std::string(64, 'f') + "\"");
         }),
         CHAIN_EDITED, 1, "1/-/-",
         "record " + named(1) + changed + "it is the chain's first record, yet it names a record line before it"},
        {"the last record's prev changed", altered([](std::vector<std::string> &l) { change_prev(l[9]); }),
         CHAIN_EDITED, 9, "9/-/10",
         "record " + named(9) + " or the last record, " + named(10) + "," + changed +
             "the last record does not name the one before it as it now reads"},
    };
    // Every case writes over the same file, so each verification sees only that case's log; the
    // verifier's detail is printed with each failure.
    for (const auto &c : cases) {
        write(c.log);
        const chain_verdict verdict = verify();
        EXPECT_EQ(verdict.kind, c.kind) << c.what << ": " << verdict.detail;
        EXPECT_EQ(verdict.break_line, c.line) << c.what << ": " << verdict.detail;
        // The last case expects "9/-/10": with no record after seq 10, a prev that does not match
        // may come from a change to seq 9 or to seq 10 itself, so the words name both.
        EXPECT_EQ(named_seqs(verdict), c.seqs) << c.what;
        EXPECT_EQ(std::string(verdict.detail), c.words) << c.what;
    }
}

// Cut at the end, or its last line rewritten, a log still reads as a chain:
// only a head kept from before shows it.
TEST_F(ChainVerify, AHeadKeptElsewhereShowsAnEndCutOffOrRewritten)
{
    const std::vector<std::string> shift = chained_lines(10);
    // The head kept elsewhere: the hash of seq 10's whole line, the full log's head.
    const std::string full_head = hash_of(shift[9]);
    write(joined(shift));
    chain_verdict verdict = verify(full_head.c_str());
    EXPECT_EQ(verdict.kind, CHAIN_INTACT);
    EXPECT_EQ(std::string(verdict.head), full_head);
    EXPECT_TRUE(verdict.head_found);
    // head_line is the 1-based file line of the record the head hashes, here the last.
    EXPECT_EQ(verdict.head_line, 10u);

    // Seqs 1 to 7 remain, each still naming the one before it, so the chain reads intact and only
    // the head not being found shows the cut.
    const std::vector<std::string> cut(shift.begin(), shift.end() - 3);
    write(joined(cut));
    verdict = verify(full_head.c_str());
    EXPECT_EQ(verdict.kind, CHAIN_INTACT) << verdict.detail;
    EXPECT_EQ(verdict.records, 7u);
    EXPECT_FALSE(verdict.head_found);

    // An older head is still in the chain, with the records after it.
    const std::string older_head = hash_of(shift[5]);
    verdict = verify(older_head.c_str());
    EXPECT_TRUE(verdict.head_found);
    EXPECT_EQ(verdict.head_seq, 6u);
    EXPECT_EQ(verdict.records_after_head, 1u);

    std::vector<std::string> rewritten = shift;
    // No record follows seq 10 to carry its old hash, so the rewritten log still verifies; only
    // the kept head is no longer found.
    rewritten[9].replace(rewritten[9].find("pass"), 4, "fail");
    write(joined(rewritten));
    verdict = verify(full_head.c_str());
    EXPECT_EQ(verdict.kind, CHAIN_INTACT) << verdict.detail;
    EXPECT_FALSE(verdict.head_found);
}

TEST_F(ChainVerify, LinesThatAreNoRecordAreNamedAndTheChainRunsOver)
{
    std::vector<std::string> lines = chained_lines(4);
    // The first 50 bytes of seq 4's line, without its line feed.
    const std::string torn = lines[3].substr(0, 50);
    // Written before records were chained, then a record torn by a power
    // cut that the station closed with a line feed and chained over.
    std::string log = unchained_record(1) + unchained_record(2) + lines[0] + lines[1] + lines[2] + torn + "\n" +
                      lines[3] + "\n" + torn;
    // File lines: 1 and 2 unchained, 3 to 5 seqs 1 to 3, 6 the torn bytes closed by a line feed, 7
    // seq 4, 8 empty (lines[3] already ends with a line feed), 9 the torn bytes again at the end
    // with none.
    write(log);
    chain_verdict verdict = verify();
    EXPECT_EQ(verdict.kind, CHAIN_INTACT) << verdict.detail;
    // The three notes break no link: seq 4's prev is the hash of seq 3's line, so all four records
    // chain.
    EXPECT_EQ(verdict.records, 4u);
    EXPECT_EQ(verdict.lines_before, 2u);
    EXPECT_EQ(std::string(verdict.head), hash_of(lines[3]));
    ASSERT_EQ(verdict.note_count, 3u);
    EXPECT_EQ(verdict.notes[0].line, 6u);
    EXPECT_TRUE(verdict.notes[0].torn);
    EXPECT_EQ(verdict.notes[1].line, 8u);
    EXPECT_FALSE(verdict.notes[1].torn) << "an empty line is no unfinished write";
    EXPECT_EQ(verdict.notes[2].line, 9u);
    EXPECT_TRUE(verdict.notes[2].torn) << "a last line without its line feed";
    // Each is placed by the nearest records that read, either side of it.
    const struct {
        std::uint64_t before_seq;
        unsigned long before_line;
        std::uint64_t after_seq;
    } neighbours[] = {{3, 5, 4}, {4, 7, 0}, {4, 7, 0}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(verdict.notes[i].before.seq, neighbours[i].before_seq) << "note " << i;
        EXPECT_EQ(verdict.notes[i].before.line, neighbours[i].before_line) << "note " << i;
        EXPECT_EQ(verdict.notes[i].after.known ? verdict.notes[i].after.seq : 0, neighbours[i].after_seq)
            << "note " << i;
    }

    // One unchained record and no chained one: intact, with no head to report.
    write(unchained_record(1));
    verdict = verify();
    EXPECT_EQ(verdict.kind, CHAIN_INTACT);
    EXPECT_FALSE(verdict.has_head);
    EXPECT_EQ(verdict.lines_before, 1u);
}

TEST_F(ChainVerify, ALogThatCannotBeOpenedIsSaid)
{
    std::vector<station_chain> chains;
    captured_file notes;
    // A path that cannot be opened makes verify_log return false and name the path in its notes.
    EXPECT_FALSE(verify_log("/nonexistent/audit.jsonl", nullptr, chains, notes.get()));
    EXPECT_NE(notes.text().find("cannot open the log /nonexistent/audit.jsonl"), std::string::npos);
}

unit_record a_unit(const char *idnum)
{
    // Zero-initialised, then each text field filled with snprintf, which cuts to the array's size
    // and always ends it with a terminator.
    unit_record record{};
    std::snprintf(record.time, sizeof record.time, "%s", "2026-12-12T08:00:00Z");
    std::snprintf(record.device, sizeof record.device, "%s", "/dev/ttyUSB0");
    // The idnum is given through before, so has_before is set with it.
    record.has_before = true;
    std::snprintf(record.before.idnum, sizeof record.before.idnum, "%s", idnum);
    record.result = UNIT_PASS;
    return record;
}

// Appends two units through the station's own log, as a station run does.
void run_station_log(const std::string &path, const char *first, const char *second, audit_log &log)
{
    // A failed ASSERT returns from this helper only; the calling test carries on with whatever was
    // written.
    ASSERT_TRUE(audit_log_open(log, path.c_str()));
    ASSERT_TRUE(audit_log_append(log, a_unit(first)));
    ASSERT_TRUE(audit_log_append(log, a_unit(second)));
    ASSERT_TRUE(audit_log_close(log));
}

using ChainAppend = LogFile;

TEST_F(ChainAppend, EachRunContinuesTheChainOfTheLog)
{
    audit_log log{};
    run_station_log(path, "TV-1", "TV-2", log);
    // The log object keeps the last seq after closing, here 2 for two appends.
    EXPECT_EQ(log.seq, 2u);
    const std::string first_run = content();
    // The first record appended to a new log starts the chain at seq 1 with a null prev.
    EXPECT_EQ(first_run.rfind(R"({"seq": 1, "prev": null, )", 0), 0u) << first_run;
    // After the first line feed the file holds only the second record's line, so its hash must be
    // the head the log keeps.
    EXPECT_EQ(std::string(log.head), hash_of(first_run.substr(first_run.find('\n') + 1)));

    // The same log opened again: its new records must continue from seq 2 and the head read back
    // from the file.
    run_station_log(path, "TV-3", "TV-4", log);
    const chain_verdict verdict = verify();
    EXPECT_EQ(verdict.kind, CHAIN_INTACT) << verdict.detail;
    EXPECT_EQ(verdict.records, 4u);
    EXPECT_EQ(std::string(verdict.head), std::string(log.head));
    // The first run's bytes stay as they were at the start of the file.
    EXPECT_EQ(content().substr(0, first_run.size()), first_run) << "old lines are never rewritten";
}

TEST_F(ChainAppend, ATornTailIsLeftAndTheChainRunsFromTheLastWholeRecord)
{
    const std::vector<std::string> lines = chained_lines(3);
    // The first 60 bytes of seq 3's line with no line feed, as a write cut off mid-way.
    const std::string torn = lines[2].substr(0, 60);
    write(lines[0] + lines[1] + torn);
    audit_log log{};
    run_station_log(path, "TV-8", "TV-9", log);
    // The station ends the torn line with a line feed and leaves its bytes, then appends after it.
    EXPECT_EQ(content().substr(0, lines[0].size() + lines[1].size() + torn.size() + 1),
              lines[0] + lines[1] + torn + "\n");
    const chain_verdict verdict = verify();
    EXPECT_EQ(verdict.kind, CHAIN_INTACT) << verdict.detail;
    EXPECT_EQ(verdict.records, 4u);
    ASSERT_EQ(verdict.note_count, 1u);
    EXPECT_EQ(verdict.notes[0].line, 3u);
    EXPECT_TRUE(verdict.notes[0].torn);
}

TEST_F(ChainAppend, ALogWrittenBeforeRecordsWereChainedStartsItsChainAtOne)
{
    // Only unchained lines, so there is no tail to continue.
    write(unchained_record(1) + unchained_record(2));
    audit_log log{};
    run_station_log(path, "TV-3", "TV-4", log);
    const std::string all = content();
    EXPECT_NE(all.find(R"({"seq": 1, "prev": null, )"), std::string::npos) << all;
    const chain_verdict verdict = verify();
    EXPECT_EQ(verdict.kind, CHAIN_INTACT) << verdict.detail;
    // The two appended records, seq 1 and 2, after the two lines written before chaining.
    EXPECT_EQ(verdict.records, 2u);
    EXPECT_EQ(verdict.lines_before, 2u);
}

TEST_F(ChainAppend, TheTailIsFoundPastLinesLongerThanAnyRecord)
{
    const std::vector<std::string> lines = chained_lines(2);
    // After the two records, a line three times LOG_LINE_MAX long and an empty line: the tail must
    // still come out as seq 2 with its line's hash as head.
    write(lines[0] + lines[1] + std::string(3 * LOG_LINE_MAX, 'x') + "\n" + "\n");
    std::FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    chain_tail tail{};
    EXPECT_TRUE(find_chain_tail(file, tail));
    std::fclose(file);
    EXPECT_EQ(tail.seq, 2u);
    EXPECT_EQ(std::string(tail.head), hash_of(lines[1]));
}

} // namespace
