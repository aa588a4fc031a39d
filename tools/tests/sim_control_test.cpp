/*
 * Tests for run_control, which reads one control line and changes a motor_sim, and for bytes_json.
 * run_control puts the reply in result.answer: "ok", a line starting "error:", or a JSON line for
 * "state". It also sets result fields that ask the serving loop to do something (send_stale and
 * stale, unplug_secs, vanish_secs, quit). Fault commands set fields in sim.faults until "clear"
 * resets them. "set" changes sim.state only when the device would accept the value. state_json
 * shows both at once.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tools/sim_control.h"

namespace {

// answer is checked as a prefix of the real answer, so "error:" matches any error message.
struct control_case {
    const char *name;
    std::string line;
    std::string answer; // "ok", or the start of an error
};

void PrintTo(const control_case &c, std::ostream *os)
{
    *os << c.name;
}

class ControlAnswers : public testing::TestWithParam<control_case> {};

TEST_P(ControlAnswers, AnswerOneLine)
{
    motor_sim sim;
    const control_result result = run_control(GetParam().line, sim);
    // rfind with position 0 only matches at the start, so this is a starts-with check.
    EXPECT_EQ(result.answer.rfind(GetParam().answer, 0), 0u) << result.answer;
    // The control channel's reader stops at the first LF, so a multi-line answer would be cut
    // short.
    EXPECT_EQ(result.answer.find('\n'), std::string::npos);
}

// Limits these cases pin down. A silent-from count must be above zero and its command cannot be
// *stop. drop refuses negatives. unplug must be above zero, at most 3600, and have no unit suffix.
// vanish needs positive seconds. A 65-byte reply is refused. An empty stale or reply text is
// allowed, but a control byte is not. reply-always with no text is still "ok".
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlAnswers,
    testing::Values(control_case{"SilentOn", "silent on", "ok"}, control_case{"SilentOff", "silent off", "ok"},
                    control_case{"SilentNoArgument", "silent", "error:"},
                    control_case{"SilentBadSwitch", "silent yes", "error:"},
                    control_case{"SilentFrom", "silent-from *info 2", "ok"},
                    control_case{"SilentFromStop", "silent-from *stop 1", "error:"},
                    control_case{"SilentFromZero", "silent-from *info 0", "error:"},
                    control_case{"SilentFromNoCount", "silent-from *info", "error:"},
                    control_case{"UpperOk", "upper-ok on", "ok"}, control_case{"Drop", "drop 3", "ok"},
                    control_case{"DropNegative", "drop -1", "error:"},
                    control_case{"DropNotNumber", "drop x", "error:"}, control_case{"Long", "long", "ok"},
                    control_case{"LongWithArgument", "long 3", "error:"}, control_case{"Noise", "noise 5", "ok"},
                    control_case{"NoiseTooMany", "noise 101", "error:"},
                    control_case{"IgnoreField", "ignore speed-n", "ok"},
                    control_case{"IgnoreUnknownField", "ignore speed", "error:"},
                    control_case{"Stale", "stale 1500", "ok"}, control_case{"StaleEmptyLine", "stale ", "ok"},
                    control_case{"StaleControlByte", "stale a\tb", "error:"},
                    control_case{"Unplug", "unplug 1.5", "ok"}, control_case{"UnplugZero", "unplug 0", "error:"},
                    control_case{"UnplugTrailing", "unplug 2s", "error:"},
                    control_case{"UnplugTooLong", "unplug 3601", "error:"},
                    control_case{"Vanish", "vanish 0.5", "ok"}, control_case{"VanishZero", "vanish 0", "error:"},
                    control_case{"VanishNoSeconds", "vanish", "error:"},
                    control_case{"Reply", "reply 9999", "ok"}, control_case{"ReplyEmptyLine", "reply ", "ok"},
                    control_case{"ReplyControlByte", "reply a\tb", "error:"},
                    control_case{"ReplyTo", "reply-to *dir? x", "ok"},
                    control_case{"ReplyToStop", "reply-to *stop OK", "error:"},
                    control_case{"ReplyToSetting", "reply-to *ncon0401 no", "error:"},
                    control_case{"ReplyToNothing", "reply-to", "error:"},
                    control_case{"ReplyAlways", "reply-always *rmd? 55", "ok"},
                    control_case{"ReplyAlwaysOff", "reply-always *rmd?", "ok"},
                    control_case{"ReplyAlwaysTooLong", "reply-always *info " + std::string(65, 'x'), "error:"},
                    control_case{"Clear", "clear", "ok"},
                    control_case{"Quit", "quit", "ok"}, control_case{"Unknown", "reboot", "error:"},
                    control_case{"Empty", "", "error:"}),
    [](const testing::TestParamInfo<control_case> &param) { return std::string(param.param.name); });

// Order matters. "reply x" after reply-to keeps the text but empties reply_once_to. Of the three
// reply-always calls, the last one gives *dir? no text and so removes its entry, leaving only
// *rmd?.
TEST(Control, FaultCommandsArmTheFaults)
{
    motor_sim sim;
    run_control("silent on", sim);
    run_control("drop 2", sim);
    run_control("long", sim);
    run_control("noise 4", sim);
    run_control("upper-ok on", sim);
    EXPECT_TRUE(sim.faults.silent);
    EXPECT_EQ(sim.faults.drop_in, 2);
    EXPECT_TRUE(sim.faults.long_next);
    EXPECT_EQ(sim.faults.noise_next, 4);
    EXPECT_TRUE(sim.faults.upper_ok);

    run_control("reply-to *spn? 12 34", sim);
    EXPECT_TRUE(sim.faults.reply_once);
    EXPECT_EQ(sim.faults.reply_once_to, "*spn?");
    EXPECT_EQ(sim.faults.reply_once_text, "12 34");
    run_control("reply x", sim);
    EXPECT_EQ(sim.faults.reply_once_to, "");
    EXPECT_EQ(sim.faults.reply_once_text, "x");
    run_control("reply-always *dir? 7", sim);
    run_control("reply-always *rmd? 55", sim);
    run_control("reply-always *dir?", sim);
    EXPECT_EQ(sim.faults.reply_always, (std::map<std::string, std::string>{{"*rmd?", "55"}}));

    run_control("clear", sim);
    EXPECT_FALSE(sim.faults.silent);
    EXPECT_EQ(sim.faults.drop_in, 0);
    EXPECT_FALSE(sim.faults.long_next);
    EXPECT_EQ(sim.faults.noise_next, 0);
    EXPECT_FALSE(sim.faults.upper_ok);
    EXPECT_FALSE(sim.faults.reply_once);
    EXPECT_TRUE(sim.faults.reply_always.empty());
}

// The ignored *ntrl setting is still answered "ok", but speed_n keeps its starting 1200. *ncon
// sets the separate speed_nc field and is still applied. After clear, the same command takes
// effect.
TEST(Control, AnIgnoredSettingIsAnsweredButNotTaken)
{
    motor_sim sim;
    run_control("ignore speed-n", sim);
    EXPECT_EQ(sim.execute("*ntrl0800").reply, "ok\n");
    EXPECT_EQ(sim.state.speed_n, 1200);
    EXPECT_EQ(sim.execute("*ncon0800").reply, "ok\n");
    EXPECT_EQ(sim.state.speed_nc, 800);

    run_control("clear", sim);
    sim.execute("*ntrl0800");
    EXPECT_EQ(sim.state.speed_n, 800);
}

// One shared sim across calls. stale appends a line end ("1500" becomes "1500\n"). vanish leaves
// unplug_secs at 0. A refused unplug or stale leaves its request field at its zero value.
TEST(Control, RequestsForTheLoop)
{
    motor_sim sim;
    const control_result stale = run_control("stale 1500", sim);
    EXPECT_TRUE(stale.send_stale);
    EXPECT_EQ(stale.stale, "1500\n");
    EXPECT_DOUBLE_EQ(run_control("unplug 2.5", sim).unplug_secs, 2.5);
    const control_result vanish = run_control("vanish 4", sim);
    EXPECT_DOUBLE_EQ(vanish.vanish_secs, 4);
    EXPECT_EQ(vanish.unplug_secs, 0);
    EXPECT_TRUE(run_control("quit", sim).quit);
    const control_result refused = run_control("unplug -1", sim);
    EXPECT_EQ(refused.unplug_secs, 0);
    EXPECT_FALSE(run_control("stale a\tb", sim).send_stale);
}

// accepted says whether "set field value" must answer exactly "ok".
struct field_case {
    const char *name;
    std::string field;
    std::string value;
    bool accepted;
};

void PrintTo(const field_case &c, std::ostream *os)
{
    *os << c.name;
}

class SetField : public testing::TestWithParam<field_case> {};

TEST_P(SetField, ValidatesLikeTheDevice)
{
    const field_case &c = GetParam();
    motor_sim sim;
    // Snapshot taken so a rejected set can be shown to leave every setting and fault unchanged.
    const nlohmann::json before = state_json(sim);
    const std::string answer = run_control("set " + c.field + " " + c.value, sim).answer;
    EXPECT_EQ(answer == "ok", c.accepted) << answer;
    if (!c.accepted) {
        EXPECT_EQ(state_json(sim), before);
        return;
    }
    // The state JSON keeps the code text under its older key.
    std::string key = (c.field == "code") ? "version" : c.field;
    // Index 5 of "speed-" is the hyphen, so "speed-nc" becomes the JSON key "speed_nc".
    if (key.rfind("speed-", 0) == 0)
        key[5] = '_';
    const nlohmann::json value = state_json(sim)[key];
    // Numeric fields are compared after stoi, so "0" matches 0. Text fields must match byte for
    // byte, spaces included.
    if (value.is_number())
        EXPECT_EQ(value.get<int>(), std::stoi(c.value));
    else
        EXPECT_EQ(value.get<std::string>(), c.value);
}

// Speeds run 0 to 9999 with no sign, no empty text and no trailing characters. direction accepts 0
// but not 2. mode accepts 93 (and 78 below) but not 77. id allows spaces. code may exceed ten
// characters, and "version" is accepted in its place. A control byte or 65 characters is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetField,
    testing::Values(field_case{"SpeedNc", "speed-nc", "2400", true}, field_case{"SpeedN", "speed-n", "0", true},
                    field_case{"SpeedP", "speed-p", "9999", true},
                    field_case{"SpeedTooBig", "speed-p", "10000", false},
                    field_case{"SpeedNegative", "speed-n", "-5", false},
                    field_case{"SpeedEmpty", "speed-nc", "", false},
                    field_case{"SpeedTrailing", "speed-nc", "12x", false},
                    field_case{"Direction", "direction", "0", true},
                    field_case{"DirectionOutOfSet", "direction", "2", false},
                    field_case{"Mode", "mode", "93", true}, field_case{"ModeOutOfSet", "mode", "77", false},
                    field_case{"IdWithSpaces", "id", "TV 44 10", true},
                    field_case{"CodeOverTenChars", "code", "R2.17-build-9", true},
                    field_case{"VersionIsTheCodesOldName", "version", "R3.05", true},
                    field_case{"IdControlByte", "id", "A\x01", false},
                    field_case{"IdTooLong", "id", std::string(65, 'x'), false},
                    field_case{"UnknownField", "colour", "red", false}),
    [](const testing::TestParamInfo<field_case> &param) { return std::string(param.param.name); });

// Checks defaults next to what was changed: speed_nc 1500 and id TV-4410 are untouched. "reply" is
// an object of to and text while a reply-to is armed, and null on a fresh sim.
TEST(Control, StateIsOneJsonLineOfSettingsAndFaults)
{
    motor_sim sim;
    run_control("set mode 78", sim);
    run_control("drop 1", sim);
    run_control("reply-to *dir? x", sim);
    run_control("reply-always *rmd? 55", sim);
    const std::string answer = run_control("state", sim).answer;
    ASSERT_EQ(answer.find('\n'), std::string::npos);
    const nlohmann::json state = nlohmann::json::parse(answer);
    EXPECT_EQ(state["mode"], 78);
    EXPECT_EQ(state["speed_nc"], 1500);
    EXPECT_EQ(state["id"], "TV-4410");
    EXPECT_EQ(state["faults"]["drop_in"], 1);
    EXPECT_EQ(state["faults"]["reply"], (nlohmann::json{{"to", "*dir?"}, {"text", "x"}}));
    EXPECT_EQ(state["faults"]["reply_always"], (nlohmann::json{{"*rmd?", "55"}}));
    motor_sim fresh;
    EXPECT_TRUE(nlohmann::json::parse(run_control("state", fresh).answer)["faults"]["reply"].is_null());
}

// Log lines carry raw line bytes, noise included; all 256 values must come
// back out of the JSON unchanged.
TEST(BytesJson, EveryByteValueRoundTrips)
{
    // One of each byte value, 0 through 255, in order.
    std::string all;
    for (int value = 0; value < 256; ++value)
        all += static_cast<char>(value);
    const std::string text = bytes_json(all).dump(-1, ' ', true);
    for (char c : text)
        ASSERT_TRUE(c >= 0x20 && c < 0x7f) << "not plain ASCII: " << static_cast<int>(c);

    // Decodes at most two-byte UTF-8, enough for code points below 0x800. Example: C3 A9 gives
    // ((0xC3 & 0x1F) << 6) | (0xA9 & 0x3F) = 192 | 41 = 233. A longer sequence would throw off the
    // count checked next.
    const std::u32string code_points = [&] {
        std::u32string points;
        const std::string utf8 = nlohmann::json::parse(text).get<std::string>();
        for (size_t i = 0; i < utf8.size(); ++i) {
            const unsigned char lead = static_cast<unsigned char>(utf8[i]);
            if (lead < 0x80) {
                points += lead;
            } else {
                points += static_cast<char32_t>(((lead & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
                ++i;
            }
        }
        return points;
    }();
    // Exactly 256 code points, each equal to its byte value, so byte 0xE9 must come back as
    // U+00E9.
    ASSERT_EQ(code_points.size(), 256u);
    for (size_t i = 0; i < 256; ++i)
        EXPECT_EQ(code_points[i], static_cast<char32_t>(i));
}

} // namespace
