/*
 * Tests parse_values_json, which reads a settings JSON file into motor_values and reports a
 * refusal message prefixed with the file's label. Each json_case pairs a text with a refusal
 * substring, and an empty refusal means the text must be accepted. The cases are grouped into
 * accepted inputs, speed values, radio keys and document shape. Plain tests then check the fields
 * filled from read json's output, and the helpers parse_rpm_text, any_value_given and
 * quote_for_message.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/values.h"

struct json_case {
    const char *label;
    std::string text;
    // Empty when accepted.
    std::string refusal;
};

// gtest names each parameterized case by its label rather than by a dump of its bytes.
void PrintTo(const json_case &c, std::ostream *os)
{
    *os << c.label;
}

class SettingsJson : public ::testing::TestWithParam<json_case> {};

TEST_P(SettingsJson, AcceptsOnlyWhatReadJsonCouldHavePrinted)
{
    const json_case &c = GetParam();
    motor_values values{};
    std::string message;
    const bool accepted = parse_values_json(c.text, "unit.json", values, message);
    if (c.refusal.empty()) {
        EXPECT_TRUE(accepted) << message;
    } else {
        EXPECT_FALSE(accepted);
        // rfind at position 0 is a prefix check: every refusal must begin with the file label and
        // a colon.
        EXPECT_EQ(message.rfind("unit.json: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
    }
}

// Speeds may be JSON integers or strings of digits. idnum and code are accepted with any JSON
// type. Both ends, 401 and 3000, are inside the range.
INSTANTIATE_TEST_SUITE_P(
    Accepted, SettingsJson,
    ::testing::Values(json_case{"digits in a string", R"({"speed_nc": "1500"})", ""},
                      json_case{"idnum and code of any type", R"({"idnum": [1, {"a": null}], "code": 2.5})", ""},
                      json_case{"null radios", R"({"direction": null, "reversing": null})", ""},
                      json_case{"empty object", "{}", ""},
                      json_case{"range ends", R"({"speed_n": 401, "speed_p": 3000})", ""}));

// A speed must be a whole number from 401 to 3000. Floats, exponents, signs, spaces, bools, null
// and arrays are refused. 4294968796 is 4294967296 + 1500, so cutting it to 32 bits would give
// 1500. The test requires a refusal instead. 30000 nested brackets must still come back as "(got
// an array)".
INSTANTIATE_TEST_SUITE_P(
    Speeds, SettingsJson,
    ::testing::Values(
        json_case{"below range", R"({"speed_nc": 400})",
                  "\"speed_nc\" must be a whole number of rpm from 401 to 3000 (got 400)"},
        json_case{"above range", R"({"speed_n": 3001})", "\"speed_n\" must be"},
        json_case{"float with zero fraction", R"({"speed_p": 1500.0})", "\"speed_p\" must be"},
        json_case{"exponent", R"({"speed_nc": 1e3})", "\"speed_nc\" must be"},
        json_case{"negative", R"({"speed_nc": -1500})", "\"speed_nc\" must be"},
        json_case{"huge", R"({"speed_nc": 18446744073709551617})", "\"speed_nc\" must be"},
        json_case{"wraps to 1500 as 32 bits", R"({"speed_nc": 4294968796})", "\"speed_nc\" must be"},
        json_case{"bool", R"({"speed_nc": true})", "(got true)"},
        json_case{"null", R"({"speed_nc": null})", "\"speed_nc\" must be"},
        json_case{"string with a space", R"({"speed_nc": " 1500"})", "(got \" 1500\")"},
        json_case{"string with a sign", R"({"speed_nc": "+1500"})", "\"speed_nc\" must be"},
        json_case{"string out of range", R"({"speed_nc": "9999"})", "\"speed_nc\" must be"},
        json_case{"empty string", R"({"speed_nc": ""})", "\"speed_nc\" must be"},
        json_case{"digits then a NUL", R"({"speed_nc": "1500\u0000"})", "\"speed_nc\" must be"},
        json_case{"array", R"({"speed_nc": [1500]})", "(got an array)"},
        json_case{"deeply nested", "{\"speed_nc\": " + std::string(30000, '[') + std::string(30000, ']') + "}",
                  "(got an array)"}));

// Each radio group has its own keys: "cw" is valid for direction but refused for reversing, and a
// number is never a key.
INSTANTIATE_TEST_SUITE_P(
    Radios, SettingsJson,
    ::testing::Values(json_case{"unknown direction", R"({"direction": "up"})",
                                "\"direction\" must be one of ccw, cw or null (got \"up\")"},
                      json_case{"direction as a number", R"({"direction": 1})", "\"direction\" must be one of"},
                      json_case{"reversing from the other group", R"({"reversing": "cw"})",
                                "\"reversing\" must be one of timed-nc, cont-n, disabled, timed-n or null"}));

INSTANTIATE_TEST_SUITE_P(
    Shape, SettingsJson,
    ::testing::Values(
        json_case{"unknown key", R"({"speed_nc": 1500, "sped_n": 1200})", "unknown key \"sped_n\" (known: idnum"},
        json_case{"key named twice", R"({"speed_nc": 3001, "speed_nc": 1500})", "key \"speed_nc\" given more than once"},
        json_case{"array at the top", "[1500, 1200, 900]", "must hold one JSON object"},
        json_case{"number at the top", "1500", "must hold one JSON object"},
        json_case{"empty file", "", "not valid JSON (line 1, column 1)"},
        json_case{"cut short", "{\n  \"speed_nc\": 1500,\n", "not valid JSON (line 3"},
        json_case{"two objects", "{} {}", "not valid JSON"},
        json_case{"trailing comma", R"({"speed_nc": 1500,})", "not valid JSON"}));

// speed_n is given as a string here, showing that string and number speeds are read the same way.
TEST(SettingsJson, ReadsEveryFieldOfReadJsonOutput)
{
    motor_values values{};
    std::string message;
    ASSERT_TRUE(parse_values_json(R"({"idnum": "TV-4410", "code": "R2.17", "speed_nc": 1500, "speed_n": "1200",)"
                                  R"( "speed_p": 900, "direction": "cw", "reversing": "cont-n"})",
                                  "unit.json", values, message))
        << message;
    EXPECT_TRUE(values.has_speed[0] && values.has_speed[1] && values.has_speed[2]);
    EXPECT_EQ(values.speed[0], 1500);
    EXPECT_EQ(values.speed[1], 1200);
    EXPECT_EQ(values.speed[2], 900);
    // Radios are compared by pointer, so parsing must return the same entry that radio_for_key
    // gives.
    EXPECT_EQ(values.direction, radio_for_key(GROUP_DIRECTION, "cw"));
    EXPECT_EQ(values.reversing, radio_for_key(GROUP_REVERSING, "cont-n"));
}

// A missing key and a null value both leave has_speed false and the radio pointer null. A
// zero-initialized motor_values counts as nothing given.
TEST(SettingsJson, AFieldLeftOutOrNullIsNotGiven)
{
    motor_values values{};
    std::string message;
    ASSERT_TRUE(parse_values_json(R"({"speed_n": 1200, "direction": null})", "unit.json", values, message));
    EXPECT_FALSE(values.has_speed[0]);
    EXPECT_TRUE(values.has_speed[1]);
    EXPECT_FALSE(values.has_speed[2]);
    EXPECT_EQ(values.direction, nullptr);
    EXPECT_EQ(values.reversing, nullptr);
    EXPECT_FALSE(any_value_given(motor_values{}));
    EXPECT_TRUE(any_value_given(values));
}

struct rpm_case {
    const char *text;
    bool accepted;
    int rpm;
};

// Any number of leading zeros is accepted. Fullwidth digits, commas, trailing spaces and a
// 23-digit value that overflows are all refused.
TEST(RpmText, OnlyDecimalDigitsInRange)
{
    const rpm_case cases[] = {
        {"401", true, 401},   {"3000", true, 3000}, {"0401", true, 401}, {"400", false, 0},
        {"3001", false, 0},   {"0", false, 0},      {"", false, 0},      {"1500 ", false, 0},
        {"1,500", false, 0},  {"１５００", false, 0}, {"000000000000000000000000001500", true, 1500},
        {"10000000000000000001500", false, 0},
    };
    for (const rpm_case &c : cases) {
        // The -1 sentinel shows that a refused text leaves rpm untouched.
        int rpm = -1;
        EXPECT_EQ(parse_rpm_text(c.text, rpm), c.accepted) << c.text;
        const int expected = c.accepted ? c.rpm : -1;
        EXPECT_EQ(rpm, expected) << c.text;
    }
}

// Quotes and backslashes are escaped, and bytes outside printable ASCII become \x with upper-case
// hex. The quote character can be chosen. Text of 1000 characters is cut to under 80, ending with
// "..." after the closing quote.
TEST(MessageQuoting, EscapesOddBytesAndCutsLongText)
{
    EXPECT_EQ(quote_for_message("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quote_for_message(std::string("\x1b[2J\xff", 5)), "\"\\x1B[2J\\xFF\"");
    EXPECT_EQ(quote_for_message("it's", '\''), "'it\\'s'");
    const std::string shown = quote_for_message(std::string(1000, 'x'));
    EXPECT_LT(shown.size(), 80u);
    EXPECT_EQ(shown.substr(shown.size() - 4), "\"...");
}
