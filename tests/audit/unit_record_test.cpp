/*
 * Checks a unit's record from judgement to output: judge_unit compares a read-back motor_reading
 * with golden motor_values and marks each field that differs, print_unit_json and append_unit_line
 * turn the record into a JSON log line and a terminal line, audit_log_append writes to the log
 * file, and parse_log_record reads the JSON back. The helpers build one programmed unit whose
 * before reading is off golden in C-NC and direction and whose after reading holds golden, and
 * each test edits that fixture. The round-trip tests then hold the writer and the reader to one
 * format, field by field.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "audit/audit_log.h"
#include "audit/log_record.h"
#include "audit/unit_record.h"
#include "tests/unit/captured_file.h"

namespace {

// Golden speeds in field order C-NC, C-N, C-P, as the JSON keys speed_nc, speed_n and speed_p
// show.
const int GOLDEN_SPEEDS[SPEED_SETTING_COUNT] = {1600, 1700, 1800};

// Golden values with every speed present; direction and reversing are looked up by key in their
// radio groups.
motor_values golden()
{
    motor_values values{};
    for (int i = 0; i < SPEED_SETTING_COUNT; i++) {
        values.has_speed[i] = true;
        values.speed[i] = GOLDEN_SPEEDS[i];
    }
    values.direction = radio_for_key(GROUP_DIRECTION, "ccw");
    values.reversing = radio_for_key(GROUP_REVERSING, "timed-n");
    return values;
}

// A reading as a controller holding golden would give it: text, parsed value and speed_valid are
// all set, so judgement compares numbers.
motor_reading holding_golden()
{
    motor_reading reading{};
    std::snprintf(reading.idnum, sizeof reading.idnum, "%s", "TV-4410");
    std::snprintf(reading.code, sizeof reading.code, "%s", "R2.17");
    for (int i = 0; i < SPEED_SETTING_COUNT; i++) {
        std::snprintf(reading.speed_text[i], sizeof reading.speed_text[i], "%d", GOLDEN_SPEEDS[i]);
        reading.speed_valid[i] = true;
        reading.speed[i] = GOLDEN_SPEEDS[i];
    }
    reading.direction = radio_for_key(GROUP_DIRECTION, "ccw");
    reading.reversing = radio_for_key(GROUP_REVERSING, "timed-n");
    return reading;
}

// result is left at its zero value: each test calls judge_unit to set it. before differs from
// golden in speed[0] and direction; after matches.
unit_record programmed_unit()
{
    unit_record record{};
    std::snprintf(record.time, sizeof record.time, "%s", "2025-06-01T10:15:02Z");
    std::snprintf(record.device, sizeof record.device, "%s", "/dev/ttyUSB0");
    record.has_before = true;
    record.before = holding_golden();
    record.before.speed[0] = 1500;
    record.before.direction = radio_for_key(GROUP_DIRECTION, "cw");
    record.has_after = true;
    record.after = holding_golden();
    return record;
}

std::string json_of(const unit_record &record)
{
    captured_file out;
    print_unit_json(out.get(), record);
    return out.text();
}

std::string line_of(const unit_record &record)
{
    std::string line;
    append_unit_line(line, record);
    return line;
}

} // namespace

// Fields are indexed 0 to 2 for the speeds, 3 for direction and 4 for reversing; each case breaks
// one field of after, and differs must be set at that index only.
TEST(UnitJudgement, EachFieldOffGoldenFailsAloneAndIsNamed)
{
    const struct {
        const char *what;
        void (*apply)(motor_reading &);
        int field;
    } cases[] = {
        {"C-NC", [](motor_reading &r) { r.speed[0] = 1601; }, 0},
        {"C-N not a number",
         [](motor_reading &r) {
             // "17O0" holds a letter O; speed[1] still holds 1700, so the fail comes from
             // speed_valid being false, not from the value.
             std::snprintf(r.speed_text[1], sizeof r.speed_text[1], "%s", "17O0");
             r.speed_valid[1] = false;
         },
         1},
        {"C-P", [](motor_reading &r) { r.speed[2] = 900; }, 2},
        {"direction", [](motor_reading &r) { r.direction = radio_for_key(GROUP_DIRECTION, "cw"); }, 3},
        {"reversing matched nothing", [](motor_reading &r) { r.reversing = nullptr; }, 4},
    };
    unit_record record = programmed_unit();
    // The fixture passes although before is off golden: only after decides the result.
    judge_unit(record, golden());
    EXPECT_EQ(record.result, UNIT_PASS);
    for (const auto &c : cases) {
        record = programmed_unit();
        c.apply(record.after);
        judge_unit(record, golden());
        EXPECT_EQ(record.result, UNIT_FAIL) << c.what;
        for (int field = 0; field < UNIT_FIELD_COUNT; field++)
            EXPECT_EQ(record.differs[field], field == c.field) << c.what << ", field " << field;
    }
}

TEST(UnitRecord, OneJsonLinePerResultWithTheSameKeys)
{
    // Each case gives the result name, the differs array, which blocks are objects, whether why is
    // a string, and the end of the terminal line.
    const struct {
        const char *what;
        void (*apply)(unit_record &);
        const char *result;
        nlohmann::json differs;
        bool has_before, has_after, has_why;
        const char *line_end;
    } cases[] = {
        {"pass", [](unit_record &) {}, "pass", nlohmann::json::array(), true, true, false,
         "  after 1600/1700/1800 ccw timed-n  pass\n"},
        {"fail",
         [](unit_record &r) {
             r.after.speed[1] = 1200;
             // On the terminal the unmatched reversing shows as "?" and the failing fields are
             // named, here "C-N, reversing".
             r.after.reversing = nullptr;
         },
         "fail", {"speed_n", "reversing"}, true, true, false, "  after 1600/1200/1800 ccw ?  fail: C-N, reversing\n"},
        {"before unread",
         [](unit_record &r) {
             // With neither reading, idnum has nothing to come from and is written as null.
             r.has_before = false;
             r.has_after = false;
             r.result = UNIT_ERROR;
             std::snprintf(r.why, sizeof r.why, "%s", "the read-back stalled");
         },
         "error", nlohmann::json::array(), false, false, true, "  after -  error: the read-back stalled\n"},
        {"interrupted in the write",
         [](unit_record &r) {
             r.has_after = false;
             r.result = UNIT_INTERRUPTED;
             std::snprintf(r.why, sizeof r.why, "%s", "interrupted during the write: sent C-NC");
         },
         "interrupted", nlohmann::json::array(), true, false, true,
         "  after -  interrupted: interrupted during the write: sent C-NC\n"},
    };
    for (const auto &c : cases) {
        unit_record record = programmed_unit();
        judge_unit(record, golden());
        c.apply(record);
        // Pass and fail cases are judged again so result and differs follow the edited after;
        // error and interrupted results stay as the case set them.
        if (record.result == UNIT_PASS || record.result == UNIT_FAIL)
            judge_unit(record, golden());

        const std::string json = json_of(record);
        // Exactly one line feed, as the last character: a record is one JSONL line.
        EXPECT_EQ(json.find('\n'), json.size() - 1) << c.what;
        const auto parsed = nlohmann::json::parse(json);
        std::string keys;
        for (const auto &item : parsed.items())
            keys += item.key() + " ";
        // nlohmann::json's default object keeps keys sorted, so this is the full set in
        // alphabetical order; every result writes every key, null where it has no value.
        EXPECT_EQ(keys, "after before box code device differs golden idnum lot operator order prev recipe result "
                        "seq station time tool why ")
            << c.what;
        EXPECT_EQ(parsed["result"], c.result) << c.what;
        EXPECT_EQ(parsed["differs"], c.differs) << c.what;
        EXPECT_EQ(parsed["before"].is_object(), c.has_before) << c.what;
        EXPECT_EQ(parsed["after"].is_object(), c.has_after) << c.what;
        EXPECT_EQ(parsed["why"].is_string(), c.has_why) << c.what;
        EXPECT_EQ(parsed["idnum"].is_string(), c.has_before || c.has_after) << c.what;
        if (c.has_before) {
            // Speeds are numbers and radio choices their keys; this is the fixture's before
            // whatever the case changed.
            EXPECT_EQ(parsed["before"], nlohmann::json::parse(R"({"speed_nc": 1500, "speed_n": 1700,
                "speed_p": 1800, "direction": "cw", "reversing": "timed-n"})")) << c.what;
        }

        const std::string line = line_of(record);
        // rfind from position 0 returning 0 is a starts-with test: the time, then two spaces.
        EXPECT_EQ(line.rfind("2025-06-01T10:15:02Z  ", 0), 0u) << line;
        // Keeps the substr below from starting past the line's end.
        ASSERT_GE(line.size(), std::strlen(c.line_end)) << line;
        EXPECT_EQ(line.substr(line.size() - std::strlen(c.line_end)), c.line_end) << c.what;
    }
}

TEST(UnitRecord, ControllerTextCannotBreakTheRecordOrTheTerminal)
{
    unit_record record = programmed_unit();
    // A reply that would close the string and add a member if copied raw.
    const char odd_idnum[] = "A\", \"result\": \"pass\x01\\";
    std::snprintf(record.before.idnum, sizeof record.before.idnum, "%s", odd_idnum);
    // Invalid speed text with a line feed and a quote: the JSON carries it as a string under
    // speed_p, and the unit fails.
    std::snprintf(record.after.speed_text[2], sizeof record.after.speed_text[2], "%s", "18\n\"0");
    record.after.speed_valid[2] = false;
    judge_unit(record, golden());

    const std::string json = json_of(record);
    EXPECT_EQ(json.find('\n'), json.size() - 1) << json;
    const auto parsed = nlohmann::json::parse(json);
    EXPECT_EQ(parsed["idnum"], odd_idnum);
    EXPECT_EQ(parsed["after"]["speed_p"], "18\n\"0");
    EXPECT_EQ(parsed["result"], "fail");

    const std::string line = line_of(record);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    // On the terminal the control byte shows as \x01 and the backslash is doubled, while the quote
    // and comma stay as they are, before a space and the code.
    EXPECT_EQ(line.find('\x01'), std::string::npos) << line;
    EXPECT_NE(line.find("A\", \"result\": \"pass\\x01\\\\ R2.17"), std::string::npos) << line;
}

// On a full disk every box that appends says why the write failed, however
// its own thread's last call on its port left errno.
TEST(AuditLogOnAFullDisk, EveryBoxSaysTheFailedWritesOwnReason)
{
    // Every write to /dev/full fails with ENOSPC, so each append must fail.
    audit_log log{};
    log.file = std::fopen("/dev/full", "wb");
    log.path = "/dev/full";
    ASSERT_NE(log.file, nullptr);
    for (const char *box : {"/dev/ttyUSB0", "/dev/ttyUSB1"}) {
        unit_record record = programmed_unit();
        std::snprintf(record.device, sizeof record.device, "%s", box);
        // What a pty leaves after the modem-line ioctl it refuses.
        errno = ENOTTY;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(audit_log_append(log, record));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(std::string("(") + std::strerror(ENOSPC) + ")"), std::string::npos) << box << ": " << said;
    }
    // Whatever closing the log prints is captured and dropped.
    testing::internal::CaptureStderr();
    audit_log_close(log);
    testing::internal::GetCapturedStderr();
}

namespace {

// A recipe of 64 hex digits, a station with a quote and a backslash to be escaped, and every other
// origin field filled.
unit_origin full_origin()
{
    unit_origin origin{};
    std::snprintf(origin.recipe, sizeof origin.recipe, "%s", std::string(64, 'e').c_str());
    origin.golden = golden();
    std::snprintf(origin.station, sizeof origin.station, "%s", "line 2 \"bay\" 4\\");
    std::snprintf(origin.order, sizeof origin.order, "%s", "WO-2026-0042");
    std::snprintf(origin.lot, sizeof origin.lot, "%s", "L7");
    std::snprintf(origin.operator_id, sizeof origin.operator_id, "%s", "badge 311");
    std::snprintf(origin.tool, sizeof origin.tool, "%s", "torvactl 1.0.0");
    return origin;
}

// The line is cleared so it holds this record's output only; the reader gets it without the final
// line feed. EXPECT rather than ASSERT lets the record be returned so the caller can check
// further.
log_record read_back(const unit_record &record, std::string &line)
{
    line.clear();
    print_unit_json(line, record);
    log_record read{};
    EXPECT_EQ(line.back(), '\n');
    const char *why = parse_log_record(line.data(), line.size() - 1, read);
    EXPECT_EQ(why, nullptr) << (why ? why : "") << "\n" << line;
    return read;
}

} // namespace

// The station's writer and the report's reader are one format: every field
// written comes back as it was.
TEST(UnitRecordRoundTrip, EveryFieldWrittenIsReadBack)
{
    // Only C-N is off golden, so the unit fails with one field marked.
    unit_record failed = programmed_unit();
    failed.after.speed[1] = 1200;
    judge_unit(failed, golden());
    failed.seq = 7;
    // A well-formed prev: 64 lowercase hex digits.
    std::snprintf(failed.prev, sizeof failed.prev, "%s", std::string(64, 'a').c_str());
    failed.has_secs = true;
    // Written with one decimal, so 11.84 comes back as the text "11.8".
    failed.secs = 11.84;
    failed.origin = full_origin();
    std::snprintf(failed.box, sizeof failed.box, "%s", "left-2");

    std::string line;
    const log_record read = read_back(failed, line);
    EXPECT_EQ(read.seq, 7u);
    EXPECT_STREQ(read.prev, failed.prev);
    EXPECT_STREQ(read.time_text, "2025-06-01T10:15:02Z");
    EXPECT_STREQ(read.device, "/dev/ttyUSB0");
    EXPECT_STREQ(read.box, "left-2");
    EXPECT_STREQ(log_record_box(read), "left-2");
    EXPECT_TRUE(read.has_idnum);
    EXPECT_STREQ(read.idnum, "TV-4410");
    EXPECT_STREQ(read.code, "R2.17");
    ASSERT_TRUE(read.has_before && read.has_after && read.has_golden);
    const char *const before[] = {"1500", "1700", "1800", "cw", "timed-n"};
    const char *const after[] = {"1600", "1200", "1800", "ccw", "timed-n"};
    const char *const golden_values[] = {"1600", "1700", "1800", "ccw", "timed-n"};
    // The reader keeps each of the LOG_FIELD_COUNT fields as text, in the order speeds, direction,
    // reversing.
    for (int i = 0; i < LOG_FIELD_COUNT; i++) {
        EXPECT_STREQ(read.before[i], before[i]) << i;
        EXPECT_STREQ(read.after[i], after[i]) << i;
        EXPECT_STREQ(read.golden[i], golden_values[i]) << i;
    }
    EXPECT_EQ(read.result, LOG_FAIL);
    // differs reads back as a bit mask: bit 1 is field 1, C-N.
    EXPECT_EQ(read.differs, 1u << 1);
    EXPECT_STREQ(read.why, "");
    EXPECT_TRUE(read.has_secs);
    EXPECT_STREQ(read.secs_text, "11.8");
    EXPECT_STREQ(read.recipe, failed.origin.recipe);
    EXPECT_STREQ(read.station, failed.origin.station);
    EXPECT_STREQ(read.order, "WO-2026-0042");
    EXPECT_STREQ(read.lot, "L7");
    EXPECT_STREQ(read.operator_id, "badge 311");
    EXPECT_STREQ(read.tool, "torvactl 1.0.0");

    // The first record of a chain, an error of no unit on a box with no name,
    // a run that named no order, lot, operator or station: nulls, read back
    // as nothing.
    unit_record unread{};
    std::snprintf(unread.time, sizeof unread.time, "%s", "2025-06-01T10:16:00Z");
    std::snprintf(unread.device, sizeof unread.device, "%s", "COM3");
    unread.result = UNIT_ERROR;
    std::snprintf(unread.why, sizeof unread.why, "%s", "no answer from the controller");
    unread.seq = 1;
    unread.origin = full_origin();
    // The chained assignment empties four origin texts, which the writer puts down as null.
    unread.origin.station[0] = unread.origin.order[0] = unread.origin.lot[0] = unread.origin.operator_id[0] = '\0';
    const log_record error = read_back(unread, line);
    const auto parsed = nlohmann::json::parse(line);
    for (const char *key : {"prev", "box", "idnum", "code", "before", "after", "station", "order", "lot", "operator"})
        EXPECT_TRUE(parsed.at(key).is_null()) << key;
    // With no box name, log_record_box falls back to the device, whereas above it gave the box.
    EXPECT_STREQ(log_record_box(error), "COM3");
    EXPECT_EQ(error.seq, 1u);
    EXPECT_STREQ(error.prev, "");
    EXPECT_FALSE(error.has_idnum || error.has_before || error.has_after || error.has_secs);
    EXPECT_EQ(error.result, LOG_ERROR);
    EXPECT_STREQ(error.why, "no answer from the controller");
    EXPECT_STREQ(error.order, "");
    EXPECT_STREQ(error.tool, "torvactl 1.0.0");
}

TEST(UnitRecordRoundTrip, ChainMembersThatAreNotTheStationsMakeNoRecord)
{
    const std::string hash(64, 'b');
    const std::string rest = R"(, "time": "2025-06-01T10:15:02Z", "result": "pass"})";
    const struct {
        std::string head;
        const char *why;
    } cases[] = {
        {R"({"seq": 3, "prev": ")" + hash + "\"", nullptr},
        {R"({"seq": 1, "prev": null)", nullptr},
        {R"({"seq": 0, "prev": null)", "no valid \"seq\""},
        {R"({"seq": -2, "prev": null)", "no valid \"seq\""},
        {R"({"seq": 2.5, "prev": null)", "no valid \"seq\""},
        {R"({"seq": "3", "prev": null)", "no valid \"seq\""},
        {R"({"seq": 99999999999999999999999, "prev": null)", "no valid \"seq\""},
        {R"({"seq": 3, "prev": ")" + std::string(64, 'B') + "\"", "no valid \"prev\""},
        {R"({"seq": 3, "prev": ")" + hash + "0\"", "no valid \"prev\""},
        {R"({"seq": 3, "prev": ")" + hash.substr(1) + "\"", "no valid \"prev\""},
        {R"({"seq": 3, "prev": 5)", "no valid \"prev\""},
        {R"({"prev": null)", "a \"prev\" without a \"seq\""},
    };
    for (const auto &c : cases) {
        const std::string line = c.head + rest;
        log_record read{};
        const char *why = parse_log_record(line.data(), line.size(), read);
        // EXPECT_STREQ treats two null pointers as equal, so the accepted rows need the parse to
        // return nullptr.
        EXPECT_STREQ(why, c.why) << line;
    }
}
