// What the technician's actions put on the wire: speed fields checked when
// left and by "Send to motor", radio clicks, "Read motor" and the RTS ids.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/poll_tick.h"
#include "core/state_machine.h"
#include "core/link.h"
#include "tests/unit/fake_platform.h"
#include "core/control_ids.h"
#include "core/operator_actions.h"

namespace {

// Drops "purge" events so expectations list only writes, pauses, text changes and paints, however
// many purges the code under test makes.
std::vector<std::string> without_purges(const std::vector<std::string> &events)
{
    std::vector<std::string> kept;
    for (const std::string &e : events) {
        if (e != "purge")
            kept.push_back(e);
    }
    return kept;
}

struct channel {
    const char *name;
    int edit_id;
    const char *prefix;
};

// Each speed field with its edit id and the prefix its four digits follow, listed in the order the
// tick and "Send to motor" send the channels.
const channel channels[] = {
    {"C_NC", ID_EDIT_SPEED_NC, "*ncon"},
    {"C_N", ID_EDIT_SPEED_N, "*ntrl"},
    {"C_P", ID_EDIT_SPEED_P, "*phse"},
};

// The two ways a speed field goes out: losing focus, which defers the send to the next poll tick,
// and "Send to motor", which sends at once.
enum send_path { LEAVING_FIELD, SEND_TO_MOTOR };

struct entry_case {
    const char *text;
    // The four digits of each speed command sent, in order.
    std::vector<std::string> sent_digits;
    // The field's text afterwards; nullptr when it is left as it was.
    const char *field_after;
};

// Readable parameters in test listings instead of byte dumps.
void PrintTo(const channel &ch, std::ostream *os)
{
    *os << ch.name;
}

void PrintTo(const entry_case &c, std::ostream *os)
{
    *os << ::testing::PrintToString(std::string(c.text));
}

// The rows show the rules. Texts shorter than three characters or longer than four are refused.
// Values below 401 are raised to 401 and values above 3000 lowered to 3000, and the clamped text
// is written back to the field; for example, "9999" sends "3000" and the field then shows "3000".
const std::vector<std::string> nothing_sent;

// Both paths check a field the same way.
const entry_case entry_cases[] = {
    {"", nothing_sent, nullptr},
    {"5", nothing_sent, nullptr},
    {"50", nothing_sent, nullptr},
    {"500", {"0500"}, nullptr},
    {"999", {"0999"}, nullptr},
    {"1500", {"1500"}, nullptr},
    {"15000", nothing_sent, nullptr},
    {"30010", nothing_sent, nullptr},
    {"100", {"0401"}, "401"},
    {"000", {"0401"}, "401"},
    {"400", {"0401"}, "401"},
    {"401", {"0401"}, nullptr},
    {"402", {"0402"}, nullptr},
    {"2999", {"2999"}, nullptr},
    {"3000", {"3000"}, nullptr},
    {"3001", {"3000"}, "3000"},
    {"9999", {"3000"}, "3000"},
    {"0401", {"0401"}, nullptr},
    {"0999", {"0999"}, nullptr},
    // Four characters below the limit become "401", which is then sent again
    // as the three-character text it has become.
    {"0400", {"0401", "0401"}, "401"},
    {"0000", {"0401", "0401"}, "401"},
    {"0100", {"0401", "0401"}, "401"},
    // Texts that are not all decimal digits never go out, whatever their
    // numeric reading, and the field keeps them.
    {"inf", nothing_sent, nullptr},
    {"INF", nothing_sent, nullptr},
    {"nan", nothing_sent, nullptr},
    {"1e3", nothing_sent, nullptr},
    {"3e3", nothing_sent, nullptr},
    {"4e03", nothing_sent, nullptr},
    {"1e99", nothing_sent, nullptr},
    {".5e4", nothing_sent, nullptr},
    {" 500", nothing_sent, nullptr},
    {"500 ", nothing_sent, nullptr},
    {"+500", nothing_sent, nullptr},
    {"-500", nothing_sent, nullptr},
    {"-1", nothing_sent, nullptr},
    {"0x1f", nothing_sent, nullptr},
    {"0x", nothing_sent, nullptr},
    {"12ab", nothing_sent, nullptr},
    {"1.5", nothing_sent, nullptr},
    {"\xff" "500", nothing_sent, nullptr},
};

// Every entry row runs for each path and each channel, so a row's outcome must not depend on the
// field or the path it goes through.
class SpeedEntry : public ::testing::TestWithParam<std::tuple<send_path, channel, entry_case>> {};

TEST_P(SpeedEntry, SendsClampedFourDigitsOrNothing)
{
    const send_path path = std::get<0>(GetParam());
    const channel &ch = std::get<1>(GetParam());
    const entry_case &c = std::get<2>(GetParam());
    // A fresh fake for each combination, so no writes, events or pending flags carry over from
    // another row.
    fake_platform &fake = install_fake_platform();
    torva_line &line = fake.line;
    fake.edit_text[ch.edit_id] = c.text;

    std::vector<std::string> expected;
    std::vector<unsigned> expected_sleeps;
    if (path == LEAVING_FIELD) {
        // On loss of focus the call only marks the field pending and returns 1; nothing is written
        // until run_poll_tick reads the field and sends it.
        EXPECT_EQ(on_operator_command(line, ch.edit_id, NOTIFY_KILLFOCUS), 1);
        EXPECT_TRUE(fake.writes.empty());
        run_poll_tick(line);
    } else {
        EXPECT_EQ(on_operator_command(line, ID_BUTTON_SEND, 0), 1);
        expected.push_back("*stop");
        // Five pauses: 250 ms before "*stop", 350 ms after it, and 500 ms after each of the three
        // channels, sent or not; no radio is checked here, so no radio pauses follow.
        expected_sleeps = {250, 350, 500, 500, 500};
    }
    for (const std::string &digits : c.sent_digits)
        expected.push_back(ch.prefix + digits);
    EXPECT_EQ(fake.writes, expected);
    EXPECT_EQ(fake.sleeps, expected_sleeps);
    EXPECT_EQ(fake.edit_text[ch.edit_id], c.field_after ? c.field_after : c.text);
    // After either path no pending flag is left set, so no later tick repeats the send.
    EXPECT_EQ(line.ncon_pending + line.ntrl_pending + line.phse_pending, 0);
}

// Names like "send_C_NC_12" show the path and channel; the row index keeps them distinct, since
// the texts themselves cannot be test names.
std::string speed_entry_name(const ::testing::TestParamInfo<SpeedEntry::ParamType> &row)
{
    std::string name = std::get<0>(row.param) == LEAVING_FIELD ? "leaving_" : "send_";
    name += std::get<1>(row.param).name;
    name += "_" + std::to_string(row.index);
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, SpeedEntry,
                         ::testing::Combine(::testing::Values(LEAVING_FIELD, SEND_TO_MOTOR),
                                            ::testing::ValuesIn(channels), ::testing::ValuesIn(entry_cases)),
                         speed_entry_name);

struct operator_fixture : ::testing::Test {
    fake_platform &fake = install_fake_platform();
    torva_line &line = fake.line;
};

TEST_F(operator_fixture, SeveralFieldsLeftSendInChannelOrder)
{
    fake.edit_text[ID_EDIT_SPEED_NC] = "1500";
    fake.edit_text[ID_EDIT_SPEED_N] = "900";
    fake.edit_text[ID_EDIT_SPEED_P] = "2500";
    // The fields are left in reverse order, yet the tick sends ncon, ntrl, phse: the order comes
    // from the tick, not from the order of leaving.
    on_operator_command(line, ID_EDIT_SPEED_P, NOTIFY_KILLFOCUS);
    on_operator_command(line, ID_EDIT_SPEED_N, NOTIFY_KILLFOCUS);
    on_operator_command(line, ID_EDIT_SPEED_NC, NOTIFY_KILLFOCUS);
    run_poll_tick(line);
    EXPECT_EQ(fake.writes, (std::vector<std::string>{"*ncon1500", "*ntrl0900", "*phse2500"}));
    // Sends from the tick are not paced, unlike those of "Send to motor".
    EXPECT_TRUE(fake.sleeps.empty());
}

TEST_F(operator_fixture, FieldIsSentOnceOnlyOnTheTickAfterLeaving)
{
    fake.edit_text[ID_EDIT_SPEED_N] = "1200";
    // Without a loss of focus the tick ignores the field, even though its text is valid.
    run_poll_tick(line);
    EXPECT_TRUE(fake.writes.empty());
    // A second loss of focus before the tick does not count twice.
    on_operator_command(line, ID_EDIT_SPEED_N, NOTIFY_KILLFOCUS);
    on_operator_command(line, ID_EDIT_SPEED_N, NOTIFY_KILLFOCUS);
    run_poll_tick(line);
    // The second tick sends nothing, because the first one cleared the pending flag.
    run_poll_tick(line);
    EXPECT_EQ(fake.writes, std::vector<std::string>{"*ntrl1200"});
}

TEST_F(operator_fixture, FlagIsClearedEvenWhenNothingIsSent)
{
    fake.edit_text[ID_EDIT_SPEED_NC] = "50";
    on_operator_command(line, ID_EDIT_SPEED_NC, NOTIFY_KILLFOCUS);
    // The tick clears the flag even after refusing "50", so the valid text set afterwards is not
    // sent by the next tick.
    run_poll_tick(line);
    EXPECT_EQ(line.ncon_pending, 0);
    fake.edit_text[ID_EDIT_SPEED_NC] = "1500";
    run_poll_tick(line);
    EXPECT_TRUE(fake.writes.empty());
}

TEST_F(operator_fixture, OtherEditNotificationsAreHandledButSendNothing)
{
    for (int id : {ID_EDIT_SPEED_NC, ID_EDIT_SPEED_N, ID_EDIT_SPEED_P}) {
        fake.edit_text[id] = "1500";
        // Codes other than NOTIFY_KILLFOCUS on a speed field are claimed with 1 but mark nothing
        // pending, so the following tick records no event at all.
        for (int code : {0, 0x100, 0x201, 0x300, 0x400, 0x2000000})
            EXPECT_EQ(on_operator_command(line, id, code), 1) << id << " " << code;
    }
    run_poll_tick(line);
    EXPECT_TRUE(fake.events.empty());
}

TEST_F(operator_fixture, FieldLeftForRadioClickSendsRadioFirst)
{
    fake.edit_text[ID_EDIT_SPEED_NC] = "1500";
    on_operator_command(line, ID_EDIT_SPEED_NC, NOTIFY_KILLFOCUS);
    // The radio click writes at once, while the field left just before waits for the tick, so the
    // radio's command reaches the wire first.
    on_operator_command(line, ID_RADIO_CW, 0);
    EXPECT_EQ(fake.writes, std::vector<std::string>{"*fdir0001"});
    run_poll_tick(line);
    EXPECT_EQ(fake.writes, (std::vector<std::string>{"*fdir0001", "*ncon1500"}));
}

// "Send to motor" clamps the field itself; the tick after it checks the
// field again because leaving it set the flag.
TEST_F(operator_fixture, FieldLeftForSendIsSentByBatchAndAgainByTick)
{
    fake.edit_text[ID_EDIT_SPEED_NC] = "3500";
    fake.edit_text[ID_EDIT_SPEED_P] = "0400";
    on_operator_command(line, ID_EDIT_SPEED_NC, NOTIFY_KILLFOCUS);
    on_operator_command(line, ID_EDIT_SPEED_P, NOTIFY_KILLFOCUS);
    on_operator_command(line, ID_BUTTON_SEND, 0);
    // "0400" is clamped, the field is set to "401" and sent, then sent again from that new text,
    // which gives two "*phse0401".
    EXPECT_EQ(fake.writes, (std::vector<std::string>{"*stop", "*ncon3000", "*phse0401", "*phse0401"}));
    EXPECT_EQ(fake.edit_text[ID_EDIT_SPEED_NC], "3000");
    EXPECT_EQ(fake.edit_text[ID_EDIT_SPEED_P], "401");
    // Clearing the records leaves the pending flags set by leaving the fields, so this tick sends
    // both channels once more from their clamped texts.
    fake.clear_records();
    run_poll_tick(line);
    EXPECT_EQ(fake.writes, (std::vector<std::string>{"*ncon3000", "*phse0401"}));
}

TEST_F(operator_fixture, FieldLeftForReadIsSentBeforeReadBackBegins)
{
    enter_state(line, ST_SYNC);
    fake.edit_text[ID_EDIT_SPEED_N] = "1500";
    on_operator_command(line, ID_EDIT_SPEED_N, NOTIFY_KILLFOCUS);
    on_operator_command(line, ID_BUTTON_READ, 0);
    fake.deliver("ok\n");
    run_poll_tick(line);
    const std::vector<std::string> events = without_purges(fake.events);
    ASSERT_GE(events.size(), 4u);
    // The pending field goes out on the tick after "Read motor", before the read-back empties the
    // field and the tick ends by asking "*dir?".
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 4),
              (std::vector<std::string>{"write *stop", "sleep 500", "write *ntrl1500", "settext 502 "}));
    EXPECT_EQ(events.back(), "write *dir?");
    EXPECT_EQ(fake.edit_text[ID_EDIT_SPEED_N], "");
    EXPECT_EQ(line.comm_state, ST_WAIT_DIR);
}

struct radio_command {
    const char *choice;
    int id;
    const char *command;
};

void PrintTo(const radio_command &radio, std::ostream *os)
{
    *os << radio.choice << " sends " << radio.command;
}

// "timed_n_rvmd0078": the choice and what it sends, as a test name may hold them.
std::string radio_command_name(const ::testing::TestParamInfo<radio_command> &row)
{
    // Adding 1 to command skips its leading '*'; for example, "timed-n" with "*rvmd0078" becomes
    // "timed_n_rvmd0078".
    std::string name = std::string(row.param.choice) + "_" + (row.param.command + 1);
    for (char &c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

class RadioClick : public ::testing::TestWithParam<radio_command> {};

TEST_P(RadioClick, SendsAtOnceEvenWhenAlreadyChecked)
{
    fake_platform &fake = install_fake_platform();
    torva_line &line = fake.line;
    enter_state(line, ST_WAIT_SPB);
    fake.radio_check[GetParam().id] = 1;
    EXPECT_EQ(on_operator_command(line, GetParam().id, 0), 1);
    // The radio is already checked, yet the click and the later loss of focus each write its
    // command, and the line stays in the read-back state it was in.
    EXPECT_EQ(on_operator_command(line, GetParam().id, NOTIFY_KILLFOCUS), 1);
    const std::string command = GetParam().command;
    EXPECT_EQ(without_purges(fake.events), (std::vector<std::string>{"write " + command, "write " + command}));
    EXPECT_EQ(line.comm_state, ST_WAIT_SPB);
}

INSTANTIATE_TEST_SUITE_P(Radios, RadioClick,
                         ::testing::Values(radio_command{"cw", ID_RADIO_CW, "*fdir0001"},
                                           radio_command{"ccw", ID_RADIO_CCW, "*fdir0000"},
                                           radio_command{"disabled", ID_RADIO_NOREV, "*rvmd0000"},
                                           radio_command{"timed-n", ID_RADIO_TIMED_N, "*rvmd0078"},
                                           radio_command{"cont-n", ID_RADIO_CONT_N, "*rvmd0093"},
                                           radio_command{"timed-nc", ID_RADIO_TIMED_NC, "*rvmd0108"}),
                         radio_command_name);

TEST_F(operator_fixture, IdsWithoutActionAreLeftToTheWindow)
{
    enter_state(line, ST_WAIT_INFO);
    fake.edit_text[ID_EDIT_SPEED_NC] = "1500";
    // These ids, including 0, -1 and 0xffff, are not claimed: the call returns 0 so the window
    // handles them, and nothing is written, changed or marked pending.
    for (int id : {505, 508, 512, 500, 501, 518, 104, 105, 0, -1, 0xffff}) {
        for (int code : {0, static_cast<int>(NOTIFY_KILLFOCUS)})
            EXPECT_EQ(on_operator_command(line, id, code), 0) << id << " " << code;
    }
    EXPECT_TRUE(fake.events.empty());
    EXPECT_EQ(line.comm_state, ST_WAIT_INFO);
    EXPECT_EQ(line.ncon_pending + line.ntrl_pending + line.phse_pending, 0);
}

class RtsCommands : public ::testing::TestWithParam<int> {};

TEST_P(RtsCommands, OnRaisesAndStopsOffLowersOnly)
{
    fake_platform &fake = install_fake_platform();
    torva_line &line = fake.line;
    enter_state(line, GetParam());
    // RTS off only lowers the line and keeps the state; RTS on raises it and enters ST_STOP, from
    // which the next tick writes "*stop" and reaches ST_SYNCED.
    EXPECT_EQ(on_operator_command(line, CMD_RTS_OFF, 0), 1);
    EXPECT_EQ(line.comm_state, GetParam());
    EXPECT_EQ(on_operator_command(line, CMD_RTS_ON, 0), 1);
    EXPECT_EQ(line.comm_state, ST_STOP);
    EXPECT_EQ(fake.events, (std::vector<std::string>{"rts 0", "rts 1"}));
    run_poll_tick(line);
    EXPECT_EQ(fake.writes, std::vector<std::string>{"*stop"});
    EXPECT_EQ(line.comm_state, ST_SYNCED);
}

INSTANTIATE_TEST_SUITE_P(FromStates, RtsCommands,
                         ::testing::Values(0, ST_WAKE, ST_SYNC, ST_SYNCED, ST_READ_START, ST_WAIT_DIR, ST_WAIT_SPP,
                                           116));

TEST_F(operator_fixture, SendToMotorPacesEveryCommandInItsOrder)
{
    enter_state(line, ST_WAIT_RMD);
    fake.edit_text[ID_EDIT_SPEED_NC] = "1500";
    fake.edit_text[ID_EDIT_SPEED_N] = "500";
    fake.edit_text[ID_EDIT_SPEED_P] = "2500";
    // With every radio checked, the expected writes show the fixed order: direction CCW then CW,
    // then reversal timed-NC, cont-N, disabled, timed-N, each followed by a 500 ms pause.
    for (int id : {ID_RADIO_CW, ID_RADIO_CCW, ID_RADIO_NOREV, ID_RADIO_TIMED_N, ID_RADIO_CONT_N, ID_RADIO_TIMED_NC})
        fake.radio_check[id] = 1;
    EXPECT_EQ(on_operator_command(line, ID_BUTTON_SEND, 0), 1);
    const std::vector<std::string> expected = {
        "sleep 250",       "write *stop",     "sleep 350",       "write *ncon1500", "sleep 500",
        "write *ntrl0500", "sleep 500",       "write *phse2500", "sleep 500",       "write *fdir0000",
        "sleep 500",       "write *fdir0001", "sleep 500",       "write *rvmd0108", "sleep 500",
        "write *rvmd0093", "sleep 500",       "write *rvmd0000", "sleep 500",       "write *rvmd0078",
        "sleep 500",       "paint",
    };
    EXPECT_EQ(without_purges(fake.events), expected);
    // "Send to motor" ends with a repaint and leaves the line's state as it found it.
    EXPECT_EQ(line.comm_state, ST_WAIT_RMD);
}

TEST_F(operator_fixture, SendToMotorPausesForEveryChannelAndOnlyCheckedRadios)
{
    // "50" is refused and field N has no text, yet each channel still takes its 500 ms pause;
    // unchecked radios take none.
    fake.edit_text[ID_EDIT_SPEED_NC] = "50";
    fake.edit_text[ID_EDIT_SPEED_P] = "1000";
    fake.radio_check[ID_RADIO_CW] = 1;
    fake.radio_check[ID_RADIO_TIMED_N] = 1;
    on_operator_command(line, ID_BUTTON_SEND, 0);
    const std::vector<std::string> expected = {
        "sleep 250", "write *stop",     "sleep 350",       "sleep 500", "sleep 500", "write *phse1000",
        "sleep 500", "write *fdir0001", "sleep 500",       "write *rvmd0078", "sleep 500", "paint",
    };
    EXPECT_EQ(without_purges(fake.events), expected);
}

TEST_F(operator_fixture, SendToMotorWithNoRadioCheckedTakesNoRadioPause)
{
    // With every field empty and no radio checked only "*stop" goes out, but the five fixed pauses
    // remain.
    on_operator_command(line, ID_BUTTON_SEND, 0);
    EXPECT_EQ(fake.writes, std::vector<std::string>{"*stop"});
    EXPECT_EQ(fake.sleeps, (std::vector<unsigned>{250, 350, 500, 500, 500}));
    EXPECT_EQ(fake.events.back(), "paint");
}

class ReadMotor : public ::testing::TestWithParam<int> {};

TEST_P(ReadMotor, StopsPausesAndStartsReadBack)
{
    fake_platform &fake = install_fake_platform();
    torva_line &line = fake.line;
    enter_state(line, GetParam());
    // From any starting state "Read motor" writes "*stop", pauses 500 ms and enters ST_READ_START;
    // the read-back itself runs on later ticks.
    EXPECT_EQ(on_operator_command(line, ID_BUTTON_READ, 0), 1);
    EXPECT_EQ(without_purges(fake.events), (std::vector<std::string>{"write *stop", "sleep 500"}));
    EXPECT_EQ(line.comm_state, ST_READ_START);
}

INSTANTIATE_TEST_SUITE_P(FromStates, ReadMotor,
                         ::testing::Values(0, ST_WAKE, ST_SYNC, ST_SYNCED, ST_STOP, ST_READ_START, ST_WAIT_VERS, 111));

} // namespace
