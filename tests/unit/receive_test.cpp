// Line receive and command transmit: what a tick's bytes leave in the reply
// line and its counters, and what goes out on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/poll_tick.h"
#include "core/commands.h"
#include "core/state_machine.h"
#include "core/link.h"
#include "tests/unit/fake_platform.h"
#include "core/control_ids.h"
#include "core/operator_actions.h"

namespace {

struct receive_case {
    const char *name;
    // Bytes arriving before each tick, one entry per tick.
    std::vector<std::string> ticks;
    std::string rx_line;
    int rx_len;
    int line_ready;
    int idle_ticks;
    std::vector<std::string> writes;
    // Bytes still waiting at the port after the last tick.
    std::size_t input_left;
};

void PrintTo(const receive_case &c, std::ostream *os)
{
    *os << c.name;
}

std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

class ReceiveRules : public ::testing::TestWithParam<receive_case> {};

TEST_P(ReceiveRules, LeavesLineCountersAndWire)
{
    const receive_case &c = GetParam();
    fake_platform &port = install_fake_platform();
    torva_line &line = port.line;
    for (const std::string &tick_bytes : c.ticks) {
        port.deliver(tick_bytes);
        poll_receive(line);
    }
    EXPECT_EQ(std::string(line.rx_line), c.rx_line);
    EXPECT_EQ(line.rx_len, c.rx_len);
    EXPECT_EQ(line.line_ready, c.line_ready);
    EXPECT_EQ(line.idle_ticks, c.idle_ticks);
    EXPECT_EQ(port.writes, c.writes);
    EXPECT_EQ(port.input.size(), c.input_left);
}

const std::vector<std::string> none;
const std::vector<std::string> one_stop = {"*stop"};

INSTANTIATE_TEST_SUITE_P(
    Table, ReceiveRules,
    ::testing::Values(
        receive_case{"ok_crlf", {"ok\r\n"}, "ok", 0, 1, 0, none, 0},
        receive_case{"ok_lf", {"ok\n"}, "ok", 0, 1, 0, none, 0},
        // The carriage return after the line feed cancels the line.
        receive_case{"ok_lfcr", {"ok\n\r"}, "ok", 0, 0, 0, none, 0},
        receive_case{"nul_after_lf_cancels", {bytes({'o', 'k', 10, 0})}, "ok", 0, 0, 0, none, 0},
        receive_case{"partial_line", {"12"}, "12", 2, 0, 0, none, 0},
        receive_case{"line_over_two_ticks", {"12", "34\n"}, "1234", 0, 1, 0, none, 0},
        receive_case{"two_lines_one_tick", {"first\nok\n"}, "ok", 0, 1, 0, none, 0},
        receive_case{"second_line_longer", {"ab\n1500\n"}, "1500", 0, 1, 0, none, 0},
        receive_case{"empty_line_keeps_text", {"ok\n", "\n"}, "ok", 0, 1, 0, none, 0},
        receive_case{"dropped_bytes_line_keeps_text", {"93\n", bytes({1, 13, 20, 10})}, "93", 0, 1, 0, none, 0},
        receive_case{"low_bytes_not_stored", {bytes({0, 'o', 9, 'k', 20, 13, 10})}, "ok", 0, 1, 0, none, 0},
        receive_case{"ten_chars_complete", {"0123456789\n"}, "0123456789", 0, 1, 0, none, 0},
        // The 11th stored character sends "*stop" and throws away the rest.
        receive_case{"eleven_chars_cut", {"0123456789Xtail\n"}, "0123456789X", 0, 0, 0, one_stop, 0},
        receive_case{"eleven_chars_over_two_ticks", {"01234", "56789X"}, "0123456789X", 0, 0, 0, one_stop, 0},
        // After the cut, a lone line feed completes the cut line.
        receive_case{"line_feed_after_cut", {"0123456789X", "\n"}, "0123456789X", 0, 1, 0, one_stop, 0},
        receive_case{"next_char_after_cut_overwrites", {"0123456789X", "ok"}, "ok", 2, 0, 0, one_stop, 0},
        receive_case{"bytes_21_to_30_stored",
                     {bytes({21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 10})},
                     bytes({21, 22, 23, 24, 25, 26, 27, 28, 29, 30}), 0, 1, 0, none, 0},
        receive_case{"bytes_31_127_high_stored",
                     {bytes({31, 127, 128, 160, 200, 254, 255, 10})},
                     bytes({31, 127, 128, 160, 200, 254, 255}), 0, 1, 0, none, 0},
        receive_case{"cr_alone_resets_idle", {"", "", "\r"}, "", 0, 0, 0, none, 0},
        receive_case{"silent_ticks_count", {"ok\n", "", "", ""}, "ok", 0, 1, 3, none, 0}),
    [](const ::testing::TestParamInfo<receive_case> &row) { return std::string(row.param.name); });

TEST(ReceiveCut, StopGoesOutRightAfterEleventhCharacter)
{
    fake_platform &port = install_fake_platform();
    torva_line &line = port.line;
    port.deliver("0123456789XYZ");
    poll_receive(line);
    // Nothing after the 11th character was read: the purge emptied the input.
    EXPECT_EQ(std::string(line.rx_line), "0123456789X");
    const std::vector<std::string> expected = {"write *stop", "purge"};
    EXPECT_EQ(port.events, expected);
}

TEST(ReceiveCut, CarriageReturnAloneKeepsPartialLine)
{
    fake_platform &port = install_fake_platform();
    torva_line &line = port.line;
    port.deliver("12\r");
    line.idle_ticks = 7;
    poll_receive(line);
    EXPECT_EQ(line.rx_len, 2);
    EXPECT_EQ(line.idle_ticks, 0);
    EXPECT_EQ(line.line_ready, 0);
}

TEST(SendCommand, WritesBytesRestartsLineAndKeepsReadyLine)
{
    fake_platform &port = install_fake_platform();
    torva_line &line = port.line;
    port.deliver("ok\n12");
    poll_receive(line);
    port.deliver("late");
    enter_state(line, ST_WAIT_RMD);
    send_command(line, "*stop");
    EXPECT_EQ(port.writes, one_stop);
    EXPECT_EQ(line.rx_len, 0);
    EXPECT_TRUE(port.input.empty());
    EXPECT_EQ(std::string(line.rx_line), "12");
    EXPECT_EQ(line.comm_state, ST_WAIT_RMD);
    port.deliver("ok\n");
    poll_receive(line);
    send_command(line, "*stop");
    EXPECT_EQ(line.line_ready, 1);
    EXPECT_EQ(std::string(line.rx_line), "ok");
}

TEST(SendCommand, SendAndExpectSetsStateAndClearsReadyLine)
{
    fake_platform &port = install_fake_platform();
    torva_line &line = port.line;
    port.deliver("ok\n");
    poll_receive(line);
    port.deliver("xx");
    send_and_expect(line, "*dir?", ST_WAIT_DIR);
    EXPECT_EQ(port.wire(), "*dir?");
    EXPECT_EQ(line.comm_state, ST_WAIT_DIR);
    EXPECT_EQ(line.line_ready, 0);
    EXPECT_EQ(line.rx_len, 0);
    EXPECT_TRUE(port.input.empty());
}

// Each command leaves as exactly its own bytes: no line end, no NUL.
TEST(SendCommand, EveryCommandIsExactlyItsBytes)
{
    struct command_bytes {
        const char *command;
        const char *bytes;
        std::size_t length;
    };
    static const command_bytes table[] = {
        {CMD_WAKE, "*3WIR", 5},           {CMD_STOP, "*stop", 5},
        {CMD_QUERY_DIR, "*dir?", 5},      {CMD_QUERY_RMD, "*rmd?", 5},
        {CMD_QUERY_INFO, "*info", 5},     {CMD_QUERY_VERS, "*vers", 5},
        {CMD_QUERY_SPB, "*spb?", 5},      {CMD_QUERY_SPN, "*spn?", 5},
        {CMD_QUERY_SPP, "*spp?", 5},      {CMD_DIR_CCW, "*fdir0000", 9},
        {CMD_DIR_CW, "*fdir0001", 9},     {CMD_RVMD_DISABLED, "*rvmd0000", 9},
        {CMD_RVMD_TIMED_N, "*rvmd0078", 9}, {CMD_RVMD_CONT_N, "*rvmd0093", 9},
        {CMD_RVMD_TIMED_NC, "*rvmd0108", 9},
    };
    for (const command_bytes &c : table) {
        fake_platform &port = install_fake_platform();
        torva_line &line = port.line;
        send_command(line, c.command);
        ASSERT_EQ(port.writes.size(), 1u) << c.bytes;
        EXPECT_EQ(port.writes[0], std::string(c.bytes, c.length));
    }
}

// The silence rule runs at the end of the receive step, whatever the state.
class SilenceRule : public ::testing::TestWithParam<int> {};

TEST_P(SilenceRule, EleventhSilentTickSetsSync)
{
    torva_line &line = install_fake_platform().line;
    enter_state(line, GetParam());
    for (int tick = 1; tick <= 10; ++tick)
        poll_receive(line);
    EXPECT_EQ(line.comm_state, GetParam());
    EXPECT_EQ(line.idle_ticks, 10);
    poll_receive(line);
    EXPECT_EQ(line.comm_state, ST_SYNC);
    EXPECT_EQ(line.idle_ticks, 0);
}

TEST_P(SilenceRule, AnyByteRestartsTheCount)
{
    fake_platform &port = install_fake_platform();
    torva_line &line = port.line;
    enter_state(line, GetParam());
    for (int tick = 1; tick <= 10; ++tick)
        poll_receive(line);
    port.deliver(bytes({0}));
    poll_receive(line);
    for (int tick = 1; tick <= 10; ++tick)
        poll_receive(line);
    EXPECT_EQ(line.comm_state, GetParam());
}

INSTANTIATE_TEST_SUITE_P(States, SilenceRule,
                         ::testing::Values(0, ST_WAKE, ST_SYNCED, ST_STOP, ST_READ_START, ST_WAIT_DIR,
                                           ST_WAIT_RMD, ST_WAIT_INFO, ST_WAIT_VERS, ST_WAIT_SPB,
                                           ST_WAIT_SPN, ST_WAIT_SPP, 105));

TEST(SilenceRuleInTick, SameTickStepRunsInSync)
{
    fake_platform &port = install_fake_platform();
    torva_line &line = port.line;
    enter_state(line, ST_WAIT_SPB);
    line.idle_ticks = RX_SILENT_TICKS;
    run_poll_tick(line);
    // The sync step of this very tick sends the "*stop" that stop_retry 0 asks for.
    EXPECT_EQ(port.wire(), "*stop");
    EXPECT_EQ(line.comm_state, ST_SYNC);
    EXPECT_EQ(line.stop_retry, 1);
}

// A speed sent by the tick's speed check after a line completed does not
// hide that line from the same tick's protocol step.
TEST(ReceiveThenSpeedCheck, SpeedCommandKeepsCompletedLine)
{
    fake_platform &port = install_fake_platform();
    torva_line &line = port.line;
    enter_state(line, ST_WAIT_DIR);
    port.edit_text[ID_EDIT_SPEED_NC] = "1500";
    on_operator_command(line, ID_EDIT_SPEED_NC, NOTIFY_KILLFOCUS);
    port.deliver("1\n");
    run_poll_tick(line);
    const std::vector<std::string> expected = {"*ncon1500", "*rmd?"};
    EXPECT_EQ(port.writes, expected);
    EXPECT_EQ(port.radio_check[ID_RADIO_CW], 1);
    EXPECT_EQ(line.comm_state, ST_WAIT_RMD);
}

} // namespace

// A device that never stops sending (a babbling box, a wrong baud rate) must
// not keep one tick, and so the whole window, busy for good.
namespace {
int endless_reads;
int endless_read(void *, unsigned char *byte)
{
    ++endless_reads;
    *byte = '\r';
    return 1;
}
} // namespace

TEST(ReceiveBound, EndlessInputEndsTheTickAndTheRestWaits)
{
    fake_platform &fake = install_fake_platform();
    platform_ops endless = *fake.line.platform.ops;
    endless.read_byte = endless_read;
    // The table lives on this stack frame, and so does the line that uses it.
    torva_line line;
    line.platform = platform_seam{&endless, &fake};
    endless_reads = 0;

    poll_receive(line);
    EXPECT_EQ(endless_reads, RX_MAX_BYTES_PER_TICK);
    EXPECT_EQ(line.idle_ticks, 0);
    poll_receive(line);
    EXPECT_EQ(endless_reads, 2 * RX_MAX_BYTES_PER_TICK);
}

TEST(ReceiveBound, ALineCutByTheBoundCompletesNextTick)
{
    fake_platform &port = install_fake_platform();
    torva_line &line = port.line;
    port.deliver(std::string(RX_MAX_BYTES_PER_TICK - 2, '\r') + "ok\n");
    poll_receive(line);
    EXPECT_EQ(line.line_ready, 0);
    poll_receive(line);
    EXPECT_EQ(line.line_ready, 1);
    EXPECT_STREQ(line.rx_line, "ok");
}
