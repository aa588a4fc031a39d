// Whatever the speed fields hold, a speed command on the wire is its prefix
// and four decimal digits between 401 and 3000, by either path.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/poll_tick.h"
#include "tests/unit/fake_platform.h"
#include "core/control_ids.h"
#include "core/operator_actions.h"

namespace {

// Pairs a speed edit control with the five-character prefix its command starts with.
struct field {
    int edit_id;
    const char *prefix;
};

const field fields[] = {
    {ID_EDIT_SPEED_NC, "*ncon"},
    {ID_EDIT_SPEED_N, "*ntrl"},
    {ID_EDIT_SPEED_P, "*phse"},
};

enum send_path { LEAVING_FIELD, SEND_TO_MOTOR };

// The leaving path reports focus loss on all three fields and then runs one poll tick before the
// writes are checked. The other path presses the send button alone.
void send_by(torva_line &line, send_path path)
{
    if (path == LEAVING_FIELD) {
        for (const field &f : fields)
            on_operator_command(line, f.edit_id, NOTIFY_KILLFOCUS);
        run_poll_tick(line);
    } else {
        on_operator_command(line, ID_BUTTON_SEND, 0);
    }
}

bool all_digits(const std::string &text)
{
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The speed value a well-formed speed command for this prefix carries, or -1.
int speed_value(const std::string &write, const char *prefix)
{
    if (write.size() != 9 || write.compare(0, 5, prefix) != 0)
        return -1;
    const std::string digits = write.substr(5);
    return all_digits(digits) ? std::stoi(digits) : -1;
}

class SpeedProperty : public ::testing::TestWithParam<send_path> {};

// Every digit-only text of up to four characters, checked against the rule
// written out independently: 3 or 4 digits are clamped to 401..3000 and sent
// as four digits; a 4-digit text below 401 goes out twice.
TEST_P(SpeedProperty, EveryShortDigitTextFollowsTheClampRule)
{
    // count is 10 to the power of length, so every text of that length is tried, including leading
    // zeros; length 0 is the empty text.
    for (int length = 0; length <= 4; ++length) {
        int count = 1;
        for (int i = 0; i < length; ++i)
            count *= 10;
        for (int value = 0; value < count; ++value) {
            char text[16] = "";
            if (length > 0)
                std::snprintf(text, sizeof text, "%0*d", length, value);
            // Each text gets a fresh fake platform, so writes and field texts from earlier values
            // do not carry over.
            fake_platform &fake = install_fake_platform();
            torva_line &line = fake.line;
            fake.edit_text[ID_EDIT_SPEED_P] = text;
            send_by(line, GetParam());

            std::vector<std::string> speeds;
            for (const std::string &w : fake.writes) {
                if (w != "*stop")
                    speeds.push_back(w);
            }
            if (length < 3) {
                ASSERT_TRUE(speeds.empty()) << text;
                continue;
            }
            // "0007" clamps to 401 and is sent twice, "3500" becomes 3000, and "250" becomes 401
            // and is sent once. Three digits never exceed 999, so only four-digit texts can clamp
            // down.
            const int clamped = value < 401 ? 401 : (value > 3000 && length == 4 ? 3000 : value);
            char command[16];
            std::snprintf(command, sizeof command, "*phse%04d", clamped);
            const std::size_t times = (length == 4 && value < 401) ? 2 : 1;
            ASSERT_EQ(speeds, std::vector<std::string>(times, command)) << text;
            // The field is rewritten only when the value was clamped. "0900" stays "0900" because
            // 900 is not clamped, while "0007" is shown as "401".
            const std::string shown = clamped == value ? std::string(text) : std::to_string(clamped);
            ASSERT_EQ(fake.edit_text[ID_EDIT_SPEED_P], shown) << text;
        }
    }
}

// Random texts of digits, letters, signs, spaces and dots in all three fields.
TEST_P(SpeedProperty, RandomTextsNeverSendAnythingOutOfForm)
{
    // Repeating the digits four times biases the picks toward digits. The distribution's upper
    // bound of sizeof minus 2 leaves out the terminating NUL.
    static const char alphabet[] = "0123456789012345678901234567890123456789abcefinxINF+-. ";
    // The fixed seed makes every run draw the same 4000 rounds, so a failure repeats.
    std::mt19937 generator(20261212u);
    std::uniform_int_distribution<int> pick_length(0, 6);
    std::uniform_int_distribution<int> pick_char(0, static_cast<int>(sizeof alphabet) - 2);
    for (int round = 0; round < 4000; ++round) {
        fake_platform &fake = install_fake_platform();
        torva_line &line = fake.line;
        std::string texts[3];
        for (int f = 0; f < 3; ++f) {
            for (int n = pick_length(generator); n > 0; --n)
                texts[f] += alphabet[pick_char(generator)];
            fake.edit_text[fields[f].edit_id] = texts[f];
        }
        send_by(line, GetParam());

        for (const std::string &w : fake.writes) {
            if (w == "*stop")
                continue;
            int value = -1;
            // Each prefix is tried until one parses. A write that fits none keeps -1 and fails the
            // lower-bound check below.
            for (const field &f : fields) {
                if (value < 0)
                    value = speed_value(w, f.prefix);
            }
            ASSERT_GE(value, 401) << w;
            ASSERT_LE(value, 3000) << w;
        }
        for (int f = 0; f < 3; ++f) {
            const std::string &t = texts[f];
            bool sent = false;
            for (const std::string &w : fake.writes)
                sent = sent || w.compare(0, 5, fields[f].prefix) == 0;
            // Exactly three or four digits must produce a command with the field's prefix.
            // Anything else must send nothing and leave the field's text untouched.
            const bool sendable = (t.size() == 3 || t.size() == 4) && all_digits(t);
            ASSERT_EQ(sent, sendable) << '"' << t << '"';
            if (!sendable) {
                ASSERT_EQ(fake.edit_text[fields[f].edit_id], t);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, SpeedProperty, ::testing::Values(LEAVING_FIELD, SEND_TO_MOTOR));

} // namespace
