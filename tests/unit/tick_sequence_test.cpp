// Whole poll ticks against a scripted controller: wake-up, the "*stop"
// cadence, and the read-back chain from "Read motor" to the filled window.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/poll_tick.h"
#include "core/state_machine.h"
#include "core/link.h"
#include "tests/unit/fake_platform.h"
#include "core/control_ids.h"
#include "core/operator_actions.h"
#include "core/startup.h"

namespace {

// Runs ticks and notes at which tick each command went out.
struct tick_log {
    // The platform whose writes are logged; it must outlive the log.
    fake_platform &fake;
    int tick = 0;
    std::vector<std::pair<int, std::string>> sent;

    explicit tick_log(fake_platform &f) : fake(f) {}

    // Bytes are delivered before the tick so that the tick can read them. Only writes made during
    // this tick are logged with its number, and then the counter advances.
    void run(const std::string &arriving = "")
    {
        fake.deliver(arriving);
        const std::size_t before = fake.writes.size();
        run_poll_tick(fake.line);
        for (std::size_t i = before; i < fake.writes.size(); ++i)
            sent.emplace_back(tick, fake.writes[i]);
        ++tick;
    }

    std::vector<int> ticks_of(const std::string &command) const
    {
        std::vector<int> at;
        for (const auto &s : sent) {
            if (s.second == command)
                at.push_back(s.first);
        }
        return at;
    }

    bool last_tick_sent(const std::string &command) const
    {
        // True only when the latest logged write came on the tick just run and matches the
        // command; false before any write.
        return !sent.empty() && sent.back().first == tick - 1 && sent.back().second == command;
    }
};

// The six radios that checked_radios scans, in this order.
const int all_radios[] = {ID_RADIO_CCW,    ID_RADIO_CW,    ID_RADIO_TIMED_NC,
                          ID_RADIO_TIMED_N, ID_RADIO_CONT_N, ID_RADIO_NOREV};

TEST(WakeUp, StartUpHoldsRtsLowThenRaisesItAndWakesTheController)
{
    fake_platform &fake = install_fake_platform();
    torva_line &line = fake.line;
    start_line(line);
    // Start-up sleeps 500, raises RTS, sends the wake command and purges input, in that order.
    EXPECT_EQ(fake.events, (std::vector<std::string>{"sleep 500", "rts 1", "write *3WIR", "purge"}));
    EXPECT_EQ(line.comm_state, ST_WAKE);

    // The first tick wakes it once more, the second begins the "*stop" cadence.
    fake.clear_records();
    run_poll_tick(line);
    run_poll_tick(line);
    EXPECT_EQ(fake.wire(), "*3WIR*stop");
    EXPECT_TRUE(fake.sleeps.empty());
}

TEST(WakeUp, WakeOnFirstTickFirstStopOnSecond)
{
    fake_platform &fake = install_fake_platform();
    torva_line &line = fake.line;
    enter_state(line, ST_WAKE);
    tick_log log(fake);
    for (int i = 0; i < 8; ++i)
        log.run();
    // Tick 0 wakes and moves to SYNC. Tick 1 is a sync step with the count at 0, so it stops. The
    // count then runs 1 to 4 and wraps, putting the next stop five ticks later, at 6.
    const std::vector<std::pair<int, std::string>> expected = {{0, "*3WIR"}, {1, "*stop"}, {6, "*stop"}};
    EXPECT_EQ(log.sent, expected);
}

TEST(StopCadence, EveryFifthTickWithoutAnswer)
{
    fake_platform &fake = install_fake_platform();
    torva_line &line = fake.line;
    enter_state(line, ST_SYNC);
    tick_log log(fake);
    for (int i = 0; i < 40; ++i)
        log.run();
    // The silence rule fires on ticks 10, 21 and 32 and changes nothing.
    EXPECT_EQ(log.ticks_of("*stop"), (std::vector<int>{0, 5, 10, 15, 20, 25, 30, 35}));
    // Every write in the fake came from a logged tick.
    EXPECT_EQ(fake.writes.size(), log.sent.size());
    EXPECT_EQ(line.comm_state, ST_SYNC);
}

// The controller answers each "*stop" on the following tick.
struct answer_case {
    const char *reply;
    bool syncs;
};

class StopAnswered : public ::testing::TestWithParam<answer_case> {};

TEST_P(StopAnswered, CadenceFollowsWhetherOkCounts)
{
    fake_platform &fake = install_fake_platform();
    torva_line &line = fake.line;
    enter_state(line, ST_SYNC);
    tick_log log(fake);
    bool reached_synced = false;
    for (int i = 0; i < 50; ++i) {
        // The reply goes in only on the tick after a "*stop", so each stop is answered exactly
        // once.
        log.run(log.last_tick_sent("*stop") ? GetParam().reply : "");
        reached_synced = reached_synced || line.comm_state == ST_SYNCED;
    }
    EXPECT_EQ(reached_synced, GetParam().syncs);
    // Once "ok" counts, sync and synced alternate and only every other tick
    // is a sync step: the first "*stop" is followed by one every tenth tick.
    const std::vector<int> every_tenth = {0, 9, 19, 29, 39, 49};
    // With the stop at tick 0 and "ok" read on tick 1, sync steps fall on odd ticks 1, 3, 5, 7 and
    // 9. The count wraps on tick 7, so the next stop is on tick 9.
    const std::vector<int> every_fifth = {0, 5, 10, 15, 20, 25, 30, 35, 40, 45};
    EXPECT_EQ(log.ticks_of("*stop"), GetParam().syncs ? every_tenth : every_fifth);
}

// "\r\n" and a leading \x01 still count as "ok". Other case, a space, a trailing "\r" after the
// line feed, or bytes after it do not.
INSTANTIATE_TEST_SUITE_P(Replies, StopAnswered,
                         ::testing::Values(answer_case{"ok\n", true}, answer_case{"ok\r\n", true},
                                           answer_case{"\x01ok\n", true}, answer_case{"OK\n", false},
                                           answer_case{"ok \n", false}, answer_case{" ok\n", false},
                                           answer_case{"Ok\n", false}, answer_case{"ok\n\r", false},
                                           answer_case{"ok\nx", false}));

TEST(StopCadence, OkSeenOnceThenSilenceKeepsTenthTick)
{
    fake_platform &fake = install_fake_platform();
    torva_line &line = fake.line;
    enter_state(line, ST_SYNC);
    tick_log log(fake);
    log.run();
    log.run("ok\n");
    for (int i = 0; i < 40; ++i)
        log.run();
    // The last complete line stays "ok"; silence only adds a sync step now and then.
    const std::vector<int> stops = log.ticks_of("*stop");
    // At least four stops are needed so that several gaps are measured.
    ASSERT_GE(stops.size(), 4u);
    for (std::size_t i = 1; i < stops.size(); ++i) {
        EXPECT_GE(stops[i] - stops[i - 1], 9) << "at " << stops[i];
        EXPECT_LE(stops[i] - stops[i - 1], 10) << "at " << stops[i];
    }
}

// Speeds, two radios and old id and code texts are preset, so both clearing and filling can be
// seen.
struct read_back_fixture : ::testing::Test {
    fake_platform &fake = install_fake_platform();
    torva_line &line = fake.line;
    tick_log log{fake};

    void SetUp() override
    {
        enter_state(line, ST_SYNC);
        fake.edit_text[ID_EDIT_SPEED_NC] = "1111";
        fake.edit_text[ID_EDIT_SPEED_N] = "2222";
        fake.edit_text[ID_EDIT_SPEED_P] = "2999";
        fake.radio_check[ID_RADIO_CCW] = 1;
        fake.radio_check[ID_RADIO_TIMED_NC] = 1;
        std::snprintf(line.idnum_text, sizeof line.idnum_text, "%s", "OLD-ID");
        std::snprintf(line.code_text, sizeof line.code_text, "%s", "OLD-CODE");
    }

    void press_read()
    {
        const std::size_t before = fake.writes.size();
        // Pressing Read must be handled, must write exactly one "*stop" and must enter READ_START.
        EXPECT_EQ(on_operator_command(line, ID_BUTTON_READ, 0), 1);
        EXPECT_EQ(std::vector<std::string>(fake.writes.begin() + static_cast<long>(before), fake.writes.end()),
                  std::vector<std::string>{"*stop"});
        EXPECT_EQ(line.comm_state, ST_READ_START);
    }

    // Only writes made during logged ticks count, so the "*stop" from press_read is not included.
    std::vector<std::string> queries() const
    {
        std::vector<std::string> q;
        for (const auto &s : log.sent)
            q.push_back(s.second);
        return q;
    }

    std::vector<int> checked_radios()
    {
        std::vector<int> checked;
        for (int id : all_radios) {
            if (fake.radio_check[id])
                checked.push_back(id);
        }
        return checked;
    }
};

TEST_F(read_back_fixture, CompleteReadBackFillsEverything)
{
    press_read();
    log.run("ok\n"); // the answer to "*stop", ignored by the start of the chain
    EXPECT_EQ(line.comm_state, ST_WAIT_DIR);
    // The read start cleared the speed fields and every radio before any reply came.
    EXPECT_EQ(fake.edit_text[ID_EDIT_SPEED_NC], "");
    EXPECT_TRUE(checked_radios().empty());
    // Direction reply "1" and mode reply "93" are expected to check CW and CONT_N.
    const char *const replies[] = {"1\r\n", "93\r\n", "T5-0042\r\n", "V1.07\r\n", "1500\r\n", "0900\r\n", "2500\r\n"};
    for (const char *reply : replies)
        log.run(reply);

    const std::vector<std::string> expected = {"*dir?", "*rmd?", "*info", "*vers", "*spb?", "*spn?", "*spp?"};
    EXPECT_EQ(queries(), expected);
    EXPECT_EQ(fake.edit_text[ID_EDIT_SPEED_NC], "1500");
    EXPECT_EQ(fake.edit_text[ID_EDIT_SPEED_N], "0900");
    EXPECT_EQ(fake.edit_text[ID_EDIT_SPEED_P], "2500");
    EXPECT_EQ(std::string(line.idnum_text), "T5-0042");
    EXPECT_EQ(std::string(line.code_text), "V1.07");
    EXPECT_EQ(checked_radios(), (std::vector<int>{ID_RADIO_CW, ID_RADIO_CONT_N}));
    EXPECT_EQ(line.comm_state, ST_SYNCED);
    // The final reply is consumed, so the line is no longer ready.
    EXPECT_EQ(line.line_ready, 0);

    // Back in sync only after a fresh "ok": the old line no longer counts.
    log.run();
    EXPECT_EQ(line.comm_state, ST_SYNC);
    for (int i = 0; i < 4 && !log.last_tick_sent("*stop"); ++i)
        log.run();
    ASSERT_TRUE(log.last_tick_sent("*stop"));
    EXPECT_EQ(line.comm_state, ST_SYNC);
    log.run("ok\n");
    EXPECT_EQ(line.comm_state, ST_SYNCED);
    // No setting went back to the controller.
    for (const std::string &w : fake.writes)
        EXPECT_EQ(w.size(), 5u) << w;
}

TEST_F(read_back_fixture, SilenceCutsReadBackAfterInfo)
{
    press_read();
    log.run("ok\n");
    log.run("1\n");
    log.run("78\n");
    log.run("NEW-ID\n");
    EXPECT_EQ(line.comm_state, ST_WAIT_VERS);
    // Ten silent ticks in a wait state change nothing.
    for (int silent = 1; silent <= 10; ++silent)
        log.run();
    EXPECT_EQ(line.comm_state, ST_WAIT_VERS);
    // The eleventh silent tick gives up, returns to SYNC and stops.
    log.run();
    EXPECT_EQ(line.comm_state, ST_SYNC);
    EXPECT_TRUE(log.last_tick_sent("*stop"));

    EXPECT_EQ(std::string(line.idnum_text), "NEW-ID");
    // Replies that never came leave their fields as the read start left them: cleared, or
    // "OLD-CODE" for the code.
    EXPECT_EQ(std::string(line.code_text), "OLD-CODE");
    EXPECT_EQ(fake.edit_text[ID_EDIT_SPEED_NC], "");
    EXPECT_EQ(fake.edit_text[ID_EDIT_SPEED_N], "");
    EXPECT_EQ(fake.edit_text[ID_EDIT_SPEED_P], "");
    // Direction "1" checked CW and mode "78" checked TIMED_N before the chain stopped.
    EXPECT_EQ(checked_radios(), (std::vector<int>{ID_RADIO_CW, ID_RADIO_TIMED_N}));
    EXPECT_EQ(queries(), (std::vector<std::string>{"*dir?", "*rmd?", "*info", "*vers", "*stop"}));
}

TEST_F(read_back_fixture, ReadDuringReadBackStartsAgain)
{
    press_read();
    log.run("ok\n");
    log.run("1\n");
    log.run("78\n");
    EXPECT_EQ(line.comm_state, ST_WAIT_INFO);
    press_read();
    // The late reply to "*info" and the "ok" to the new "*stop" arrive together.
    log.run("ID\nok\n");
    // The new read start swallowed both lines, so the late "ID" was never taken as an info reply.
    EXPECT_EQ(line.comm_state, ST_WAIT_DIR);
    EXPECT_TRUE(checked_radios().empty());
    EXPECT_EQ(std::string(line.idnum_text), "OLD-ID");
    const char *const replies[] = {"0\n", "0\n", "ID2\n", "V2\n", "401\n", "402\n", "403\n"};
    for (const char *reply : replies)
        log.run(reply);
    EXPECT_EQ(queries(), (std::vector<std::string>{"*dir?", "*rmd?", "*info", "*dir?", "*rmd?", "*info",
                                                   "*vers", "*spb?", "*spn?", "*spp?"}));
    // Direction "0" and mode "0" are expected to check CCW and NOREV.
    EXPECT_EQ(checked_radios(), (std::vector<int>{ID_RADIO_CCW, ID_RADIO_NOREV}));
    EXPECT_EQ(std::string(line.idnum_text), "ID2");
    EXPECT_EQ(fake.edit_text[ID_EDIT_SPEED_P], "403");
}

TEST_F(read_back_fixture, ReplySplitOverTicksWaitsForLineFeed)
{
    press_read();
    log.run("ok\n");
    // The halves arrive on separate ticks, and nothing moves until the line feed completes "15".
    log.run("1");
    log.run("5");
    EXPECT_EQ(line.comm_state, ST_WAIT_DIR);
    log.run("\n");
    EXPECT_EQ(line.comm_state, ST_WAIT_RMD);
    // The assembled reply "15" checks no radio.
    EXPECT_EQ(checked_radios(), std::vector<int>{});
}

// Two lines in one process, ticked in turn: each talks only to its own port
// and controls, and what one receives never moves the other.
TEST(TwoLines, EachKeepsItsOwnStateAndReachesItsOwnPort)
{
    // Two separate platforms give each line its own port and controls.
    fake_platform reading;
    fake_platform syncing;
    start_line(reading.line);
    start_line(syncing.line);
    // One tick each performs the wake step, and then only the reading line presses Read.
    run_poll_tick(reading.line);
    run_poll_tick(syncing.line);
    on_operator_command(reading.line, ID_BUTTON_READ, 0);
    reading.clear_records();
    syncing.clear_records();

    reading.deliver("ok\n");
    syncing.deliver("ok\n");
    // Each reply is delivered after both lines have ticked, so it is read on the next round. The
    // final empty reply only adds a last tick pair.
    const char *const replies[] = {"1\n", "93\n", "T5-0042\n", "V1.07\n", "1500\n", "0900\n", "2500\n", ""};
    for (const char *reply : replies) {
        run_poll_tick(reading.line);
        run_poll_tick(syncing.line);
        reading.deliver(reply);
    }

    EXPECT_EQ(reading.wire(), "*dir?*rmd?*info*vers*spb?*spn?*spp?");
    EXPECT_EQ(std::string(reading.line.idnum_text), "T5-0042");
    EXPECT_EQ(reading.edit_text[ID_EDIT_SPEED_P], "2500");
    EXPECT_EQ(reading.line.comm_state, ST_SYNCED);

    // In eight ticks the syncing line sends one stop and sees only its own "ok", and no reply
    // meant for the other line fills its texts.
    EXPECT_EQ(syncing.wire(), "*stop");
    EXPECT_EQ(std::string(syncing.line.idnum_text), "");
    EXPECT_TRUE(syncing.edit_text.empty());
    EXPECT_EQ(syncing.line.comm_state, ST_SYNC);
}

} // namespace
