/*
 * Checks how a controller reading prints as one JSON line, as labelled text and as an
 * asked-versus-held verify table, and how speed replies are parsed. usual_reading builds a reading
 * with three valid speeds and two matched choices, and each test then spoils one field to see how
 * that case prints. json_of and text_of run a printer into a captured_file and return what it
 * wrote. The VerifyTable fixture does the same for print_verify and also hands back whether every
 * asked field matched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/reading_printer.h"
#include "cli/values.h"
#include "tests/unit/captured_file.h"

namespace {

// Speeds go through snprintf and parse_speed_reply the way a reply would, so speed, speed_text and
// speed_valid agree; a test that spoils a speed sets both its text and its valid flag.
motor_reading usual_reading()
{
    motor_reading reading{};
    std::snprintf(reading.idnum, sizeof reading.idnum, "%s", "TV-4410");
    std::snprintf(reading.code, sizeof reading.code, "%s", "R2.17");
    const int speeds[SPEED_SETTING_COUNT] = {1500, 1200, 900};
    for (int i = 0; i < SPEED_SETTING_COUNT; i++) {
        std::snprintf(reading.speed_text[i], sizeof reading.speed_text[i], "%d", speeds[i]);
        reading.speed_valid[i] = parse_speed_reply(reading.speed_text[i], reading.speed[i]);
    }
    reading.direction = radio_for_key(GROUP_DIRECTION, "cw");
    reading.reversing = radio_for_key(GROUP_REVERSING, "disabled");
    return reading;
}

// A reply as a controller might garble it: control bytes, DEL, high bytes,
// quotes and backslashes.
const char ODD_IDNUM[] = "\x15T\"V\\\x7f\x80\xff\x1b";

std::string json_of(const motor_reading &reading)
{
    captured_file out;
    print_reading_json(out.get(), reading);
    return out.text();
}

std::string text_of(const motor_reading &reading)
{
    captured_file out;
    print_reading_text(out.get(), reading);
    return out.text();
}

} // namespace

TEST(SpeedReply, TakesOneToNineDigitsAndNothingElse)
{
    // Nine digits is the most taken, so 123456789 passes and 1234567890 is refused; any sign,
    // space, carriage return or letter refuses the whole reply rather than taking its digits.
    const struct {
        const char *text;
        bool valid;
        int value;
    } cases[] = {
        {"1500", true, 1500}, {"0", true, 0},       {"123456789", true, 123456789}, {"1234567890", false, 0},
        {"", false, 0},       {"+15", false, 0},    {"-15", false, 0},              {" 15", false, 0},
        {"15 ", false, 0},    {"15\r", false, 0},   {"1a", false, 0},               {"OK", false, 0},
    };
    for (const auto &c : cases) {
        // Starts at -1 so a success that stored nothing would show; after a refusal the value is
        // not checked.
        int value = -1;
        EXPECT_EQ(parse_speed_reply(c.text, value), c.valid) << '"' << c.text << '"';
        if (c.valid) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(ReadingJson, OneLineWithTheKeysInOrder)
{
    // A valid speed is a JSON number, the keys keep this fixed order, and the line ends in one
    // newline.
    EXPECT_EQ(json_of(usual_reading()),
              "{\"idnum\": \"TV-4410\", \"code\": \"R2.17\", \"speed_nc\": 1500, \"speed_n\": 1200, \"speed_p\": 900, "
              "\"direction\": \"cw\", \"reversing\": \"disabled\"}\n");
}

TEST(ReadingJson, UnparsedSpeedsStayTextAndUnmatchedRadiosAreNull)
{
    motor_reading reading = usual_reading();
    // The letter O in place of a zero makes the text fail as a number, so the printer carries the
    // text as a JSON string.
    std::snprintf(reading.speed_text[1], sizeof reading.speed_text[1], "%s", "12O0");
    reading.speed_valid[1] = false;
    reading.direction = nullptr;
    const std::string json = json_of(reading);
    EXPECT_NE(json.find("\"speed_n\": \"12O0\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"direction\": null"), std::string::npos) << json;
}

TEST(ReadingJson, OddControllerTextGivesValidJsonThatKeepsEveryByte)
{
    motor_reading reading = usual_reading();
    std::snprintf(reading.idnum, sizeof reading.idnum, "%s", ODD_IDNUM);
    std::snprintf(reading.speed_text[2], sizeof reading.speed_text[2], "%s", "9\xe9\n");
    reading.speed_valid[2] = false;
    const std::string json = json_of(reading);

    EXPECT_NE(json.find(R"("idnum": "\u0015T\"V\\\u007F\u0080\u00FF\u001B")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("speed_p": "9\u00E9\u000A")"), std::string::npos) << json;
    EXPECT_EQ(json.find('\n'), json.size() - 1);
    for (unsigned char byte : json)
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7f)) << "raw byte " << int(byte);

    // Parsing back with a standard parser proves the escaped line is valid JSON.
    const auto parsed = nlohmann::json::parse(json);
    const std::string idnum = parsed["idnum"].get<std::string>();
    // Each byte came back as the code point of the same number, in UTF-8.
    EXPECT_EQ(idnum, "\x15T\"V\\\x7f\xc2\x80\xc3\xbf\x1b");
}

TEST(ReadingJson, WhatReadPrintsWriteTakesBack)
{
    // Texts of any bytes, UTF-8 among them, are written so that --from's strict reader takes them.
    motor_reading reading = usual_reading();
    // A well-formed UTF-8 sequence stays as raw bytes, while the cut-off E2 82 at the end is
    // escaped byte by byte, as the next check shows.
    std::snprintf(reading.idnum, sizeof reading.idnum, "%s%s", ODD_IDNUM, "M\xc3\xbcller\xe2\x82");
    std::snprintf(reading.code, sizeof reading.code, "%s", "R2.17\xc3\xa9\xe9");
    const std::string json = json_of(reading);
    EXPECT_NE(json.find("M\xc3\xbcller\\u00E2\\u0082"), std::string::npos) << json;
    motor_values values{};
    std::string message;
    // The extra keys idnum and code do not stop parse_values_json, and the speeds and choices come
    // back as printed.
    ASSERT_TRUE(parse_values_json(json, "read.json", values, message)) << message;
    EXPECT_EQ(values.speed[0], 1500);
    EXPECT_EQ(values.speed[2], 900);
    EXPECT_EQ(values.direction, radio_for_key(GROUP_DIRECTION, "cw"));

    // A garbled speed is carried as text, so taking it back refuses it.
    motor_reading garbled = usual_reading();
    std::snprintf(garbled.speed_text[0], sizeof garbled.speed_text[0], "%s", "15?0");
    garbled.speed_valid[0] = false;
    // The failure message must name the refused speed's JSON key, quotes included.
    EXPECT_FALSE(parse_values_json(json_of(garbled), "read.json", values, message));
    EXPECT_NE(message.find("\"speed_nc\""), std::string::npos) << message;
}

TEST(ReadingText, OneLabelledLinePerField)
{
    EXPECT_EQ(text_of(usual_reading()), "IDNum      TV-4410\n"
                                        "Code       R2.17\n"
                                        "C-NC       1500 rpm\n"
                                        "C-N        1200 rpm\n"
                                        "C-P        900 rpm\n"
                                        "Direction  cw\n"
                                        "Reversing  disabled\n");
}

TEST(ReadingText, ControllerBytesCannotReachTheTerminalRaw)
{
    motor_reading reading = usual_reading();
    std::snprintf(reading.code, sizeof reading.code, "%s", ODD_IDNUM);
    // A text of printf directives must come out unchanged inside quotes, which shows controller
    // text is printed as data, not as a format.
    std::snprintf(reading.speed_text[0], sizeof reading.speed_text[0], "%s", "%s%n");
    reading.speed_valid[0] = false;
    reading.reversing = nullptr;
    const std::string text = text_of(reading);
    // In text, bytes outside printable ASCII become \xNN in upper-case hex and a backslash is
    // doubled, while a quote stays raw; an invalid speed is quoted and marked, and a null choice
    // prints as not recognised.
    EXPECT_NE(text.find("Code       \\x15T\"V\\\\\\x7F\\x80\\xFF\\x1B\n"), std::string::npos) << text;
    EXPECT_NE(text.find("C-NC       \"%s%n\" (not a number)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Reversing  (not recognised)\n"), std::string::npos) << text;
}

class VerifyTable : public ::testing::Test {
protected:
    motor_reading held = usual_reading();
    // Value-initialised, so no speed is marked asked and both choices are null until a test sets
    // them.
    motor_values asked{};

    std::string run(bool &all_same)
    {
        captured_file out;
        all_same = print_verify(out.get(), asked, held);
        return out.text();
    }
};

TEST_F(VerifyTable, AllAskedAndHeldMatch)
{
    // The expected columns are 11 wide for the label, 10 for asked and 18 for held, then the
    // verdict.
    asked = {{true, true, true}, {1500, 1200, 900}, held.direction, held.reversing, false, false};
    bool all_same = false;
    EXPECT_EQ(run(all_same), "           asked     held\n"
                             "C-NC       1500      1500              ok\n"
                             "C-N        1200      1200              ok\n"
                             "C-P        900       900               ok\n"
                             "Direction  cw        cw                ok\n"
                             "Reversing  disabled  disabled          ok\n");
    EXPECT_TRUE(all_same);
}

TEST_F(VerifyTable, FieldsNotAskedAreShownButNotCompared)
{
    // Only C-N is asked; the other rows show - as asked and get no verdict, so a junk speed or
    // unrecognised direction held does not fail the check.
    asked.has_speed[1] = true;
    asked.speed[1] = 1200;
    held.direction = nullptr;
    std::snprintf(held.speed_text[2], sizeof held.speed_text[2], "%s", "junk");
    held.speed_valid[2] = false;
    bool all_same = false;
    const std::string table = run(all_same);
    EXPECT_TRUE(all_same) << table;
    EXPECT_NE(table.find("C-NC       -         1500\n"), std::string::npos) << table;
    EXPECT_NE(table.find("C-P        -         \"junk\"\n"), std::string::npos) << table;
    EXPECT_NE(table.find("Direction  -         (not recognised)\n"), std::string::npos) << table;
}

TEST_F(VerifyTable, EachKindOfDifferenceFailsTheCheck)
{
    struct difference {
        const char *label;
        void (*apply)(motor_values &, motor_reading &);
        const char *row;
    };
    const difference differences[] = {
        {"speed held differs",
         [](motor_values &a, motor_reading &) {
             a.has_speed[0] = true;
             a.speed[0] = 1600;
         },
         "C-NC       1600      1500              DIFFERS\n"},
        {"held speed is not a number",
         [](motor_values &a, motor_reading &h) {
             a.has_speed[1] = true;
             a.speed[1] = 1200;
             // DEL in the held text prints as \x7F, and a held speed that is not a number differs
             // from any asked number.
             std::snprintf(h.speed_text[1], sizeof h.speed_text[1], "%s", "12\x7f");
             h.speed_valid[1] = false;
         },
         "C-N        1200      \"12\\x7F\"          DIFFERS\n"},
        {"direction held differs",
         [](motor_values &a, motor_reading &) { a.direction = radio_for_key(GROUP_DIRECTION, "ccw"); },
         "Direction  ccw       cw                DIFFERS\n"},
        {"reversing reply matched nothing",
         [](motor_values &a, motor_reading &h) {
             a.reversing = radio_for_key(GROUP_REVERSING, "disabled");
             h.reversing = nullptr;
         },
         "Reversing  disabled  (not recognised)  DIFFERS\n"},
    };
    for (const difference &d : differences) {
        // Each case restarts from an empty asked set and the usual reading, so no change leaks
        // into the next case.
        asked = motor_values{};
        held = usual_reading();
        d.apply(asked, held);
        // Preset to true so the check sees print_verify clear it.
        bool all_same = true;
        const std::string table = run(all_same);
        EXPECT_FALSE(all_same) << d.label;
        EXPECT_NE(table.find(d.row), std::string::npos) << d.label << "\n" << table;
    }
}
