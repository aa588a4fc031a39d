// Decimal reading of replies and the radio buttons the direction and
// reversing-mode replies choose.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/commands.h"
#include "core/settings.h"
#include "core/state_machine.h"
#include "core/link.h"
#include "tests/unit/fake_platform.h"
#include "core/control_ids.h"

namespace {

TEST(ReadDecimal, ReadsLikeTheLibraryButSaturates)
{
    struct decimal_case {
        const char *text;
        int value;
    };
    // Rows cover leading whitespace, one optional sign, stopping at the first non-digit, no hex
    // prefix, and clamping: anything past 2147483647 reads as INT32_MAX and anything below
    // -2147483648 as INT32_MIN, however many digits there are.
    static const decimal_case table[] = {
        {"0", 0},
        {"1", 1},
        {"78", 78},
        {"0078", 78},
        {" 78", 78},
        {"\t\v\f\r\n 93", 93},
        {"+5", 5},
        {"-1", -1},
        {"-0", 0},
        {"", 0},
        {"abc", 0},
        {"+", 0},
        {"-", 0},
        {"+-5", 0},
        {"- 5", 0},
        {"12ab", 12},
        {"108 ", 108},
        {"1.9", 1},
        {"0x1f", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        // 2^32 and 2^32 + 78 must not wrap to 0 and 78.
        {"4294967296", INT32_MAX},
        {"4294967374", INT32_MAX},
        {"000000000000000000000078", 78},
        {"99999999999999999999999999999999", INT32_MAX},
    };
    for (const decimal_case &c : table)
        EXPECT_EQ(read_decimal(c.text), c.value) << '"' << c.text << '"';
}

// Every radio button the two reply groups can set; each one is checked after the step.
const int all_radios[] = {ID_RADIO_CCW,    ID_RADIO_CW,    ID_RADIO_TIMED_NC,
                          ID_RADIO_TIMED_N, ID_RADIO_CONT_N, ID_RADIO_NOREV};

struct radio_case {
    int state;
    const char *reply;
    // The one radio button checked afterwards, or 0 for none.
    int checked;
};

void PrintTo(const radio_case &c, std::ostream *os)
{
    *os << "state " << c.state << " reply " << ::testing::PrintToString(std::string(c.reply));
}

class ReplyRadios : public ::testing::TestWithParam<radio_case> {};

TEST_P(ReplyRadios, ChecksOnlyTheMatchingButton)
{
    const radio_case &c = GetParam();
    fake_platform &fake = install_fake_platform();
    torva_line &line = fake.line;
    // Cleared first, so any button found checked afterwards was set by this step.
    for (int id : all_radios)
        fake.radio_check[id] = 0;
    enter_state(line, c.state);
    // Fills the reply line and marks it ready, as a completed received line would, so
    // run_protocol_step handles it in the given state.
    std::snprintf(line.rx_line, sizeof line.rx_line, "%s", c.reply);
    line.line_ready = 1;
    run_protocol_step(line);
    for (int id : all_radios)
        EXPECT_EQ(fake.radio_check[id], id == c.checked ? 1 : 0) << "radio " << id;
}

// Replies are read as decimals: "abc" and "" read 0 and pick CCW, "1x" reads 1, while "10", "-1"
// and the two past 2^32 match no direction; saturation keeps 4294967296 from wrapping to 0.
INSTANTIATE_TEST_SUITE_P(
    Direction, ReplyRadios,
    ::testing::Values(radio_case{ST_WAIT_DIR, "0", ID_RADIO_CCW}, radio_case{ST_WAIT_DIR, "1", ID_RADIO_CW},
                      radio_case{ST_WAIT_DIR, "01", ID_RADIO_CW}, radio_case{ST_WAIT_DIR, " 1", ID_RADIO_CW},
                      radio_case{ST_WAIT_DIR, "1x", ID_RADIO_CW}, radio_case{ST_WAIT_DIR, "2", 0},
                      radio_case{ST_WAIT_DIR, "-1", 0}, radio_case{ST_WAIT_DIR, "10", 0},
                      radio_case{ST_WAIT_DIR, "abc", ID_RADIO_CCW}, radio_case{ST_WAIT_DIR, "", ID_RADIO_CCW},
                      radio_case{ST_WAIT_DIR, "4294967296", 0}, radio_case{ST_WAIT_DIR, "4294967297", 0}));

// 4294967374 is 2^32 + 78; it clamps to INT32_MAX instead of wrapping to 78, so no button is
// checked. "off" reads 0 and picks no reversing.
INSTANTIATE_TEST_SUITE_P(
    ReversingMode, ReplyRadios,
    ::testing::Values(radio_case{ST_WAIT_RMD, "0", ID_RADIO_NOREV}, radio_case{ST_WAIT_RMD, "78", ID_RADIO_TIMED_N},
                      radio_case{ST_WAIT_RMD, "0078", ID_RADIO_TIMED_N},
                      radio_case{ST_WAIT_RMD, " 78", ID_RADIO_TIMED_N},
                      radio_case{ST_WAIT_RMD, "+78", ID_RADIO_TIMED_N},
                      radio_case{ST_WAIT_RMD, "93", ID_RADIO_CONT_N},
                      radio_case{ST_WAIT_RMD, "108", ID_RADIO_TIMED_NC}, radio_case{ST_WAIT_RMD, "5", 0},
                      radio_case{ST_WAIT_RMD, "1", 0}, radio_case{ST_WAIT_RMD, "-78", 0},
                      radio_case{ST_WAIT_RMD, "780", 0}, radio_case{ST_WAIT_RMD, "off", ID_RADIO_NOREV},
                      radio_case{ST_WAIT_RMD, "", ID_RADIO_NOREV},
                      radio_case{ST_WAIT_RMD, "4294967374", 0}));

} // namespace

namespace {

// torvactl's reading of the radio replies: a known value exactly, or nothing,
// where the window's leading-digit reading takes "x" for 0 and "1x" for 1.
TEST(RadioForReplyText, TakesOnlyAKnownValueExactly)
{
    struct radio_reply_case {
        setting_group group;
        const char *reply;
        const char *key; // null: no choice
    };
    // Only the exact value text counts, with at most one trailing carriage return: "1\r" gives cw,
    // but "1\r\r", a leading zero, a sign, a space, a trailing space or the other group's value
    // gives null.
    static const radio_reply_case table[] = {
        {GROUP_DIRECTION, "0", "ccw"},      {GROUP_DIRECTION, "1", "cw"},        {GROUP_DIRECTION, "1\r", "cw"},
        {GROUP_REVERSING, "0", "disabled"}, {GROUP_REVERSING, "78", "timed-n"},  {GROUP_REVERSING, "93", "cont-n"},
        {GROUP_REVERSING, "108", "timed-nc"},
        {GROUP_DIRECTION, "x", nullptr},    {GROUP_DIRECTION, "1x", nullptr},    {GROUP_DIRECTION, "01", nullptr},
        {GROUP_DIRECTION, " 1", nullptr},   {GROUP_DIRECTION, "+1", nullptr},    {GROUP_DIRECTION, "", nullptr},
        {GROUP_DIRECTION, "\r", nullptr},   {GROUP_DIRECTION, "1\r\r", nullptr}, {GROUP_DIRECTION, "78", nullptr},
        {GROUP_REVERSING, "7", nullptr},    {GROUP_REVERSING, "780", nullptr},   {GROUP_REVERSING, "1", nullptr},
        {GROUP_REVERSING, "93 ", nullptr},
    };
    for (const radio_reply_case &c : table) {
        const radio_setting *radio = radio_for_reply_text(c.group, c.reply);
        // EXPECT_STREQ treats two null pointers as equal, so a row expecting no choice passes only
        // when the lookup returns null.
        EXPECT_STREQ(radio ? radio->key : nullptr, c.key) << '"' << c.reply << '"';
    }
}

} // namespace
