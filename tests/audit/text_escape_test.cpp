// The text of a device's name or a controller's reply through the audit log
// and back: the station's writer keeps valid UTF-8 as it is and escapes the
// other bytes so that the report's reader gets the same bytes again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audit/unit_record.h"
#include "audit/log_record.h"
#include "audit/text_escape.h"
#include "tests/unit/captured_file.h"

namespace {

// Spells each byte as two uppercase hex digits and a space, so a failure message shows bytes a
// terminal would hide or merge; for example "\xc3\xbc" gives "C3 BC ".
std::string hex_of(const std::string &bytes)
{
    std::string hex;
    // Two digits, the space and the terminator.
    char byte[4];
    for (unsigned char c : bytes) {
        std::snprintf(byte, sizeof byte, "%02X ", c);
        hex += byte;
    }
    return hex;
}

// The station's record of a unit on a box named device whose IDNum is idnum.
unit_record record_of(const std::string &device, const std::string &idnum)
{
    // Value-initialised so every field not set here is zero or empty; each snprintf cuts the text
    // to its field's size.
    unit_record record{};
    std::snprintf(record.time, sizeof record.time, "%s", "2026-12-12T08:00:00Z");
    std::snprintf(record.device, sizeof record.device, "%s", device.c_str());
    record.has_before = true;
    std::snprintf(record.before.idnum, sizeof record.before.idnum, "%s", idnum.c_str());
    // An error needs only a why, not an after reading.
    record.result = UNIT_ERROR;
    // As the station writes it: the first of a chain.
    record.seq = 1;
    std::snprintf(record.why, sizeof record.why, "%s", "no answer");
    return record;
}

} // namespace

TEST(LogText, EveryByteAndPairOfBytesComesBackAsWritten)
{
    std::vector<std::string> texts;
    // Starts from 1 because a zero byte would end the C string print_json_string takes; 255 single
    // bytes plus 255 × 255 pairs make 65,280 texts.
    for (int first = 1; first < 256; first++) {
        texts.push_back(std::string(1, static_cast<char>(first)));
        for (int second = 1; second < 256; second++)
            texts.push_back({static_cast<char>(first), static_cast<char>(second)});
    }
    captured_file log;
    for (const std::string &text : texts) {
        std::fputs(R"({"time": "2026-12-12T08:00:00Z", "device": )", log.get());
        print_json_string(log.get(), text.c_str());
        std::fputs(", \"result\": \"pass\"}\n", log.get());
    }
    const std::string written = log.text();
    // Makes the JSONL one JSON array: every line feed becomes a comma, and the comma after the
    // last record, second to last character before "]", is blanked.
    std::string as_array = "[" + written + "]";
    std::replace(as_array.begin(), as_array.end(), '\n', ',');
    as_array[as_array.size() - 2] = ' ';
    // Strict JSON in valid UTF-8, as any reader of the log may take it.
    EXPECT_TRUE(nlohmann::json::accept(as_array));
    std::istringstream lines(written);
    std::string line;
    int failures = 0;
    for (const std::string &text : texts) {
        ASSERT_TRUE(std::getline(lines, line));
        log_record record;
        // getline has dropped the line feed; the device text must match the written bytes exactly.
        const bool same = parse_log_record(line.data(), line.size(), record) == nullptr && record.device == text;
        EXPECT_TRUE(same) << hex_of(text) << "written as " << line;
        // Past ten, the rest would only repeat the fault.
        if (!same && ++failures > 10)
            FAIL() << "more bytes came back wrong";
    }
}

TEST(LogText, OnlyBytesOfNoValidUtf8AreEscaped)
{
    const struct {
        const char *what;
        std::string text;
        // The JSON string the log holds, quotes included.
        std::string written;
    } cases[] = {
        {"ascii", "/dev/ttyUSB0", R"("/dev/ttyUSB0")"},
        {"two-byte UTF-8", "box-M\xc3\xbcller", "\"box-M\xc3\xbcller\""},
        {"U+00FF in UTF-8 is no byte escape", "\xc3\xbf", "\"\xc3\xbf\""},
        {"the byte 0xFF alone", "\xff", R"("\u00FF")"},
        {"three and four bytes", "\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"C1 control in UTF-8", "\xc2\x85", "\"\xc2\x85\""},
        {"invalid then valid", "\xff\xc3\xbc", "\"\\u00FF\xc3\xbc\""},
        {"valid then a lone continuation", "\xc3\xbc\x80", "\"\xc3\xbc\\u0080\""},
        {"sequence cut at the end", "ab\xe2\x82", R"("ab\u00E2\u0082")"},
        {"lead byte before ascii", "\xc3x", R"("\u00C3x")"},
        {"over-long slash", "\xc0\xaf", R"("\u00C0\u00AF")"},
        {"surrogate", "\xed\xa0\x80", R"("\u00ED\u00A0\u0080")"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\u00F4\u0090\u0080\u0080")"},
        {"Latin-1 text", "M\xfcller", R"("M\u00FCller")"},
        {"controls, quote and backslash", "\x1b[2J\"\\\x7f", R"("\u001B[2J\"\\\u007F")"},
    };
    for (const auto &c : cases) {
        captured_file log;
        // The same text goes into device and idnum, so both of the writer's fields are checked.
        print_unit_json(log.get(), record_of(c.text, c.text));
        const std::string line = log.text();
        EXPECT_NE(line.find("\"device\": " + c.written + ","), std::string::npos) << c.what << ": " << line;
        EXPECT_NE(line.find("\"idnum\": " + c.written + ","), std::string::npos) << c.what << ": " << line;
        EXPECT_TRUE(nlohmann::json::accept(line)) << c.what;
        log_record record;
        // size() - 1 leaves out the line feed.
        ASSERT_EQ(parse_log_record(line.data(), line.size() - 1, record), nullptr) << c.what;
        EXPECT_EQ(hex_of(record.device), hex_of(c.text)) << c.what;
        EXPECT_EQ(hex_of(record.idnum), hex_of(c.text)) << c.what;
    }
}

// Unlike the log, the terminal shows a valid but control code point such as C1 "\xc2\x9b" as \x
// escapes, and doubles backslash so an escape shown can't be mistaken for text. Columns count one
// per code point shown: the euro sign and the emoji give 2, and "\x1B[2J\x7F" shown as escapes
// gives 4 + 3 + 4 = 11.
TEST(TerminalText, KeepsValidUtf8AndShowsEveryOtherByteAsItsValue)
{
    const struct {
        const char *text;
        const char *shown;
        std::size_t columns;
    } cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0", 12},
        {"box-M\xc3\xbcller", "box-M\xc3\xbcller", 10},
        {"\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80", 2},
        {"a\\b", "a\\\\b", 4},
        {"\x1b[2J\x7f", "\\x1B[2J\\x7F", 11},
        {"\xc2\x9b" "2J", "\\xC2\\x9B2J", 10},
        {"M\xfcller", "M\\xFCller", 9},
        {"\xe2\x82", "\\xE2\\x82", 8},
    };
    for (const auto &c : cases) {
        // Starts at zero so a call that never sets the count fails the check.
        std::size_t columns = 0;
        EXPECT_EQ(terminal_text(c.text, &columns), c.shown) << hex_of(c.text);
        EXPECT_EQ(columns, c.columns) << hex_of(c.text);
    }
}
