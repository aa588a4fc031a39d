// The simulator's dialogue, log and control channel, on a real pty.
#include <gtest/gtest.h>

#include "tools/tests/sim_harness.h"

namespace {

class SimEndToEnd : public testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(sim.start_serving()); }
    sim_process sim;
};

TEST_F(SimEndToEnd, AnswersCommandsAndLogsThem)
{
    port line(sim.link);
    ASSERT_TRUE(line.is_open());
    line.send("*stop");
    EXPECT_EQ(line.read_line(), "ok");
    // Junk first, and a setting split across two writes.
    line.send("\r\n*nc");
    line.send("on0401");
    EXPECT_EQ(line.read_line(), "ok");
    line.send("*spb?");
    EXPECT_EQ(line.read_line(), "401");
    line.send("*info");
    EXPECT_EQ(line.read_line(), "TV-4410");

    const std::vector<nlohmann::json> events = sim.log_events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0]["event"], "start");
    EXPECT_EQ(events[1]["event"], "open");
    EXPECT_EQ(bytes_of(events, "command"), (std::vector<std::string>{"*stop", "*ncon0401", "*spb?", "*info"}));
    EXPECT_EQ(bytes_of(events, "reply"), (std::vector<std::string>{"ok\n", "ok\n", "401\n", "TV-4410\n"}));
    EXPECT_EQ(bytes_of(events, "junk"), (std::vector<std::string>{"\r\n"}));
    double last_t = 0;
    for (const nlohmann::json &ev : events) {
        EXPECT_GE(ev["t"].get<double>(), last_t) << ev;
        last_t = ev["t"].get<double>();
        if (ev["event"] == "command" && ev["bytes"] == "*ncon0401") {
            EXPECT_EQ(ev["state"]["speed_nc"], 401);
        }
    }
}

TEST_F(SimEndToEnd, FaultsSetThroughTheControlSocket)
{
    port line(sim.link);
    EXPECT_EQ(sim.control_line("drop 1"), "ok");
    line.send("*dir?");
    line.send("*rmd?");
    // The direction reply was dropped, so the first line is the mode's.
    EXPECT_EQ(line.read_line(), "0");

    EXPECT_EQ(sim.control_line("upper-ok on"), "ok");
    line.send("*stop");
    EXPECT_EQ(line.read_line(), "OK");

    EXPECT_EQ(sim.control_line("stale 1500"), "ok");
    EXPECT_EQ(line.read_line(), "1500");

    EXPECT_EQ(sim.control_line("set mode 93"), "ok");
    line.send("*rmd?");
    EXPECT_EQ(line.read_line(), "93");
    const nlohmann::json state = nlohmann::json::parse(sim.control_line("state"));
    EXPECT_EQ(state["mode"], 93);
    EXPECT_EQ(state["port"], "open");
    EXPECT_EQ(sim.control_line("mode 93").rfind("error:", 0), 0u);

    EXPECT_TRUE(sim.wait_for_event([](const nlohmann::json &ev) {
        return ev.value("fault", "") == "drop" && ev.value("suppressed", "") == "1\n";
    }));
}

// How a test swaps units under a program that keeps the port open.
TEST_F(SimEndToEnd, SetActsWhileTheProgramHoldsThePort)
{
    port line(sim.link);
    line.send("*stop");
    ASSERT_EQ(line.read_line(), "ok");
    EXPECT_EQ(sim.control_line("set id TV-5002"), "ok");
    EXPECT_EQ(sim.control_line("set code R4.00"), "ok");
    EXPECT_EQ(sim.control_line("set speed-nc 2000"), "ok");
    line.send("*info*vers*spb?");
    EXPECT_EQ(line.read_line(), "TV-5002");
    EXPECT_EQ(line.read_line(), "R4.00");
    EXPECT_EQ(line.read_line(), "2000");
    const nlohmann::json state = nlohmann::json::parse(sim.control_line("state"));
    EXPECT_EQ(state["version"], "R4.00");
    EXPECT_EQ(state["port"], "open");
}

TEST_F(SimEndToEnd, TalksAgainAfterThePortIsReopened)
{
    {
        port line(sim.link);
        line.send("*stop");
        ASSERT_EQ(line.read_line(), "ok");
    }
    ASSERT_TRUE(sim.wait_for_event([](const nlohmann::json &ev) { return ev["event"] == "close"; }));
    port again(sim.link);
    again.send("*vers");
    EXPECT_EQ(again.read_line(), "R2.17");
    EXPECT_TRUE(sim.wait_for_event([](const nlohmann::json &ev) { return ev["event"] == "open"; }));
}

// Like a serial port, a reopened port starts empty: neither a reply left
// unread at the close nor one due after it reaches the next opener.
TEST_F(SimEndToEnd, ReopenedPortHoldsNoOldReplies)
{
    {
        port line(sim.link);
        ASSERT_TRUE(sim.wait_for_event([](const nlohmann::json &ev) { return ev["event"] == "open"; }));
        EXPECT_EQ(sim.control_line("stale 1234"), "ok");
        ASSERT_TRUE(sim.wait_for_event([](const nlohmann::json &ev) { return ev.value("bytes", "") == "1234\n"; }));
        line.send("*stop*spb?");
    }
    ASSERT_TRUE(sim.wait_for_event([](const nlohmann::json &ev) { return ev["event"] == "close"; }));
    port again(sim.link);
    again.send("*vers");
    EXPECT_EQ(again.read_line(), "R2.17");
}

// Open, write, close, all between two looks of the simulator at a closed
// port: the commands still count, and their replies go nowhere.
TEST_F(SimEndToEnd, CommandsFromABriefOpenAreNotLost)
{
    for (int round = 0; round < 3; ++round) {
        port brief(sim.link);
        brief.send("*stop*spb?");
    }
    // All three speed queries handled (their replies lost, or written and
    // then flushed at the close), and the simulator sees the port closed.
    ASSERT_TRUE(sim.wait_for_log([](const std::vector<nlohmann::json> &events) {
        size_t handled = 0;
        std::string last_peer_event;
        for (const nlohmann::json &ev : events) {
            if ((ev["event"] == "lost" || ev["event"] == "reply") && ev["bytes"] == "1500\n")
                handled++;
            if (ev["event"] == "open" || ev["event"] == "close")
                last_peer_event = ev["event"];
        }
        return handled == 3 && last_peer_event == "close";
    }));
    port again(sim.link);
    again.send("*info");
    EXPECT_EQ(again.read_line(), "TV-4410");
    EXPECT_EQ(bytes_of(sim.log_events(), "command").size(), 7u);
}

TEST_F(SimEndToEnd, SigtermEndsCleanlyAndRemovesItsFiles)
{
    ASSERT_TRUE(exists(sim.link));
    kill(sim.pid, SIGTERM);
    EXPECT_EQ(sim.wait_exit(), 0);
    EXPECT_FALSE(exists(sim.link));
    EXPECT_FALSE(exists(sim.control));
    const std::vector<nlohmann::json> events = sim.log_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "stop");
}

TEST_F(SimEndToEnd, QuitFromTheControlSocketEndsCleanly)
{
    EXPECT_EQ(sim.control_line("quit"), "ok");
    EXPECT_EQ(sim.wait_exit(), 0);
    EXPECT_FALSE(exists(sim.link));
}

} // namespace
