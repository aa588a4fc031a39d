// The faults of the line itself (unplug, vanish, replaced replies) and its
// pacing, on a real pty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tools/tests/sim_harness.h"

namespace {

class SimLineFaults : public testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(sim.start_serving()); }
    sim_process sim;
};

TEST_F(SimLineFaults, UnplugIsDeafAndSilentForItsTime)
{
    port line(sim.link);
    // Half a frame goes in first; it must not join what comes after the unplug.
    line.send("xx*st");
    ASSERT_TRUE(sim.wait_for_event([](const nlohmann::json &ev) { return ev.value("bytes", "") == "xx"; }));
    EXPECT_EQ(sim.control_line("unplug 3"), "ok");
    EXPECT_GT(nlohmann::json::parse(sim.control_line("state"))["unplugged_secs"].get<double>(), 0);
    line.send("*dir?");
    ASSERT_TRUE(sim.wait_for_event([](const nlohmann::json &ev) {
        return ev.value("lost", "") == "*dir?";
    }));
    ASSERT_TRUE(sim.wait_for_event([](const nlohmann::json &ev) {
        return ev.value("fault", "") == "unplug" && ev.value("phase", "") == "end";
    }));
    line.send("op*rmd?");
    // Nothing sent before or during the unplugged time is answered.
    EXPECT_EQ(line.read_line(), "0");
}

std::string link_target(const std::string &link)
{
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length < 0 ? "" : std::string(target, static_cast<size_t>(length));
}

bool is_vanish_end(const nlohmann::json &ev)
{
    return ev.value("fault", "") == "vanish" && ev.value("phase", "") == "end";
}

TEST_F(SimLineFaults, VanishTakesThePtyAwayAndBringsANewOneUnderTheLink)
{
    port line(sim.link);
    line.send("*stop");
    ASSERT_EQ(line.read_line(), "ok");
    EXPECT_EQ(sim.control_line("set speed-n 2500"), "ok");
    EXPECT_EQ(sim.control_line("vanish 1"), "ok");
    // Gone: the held port hangs up, the link is removed, and the control
    // channel still answers.
    EXPECT_TRUE(line.hung_up());
    EXPECT_FALSE(exists(sim.link));
    const nlohmann::json gone = nlohmann::json::parse(sim.control_line("state"));
    EXPECT_GT(gone["vanished_secs"].get<double>(), 0);
    EXPECT_EQ(gone["port"], "closed");
    EXPECT_EQ(sim.control_line("stale 77"), "ok");
    ASSERT_TRUE(sim.wait_for_event([](const nlohmann::json &ev) {
        return ev["event"] == "lost" && ev["reason"] == "vanished" && ev["bytes"] == "77\n";
    }));

    ASSERT_TRUE(sim.wait_for_event(is_vanish_end));
    const nlohmann::json back = nlohmann::json::parse(sim.control_line("state"));
    EXPECT_EQ(back["vanished_secs"], 0.0);
    EXPECT_EQ(back["pty"], link_target(sim.link));
    port again(sim.link);
    ASSERT_TRUE(again.is_open());
    again.send("*stop*spn?");
    EXPECT_EQ(again.read_line(), "ok");
    EXPECT_EQ(again.read_line(), "2500");
    const std::vector<nlohmann::json> events = sim.log_events();
    const auto end = std::find_if(events.begin(), events.end(), is_vanish_end);
    ASSERT_NE(end, events.end());
    EXPECT_EQ((*end)["pty"], link_target(sim.link));
}

TEST_F(SimLineFaults, QuitWhileVanishedEndsCleanly)
{
    EXPECT_EQ(sim.control_line("vanish 60"), "ok");
    EXPECT_EQ(sim.control_line("quit"), "ok");
    EXPECT_EQ(sim.wait_exit(), 0);
    EXPECT_FALSE(exists(sim.link));
    EXPECT_EQ(sim.log_events().back()["event"], "stop");
}

// What a station test needs most: the verifying read-back comes back wrong.
TEST_F(SimLineFaults, ReplyToReplacesOnlyThatQuerysNextReply)
{
    port line(sim.link);
    EXPECT_EQ(sim.control_line("reply-to *dir? x"), "ok");
    line.send("*fdir0000*rmd?*dir?*dir?");
    EXPECT_EQ(line.read_line(), "ok");
    EXPECT_EQ(line.read_line(), "0");
    EXPECT_EQ(line.read_line(), "x");
    EXPECT_EQ(line.read_line(), "0");
    EXPECT_EQ(sim.control_line("reply-always *rmd? 55"), "ok");
    line.send("*rmd?*rmd?");
    EXPECT_EQ(line.read_line(), "55");
    EXPECT_EQ(line.read_line(), "55");
    EXPECT_TRUE(sim.wait_for_event([](const nlohmann::json &ev) {
        return ev["event"] == "reply" && ev.value("fault", "") == "reply" && ev["bytes"] == "x\n";
    }));
}

double monotonic_now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Only lower bounds: a slow machine can stretch these gaps but never shrink
// them, so the check cannot fail for lack of speed.
TEST(SimPacing, BytesTakeTheirLineTimeBothWays)
{
    const double byte_secs = 10.0 / 300.0;
    const double rounding = 2e-6;
    sim_process sim;
    ASSERT_NO_FATAL_FAILURE(sim.start_serving({"--answer-delay", "20"}));
    port line(sim.link);
    const double sent_at = monotonic_now();
    line.send("*ncon0401");
    ASSERT_EQ(line.read_line(), "ok");
    line.send("*stop");
    ASSERT_EQ(line.read_line(), "ok");

    std::vector<nlohmann::json> commands, replies;
    for (const nlohmann::json &ev : sim.log_events()) {
        if (ev["event"] == "command")
            commands.push_back(ev);
        if (ev["event"] == "reply")
            replies.push_back(ev);
    }
    ASSERT_EQ(commands.size(), 2u);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_GE(commands[0]["t"].get<double>(), sent_at + 9 * byte_secs - rounding);
    for (size_t i = 0; i < 2; ++i) {
        const double command_t = commands[i]["t"].get<double>();
        const double first = replies[i]["t_first"].get<double>();
        const double last = replies[i]["t"].get<double>();
        EXPECT_GE(first, command_t + 0.020 - rounding) << i;
        // "ok\n": three bytes, so two byte times from the first to the last.
        EXPECT_GE(last, first + 2 * byte_secs - rounding) << i;
    }
}

// Lower bounds only, as above. With a latency timer, what crossed the line
// reaches the program at the timer's next beat (beats every latency from the
// start), or at once when a full packet of 62 bytes waits.
TEST(SimLatency, RepliesWaitForTheTimersBeatOrAFullPacket)
{
    const double latency = 0.2;
    const double rounding = 2e-6;
    sim_process sim;
    ASSERT_NO_FATAL_FAILURE(sim.start_serving({"--fast", "--latency", "200"}));
    port line(sim.link);
    // 21 "ok\n": 63 bytes at once, a full packet and one byte over.
    std::string stops;
    for (int i = 0; i < 21; ++i)
        stops += "*stop";
    line.send(stops);
    for (int i = 0; i < 21; ++i)
        ASSERT_EQ(line.read_line(), "ok") << i;
    const double all_read = monotonic_now();

    const std::vector<nlohmann::json> events = sim.log_events();
    const double start = events.front()["t"].get<double>();
    double answered = 0;
    for (const nlohmann::json &ev : events) {
        if (ev["event"] == "reply")
            answered = std::max(answered, ev["t"].get<double>());
    }
    std::vector<size_t> bursts;
    for (const std::string &bytes : bytes_of(events, "burst"))
        bursts.push_back(bytes.size());
    EXPECT_EQ(bursts, (std::vector<size_t>{62, 1}));
    const double beat = start + std::ceil((answered - start) / latency - rounding) * latency;
    EXPECT_GE(all_read, beat - rounding) << "the last byte came before the beat";

    // One reply alone waits for the beat too.
    line.send("*stop");
    ASSERT_EQ(line.read_line(), "ok");
    const double read = monotonic_now();
    double replied = 0;
    for (const nlohmann::json &ev : sim.log_events()) {
        if (ev["event"] == "reply")
            replied = ev["t"].get<double>();
    }
    EXPECT_GE(read, start + std::ceil((replied - start) / latency - rounding) * latency - rounding);
}

} // namespace
