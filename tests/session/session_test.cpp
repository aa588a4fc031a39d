// torvactl's run over the core against a scripted controller, with no line
// and no clock: the port and the console are fakes linked in place of the
// platform's. Each case says what the controller answers, and whether the
// run must trust what it read.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "session/console.h"
#include "session/service_manager.h"
#include "session/session.h"
#include "core/operator_actions.h"
#include "core/serial_port.h"
#include "core/settings.h"
#include "tests/unit/captured_file.h"

namespace {

// A controller that answers each command as it arrives, after the program's
// purge, as a real one does at 300 baud.
struct scripted_controller {
    std::map<std::string, std::string> replies = {
        {"*stop", "ok\n"},      {"*dir?", "1\n"},     {"*rmd?", "78\n"},    {"*info", "TV-4410\n"},
        {"*vers", "R2.17\n"},   {"*spb?", "1500\n"},  {"*spn?", "1200\n"},  {"*spp?", "900\n"},
    };
    // Replies to use instead, the first time each command is sent, then the
    // second time, and so on; "" keeps the usual reply.
    std::map<std::string, std::vector<std::string>> overrides;
    std::map<std::string, int> times_sent;
    std::vector<std::string> written;
    int stops_to_leave_unanswered = 0;
    // Called after each command arrives, and after each read that found
    // nothing, for a test that acts mid-run.
    std::function<void()> on_receive;
    std::function<void()> on_empty_read;
    std::string waiting;
    std::string arriving;
    // Bytes that arrive on their own once the clock reaches later_at.
    std::string later;
    double later_at = 0;
    bool silent = false;

    void receive(const std::string &command)
    {
        written.push_back(command);
        int nth = times_sent[command]++;
        std::string reply = replies.count(command) ? replies[command] : std::string("ok\n");
        auto it = overrides.find(command);
        if (it != overrides.end() && nth < static_cast<int>(it->second.size()) && !it->second[nth].empty())
            reply = it->second[nth];
        const bool left_unanswered = command == "*stop" && stops_to_leave_unanswered > 0;
        if (left_unanswered)
            --stops_to_leave_unanswered;
        if (!silent && !left_unanswered)
            arriving += reply;
        if (on_receive)
            on_receive();
    }

    int count(const std::string &command) const
    {
        auto it = times_sent.find(command);
        return it == times_sent.end() ? 0 : it->second;
    }
};

scripted_controller controller;
double fake_now;
bool fake_interrupt;
bool fake_gone;
int fake_latency_ms = -1;

} // namespace

// ---- the port and the console, as the platform folders would give them

port_status serial_port_open(serial_port &port, const char *)
{
    port.handle = 1;
    return PORT_OK;
}
bool serial_port_is_open(const serial_port &)
{
    return true;
}
void serial_port_write(serial_port &, const char *bytes, std::size_t count)
{
    controller.receive(std::string(bytes, count));
}
bool serial_port_gone(const serial_port &)
{
    return fake_gone;
}
int serial_port_read_byte(serial_port &, unsigned char *byte)
{
    if (fake_gone)
        return 0;
    if (!controller.later.empty() && fake_now >= controller.later_at) {
        controller.arriving += controller.later;
        controller.later.clear();
    }
    controller.waiting += controller.arriving;
    controller.arriving.clear();
    if (controller.waiting.empty()) {
        fake_now += 0.1; // the read time-out
        if (controller.on_empty_read)
            controller.on_empty_read();
        return 0;
    }
    *byte = static_cast<unsigned char>(controller.waiting[0]);
    controller.waiting.erase(0, 1);
    return 1;
}
void serial_port_purge_input(serial_port &)
{
    controller.waiting.clear();
}
void serial_port_set_rts(serial_port &, int)
{
}
void serial_port_close(serial_port &port)
{
    port.handle = -1;
}
const char *serial_port_error_detail(const serial_port &)
{
    return fake_gone ? "read: Input/output error" : "";
}
std::vector<port_candidate> fake_candidates;
bool fake_has_details;
port_details fake_details;
int serial_port_candidates(port_candidate *list, int capacity)
{
    int count = 0;
    for (; count < capacity && count < static_cast<int>(fake_candidates.size()); ++count)
        list[count] = fake_candidates[static_cast<std::size_t>(count)];
    return count;
}
const char *serial_port_search_rule(void)
{
    return "the rule";
}
int serial_port_latency_ms(const serial_port &)
{
    return fake_latency_ms;
}
const char *serial_port_latency_file(const serial_port &)
{
    return "/sys/class/tty/ttyUSB0/device/latency_timer";
}
bool serial_port_details(const char *, port_details &details)
{
    details = fake_details;
    return fake_has_details;
}

void console_sleep_ms(unsigned milliseconds)
{
    fake_now += milliseconds / 1000.0;
}
double console_monotonic_seconds(void)
{
    return fake_now;
}
void console_sleep_until(double deadline)
{
    if (deadline > fake_now)
        fake_now = deadline;
}
void console_catch_interrupts(void)
{
}
bool console_interrupted(void)
{
    return fake_interrupt;
}
bool console_stderr_is_terminal(void)
{
    return false;
}
bool console_stdout_is_terminal(void)
{
    return false;
}
// No service manager runs these tests.
bool service_manager_listens(void)
{
    return false;
}
void service_manager_tell(const char *)
{
}
double service_watchdog_seconds(void)
{
    return 0.0;
}

namespace {

struct read_case {
    const char *name;
    std::map<std::string, std::vector<std::string>> overrides;
    int exit_code; // SESSION_GO_ON when the reading is trusted
    int read_backs;
    const char *direction; // key, or null for none matched
    int speed_n;
    const char *message; // part of what err says, when it fails
};

void PrintTo(const read_case &c, std::ostream *os)
{
    *os << c.name;
}

// A session over the scripted controller, opened and synced.
class ScriptedSession {
protected:
    void open_synced(const std::map<std::string, std::vector<std::string>> &overrides)
    {
        controller = scripted_controller();
        controller.overrides = overrides;
        fake_now = 0;
        fake_interrupt = false;
        fake_gone = false;
        err = std::tmpfile();
        session_options options = {"/dev/fake", 5.0, nullptr, false, false, nullptr, nullptr, nullptr};
        ASSERT_EQ(session_open(line, options, err), SESSION_GO_ON);
        ASSERT_EQ(session_wait_for_sync(line, 5.0, err), SESSION_GO_ON);
    }
    void close_session()
    {
        session_close(line);
        std::fclose(err);
    }
    std::string err_text()
    {
        std::rewind(err);
        char buffer[512] = {};
        std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, err);
        return std::string(buffer, n);
    }
    std::FILE *err = nullptr;
    session line{};
};

class SessionRead : public ScriptedSession, public testing::TestWithParam<read_case> {
protected:
    void SetUp() override
    {
        open_synced(GetParam().overrides);
    }
    void TearDown() override
    {
        close_session();
    }
};

TEST_P(SessionRead, TrustsOnlyAnUndisturbedReadBack)
{
    const read_case &c = GetParam();
    motor_reading reading = {};
    EXPECT_EQ(session_read(line, reading, err), c.exit_code) << err_text();
    EXPECT_EQ(controller.count("*dir?"), c.read_backs);
    if (c.exit_code == SESSION_GO_ON) {
        EXPECT_STREQ(reading.direction ? reading.direction->key : nullptr, c.direction);
        EXPECT_EQ(reading.speed[1], c.speed_n);
        EXPECT_STREQ(reading.idnum, "TV-4410");
    } else {
        EXPECT_NE(err_text().find(c.message), std::string::npos) << err_text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SessionRead,
    testing::Values(
        read_case{"Clean", {}, SESSION_GO_ON, 1, "cw", 1200, ""},
        read_case{"CarriageReturnBeforeLineFeed", {{"*spn?", {"1200\r\n"}}}, SESSION_GO_ON, 1, "cw", 1200, ""},
        read_case{"NoiseInsideAReply", {{"*spn?", {"12\xf1" "00\n"}}}, SESSION_GO_ON, 2, "cw", 1200, ""},
        read_case{"StrayCarriageReturn", {{"*spn?", {"12\r00\n"}}}, SESSION_GO_ON, 2, "cw", 1200, ""},
        // A bare line feed would hand the chain the previous line again.
        read_case{"BareLineFeed", {{"*spn?", {"\n"}}}, SESSION_GO_ON, 2, "cw", 1200, ""},
        read_case{"TwoLinesForOneQuery", {{"*dir?", {"0\n1\n"}}}, SESSION_GO_ON, 2, "cw", 1200, ""},
        // Longer than any reply: the receive rules cut it off with "*stop".
        read_case{"OverLongLine", {{"*info", {"TV-4410########\n"}}}, SESSION_GO_ON, 2, "cw", 1200, ""},
        // A radio reply is a known value exactly, or it is read again.
        read_case{"DirectionGarbledToALetter", {{"*dir?", {"x\n"}}}, SESSION_GO_ON, 2, "cw", 1200, ""},
        read_case{"DirectionWithATrailingLetter", {{"*dir?", {"1x\n"}}}, SESSION_GO_ON, 2, "cw", 1200, ""},
        read_case{"DirectionWithALeadingZero", {{"*dir?", {"01\n"}}}, SESSION_GO_ON, 2, "cw", 1200, ""},
        read_case{"ReversingWithASign", {{"*rmd?", {"+78\n"}}}, SESSION_GO_ON, 2, "cw", 1200, ""},
        read_case{"DirectionGarbledTwiceDifferently", {{"*dir?", {"x\n", "7\n"}}}, SESSION_GO_ON, 3, "cw", 1200,
                  ""},
        // The same odd value on every try is the controller's own.
        read_case{"AValueNoRadioStandsFor", {{"*dir?", {"7\n", "7\n", "7\n"}}}, SESSION_GO_ON, 3, nullptr, 1200,
                  ""},
        read_case{"AnOddValueThatChanges", {{"*dir?", {"7\n", "7\n", "x\n", "7\n"}}}, EXIT_FAILED, 3, nullptr, 0,
                  "garbled 3 times"},
        read_case{"SpeedGarbledOnce", {{"*spn?", {"12a4\n"}}}, SESSION_GO_ON, 2, "cw", 1200, ""},
        read_case{"SpeedNotANumber", {{"*spn?", {"12a4\n", "12a4\n", "12a4\n"}}}, EXIT_FAILED, 3, nullptr, 0,
                  "C-N speed reply is not a number: \"12a4\""},
        read_case{"GarbledEveryTime", {{"*spn?", {"12\r00\n", "12\r00\n", "12\r00\n"}}}, EXIT_FAILED, 3, nullptr, 0,
                  "garbled 3 times"}));


TEST(SessionOpen, SaysAnAdaptersLongLatencyTimerAndHowToLowerIt)
{
    const struct {
        int latency_ms;
        bool said;
    } cases[] = {{-1, false}, {1, false}, {4, false}, {5, true}, {16, true}};
    for (const auto &c : cases) {
        controller = scripted_controller();
        fake_now = 0;
        fake_interrupt = false;
        fake_gone = false;
        fake_latency_ms = c.latency_ms;
        captured_file err;
        session line{};
        session_options options = {"/dev/fake", 5.0, nullptr, false, false, nullptr, nullptr, nullptr};
        ASSERT_EQ(session_open(line, options, err.get()), SESSION_GO_ON);
        session_close(line);
        const std::string said = err.text();
        EXPECT_EQ(said.find("its latency timer") != std::string::npos, c.said) << c.latency_ms << ": " << said;
        if (c.said) {
            EXPECT_NE(said.find("up to " + std::to_string(c.latency_ms) + " ms"), std::string::npos) << said;
            EXPECT_NE(said.find("echo 1 > /sys/class/tty/ttyUSB0/device/latency_timer"), std::string::npos) << said;
        }
    }
    fake_latency_ms = -1;
}

// Scripts read the plain form as it always was: each port on a line of its
// own, the default first and marked. The details come only when asked for,
// on lines beneath each port.
TEST(SessionPorts, PlainFormForScriptsAndDetailsWhenAsked)
{
    fake_candidates = {{"/dev/ttyUSB1", "cp210x (usual)"}, {"/dev/ttyUSB0", "ftdi_sio (other)"}};
    fake_has_details = true;
    fake_details = port_details{};
    std::snprintf(fake_details.by_path[0], PORT_LINK_SIZE, "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
    fake_details.by_path_count = 1;
    fake_details.latency_ms = 16;
    const std::string plain = "Looked for: the rule\n\n"
                              "* /dev/ttyUSB1  cp210x (usual)\n"
                              "  /dev/ttyUSB0  ftdi_sio (other)\n\n"
                              "default: /dev/ttyUSB1\n";
    captured_file out, err;
    EXPECT_EQ(session_list_ports(out.get(), err.get(), false), EXIT_DONE);
    EXPECT_EQ(out.text(), plain);

    captured_file detailed;
    EXPECT_EQ(session_list_ports(detailed.get(), err.get(), true), EXIT_DONE);
    const std::string beneath = "      by-path        /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n"
                                "      by-id          none\n"
                                "      serial number  none: name the box by its by-path link\n"
                                "      latency timer  16 ms, over 4: lower it to 1 (man torvactl, USB ADAPTERS)\n";
    EXPECT_EQ(detailed.text(), "Looked for: the rule\n\n* /dev/ttyUSB1  cp210x (usual)\n" + beneath +
                                   "  /dev/ttyUSB0  ftdi_sio (other)\n" + beneath + "\ndefault: /dev/ttyUSB1\n");

    fake_candidates.clear();
    captured_file none, none_err;
    EXPECT_EQ(session_list_ports(none.get(), none_err.get(), true), EXIT_FAILED);
    EXPECT_NE(none_err.text().find("no programming box found"), std::string::npos);
}

// Stray bytes on a quiet line are no answer: a bare line feed finishes the
// core's old "ok" line again, and only an "ok" to a "*stop" counts.
class SessionLine : public ScriptedSession, public testing::Test {
protected:
    void SetUp() override
    {
        open_synced({});
    }
    void TearDown() override
    {
        close_session();
    }
    std::string err_text()
    {
        std::rewind(err);
        char buffer[512] = {};
        std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, err);
        return std::string(buffer, n);
    }
};

TEST_F(SessionLine, AStrayLineFeedIsNoAnswer)
{
    controller.silent = true;
    controller.arriving = "\n";
    EXPECT_EQ(session_wait_for_sync(line, 3.0, err), EXIT_FAILED);
    controller.silent = false;
    EXPECT_EQ(session_wait_for_sync(line, 3.0, err), SESSION_GO_ON);
}

// An "ok" answers a "*stop" only inside its answer window: once the "*stop"
// was counted unanswered, a late one is stray, as on a line with no
// controller.
TEST_F(SessionLine, AnOkCountsOnlyInsideItsStopsAnswerWindow)
{
    // (reads that found nothing after the "*stop" before its "ok", answered)
    const struct {
        int empty_reads;
        bool answered;
    } cases[] = {{1, true}, {2, true}, {3, false}, {4, false}};
    controller.silent = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.empty_reads);
        // Counted from the first "*stop" of the wait: every command then is one.
        int empty_reads = -1;
        controller.on_receive = [&] { empty_reads = 0; };
        controller.on_empty_read = [&] {
            if (empty_reads >= 0 && ++empty_reads == c.empty_reads)
                controller.arriving = "ok\n";
        };
        EXPECT_EQ(session_wait_for_sync(line, 3.0, err) == SESSION_GO_ON, c.answered) << err_text();
    }
    controller.on_receive = nullptr;
    controller.on_empty_read = nullptr;
}

TEST_F(SessionLine, AnUnansweredStopIsCountedAsTheLineGoingQuiet)
{
    const long quiet = session_quiet_count(line);
    watch_outcome outcome = WATCH_LEFT;
    ASSERT_EQ(session_watch(line, 2.0, outcome, err), SESSION_GO_ON);
    EXPECT_EQ(outcome, WATCH_STILL_THERE);
    EXPECT_EQ(session_quiet_count(line), quiet);

    controller.stops_to_leave_unanswered = 1;
    ASSERT_EQ(session_watch(line, 2.0, outcome, err), SESSION_GO_ON);
    EXPECT_EQ(outcome, WATCH_ANSWERED_AGAIN);
    EXPECT_EQ(session_quiet_count(line), quiet + 1);

    controller.silent = true;
    ASSERT_EQ(session_watch(line, 60.0, outcome, err), SESSION_GO_ON);
    EXPECT_EQ(outcome, WATCH_LEFT);
}

TEST_F(SessionLine, ABoxThatWentAwayEndsTheReadNamingTheDevice)
{
    fake_gone = true;
    motor_reading reading = {};
    EXPECT_EQ(session_read(line, reading, err), EXIT_FAILED);
    EXPECT_NE(err_text().find("the programming box on /dev/fake went away (read: Input/output error)"),
              std::string::npos)
        << err_text();
}

// The chain's last reply arriving a little after it: what the chain took for
// the C-P speed was another line (here the C-N speed once more), so the
// reading is not trusted and is read again.
TEST_F(SessionLine, ALateLastReplyAfterTheChainHasItReadAgain)
{
    controller.overrides = {{"*spp?", {"1200\n"}}};
    controller.on_receive = [] {
        if (controller.written.back() == "*spp?" && controller.count("*spp?") == 1) {
            controller.later = "900\n";
            controller.later_at = fake_now + 0.25;
        }
    };
    motor_reading reading = {};
    ASSERT_EQ(session_read(line, reading, err), SESSION_GO_ON) << err_text();
    controller.on_receive = nullptr;
    EXPECT_EQ(controller.later, "") << "the late reply came while the read went on";
    EXPECT_EQ(controller.count("*spp?"), 2);
    EXPECT_EQ(reading.speed[2], 900);
}

// The worst lateness counts a tick the line held up, not the pauses that
// "Read motor" and "Send to motor" take as the window does.
TEST_F(SessionLine, TickLatenessCountsAHeldUpTickButNoCommandPause)
{
    motor_reading reading = {};
    motor_values asked{};
    asked.has_speed[0] = true;
    asked.speed[0] = 1600;
    ASSERT_EQ(session_read(line, reading, err), SESSION_GO_ON);
    ASSERT_EQ(session_write(line, asked, err), SESSION_GO_ON);
    ASSERT_EQ(session_wait_for_sync(line, 5.0, err), SESSION_GO_ON);
    EXPECT_LT(line.worst_tick_lateness, 0.001);

    // A write that blocks for 250 ms holds its tick up by as much.
    controller.on_receive = [] { fake_now += 0.25; };
    watch_outcome outcome = WATCH_LEFT;
    ASSERT_EQ(session_watch(line, 2.0, outcome, err), SESSION_GO_ON);
    controller.on_receive = nullptr;
    EXPECT_NEAR(line.worst_tick_lateness, 0.25, 0.01);
}

// A pause of "Send to motor" counts from its command's write, as the window's
// Sleep after its WriteFile does: what the box's thread does after the write
// (its trace, its sign of life) is never added to it.
TEST_F(SessionLine, APauseCountsFromItsCommandsWrite)
{
    static bool hold_after_write;
    std::vector<double> written_at;
    controller.on_receive = [&] {
        written_at.push_back(fake_now);
        hold_after_write = true;
    };
    line.options.show_life = [](void *) {
        if (hold_after_write)
            fake_now += 0.007;
        hold_after_write = false;
    };
    motor_values asked{};
    for (int i = 0; i < SPEED_SETTING_COUNT; ++i) {
        asked.has_speed[i] = true;
        asked.speed[i] = 1600 + 100 * i;
    }
    const std::vector<std::string> before = controller.written;
    ASSERT_EQ(session_write(line, asked, err), SESSION_GO_ON);
    controller.on_receive = nullptr;
    line.options.show_life = nullptr;
    const std::vector<std::string> batch(controller.written.begin() + static_cast<long>(before.size()),
                                         controller.written.end());
    ASSERT_EQ(batch, (std::vector<std::string>{"*stop", "*ncon1600", "*ntrl1700", "*phse1800"}));
    const double pauses[] = {PAUSE_AFTER_SEND_STOP / 1000.0, PAUSE_AFTER_SETTING / 1000.0,
                             PAUSE_AFTER_SETTING / 1000.0};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(written_at[i + 1] - written_at[i], pauses[i], 1e-9) << batch[i + 1];
}

// Several boxes share one trace and each line names its device: a quote, a
// backslash or a control byte in the name leaves every line JSON that gives
// the name back.
TEST(SessionTrace, EveryLineIsJsonWhateverTheDeviceIsCalled)
{
    for (const char *device : {"/dev/serial/by-id/box\"A", "C:\\boxes\\B", "box\x01\x1f" "C", "/dev/ttyUSB0"}) {
        SCOPED_TRACE(device);
        controller = scripted_controller();
        fake_now = 0;
        fake_interrupt = false;
        fake_gone = false;
        std::FILE *trace = std::tmpfile();
        ASSERT_NE(trace, nullptr);
        session line{};
        session_options options = {device, 5.0, trace, true, false, nullptr, nullptr, nullptr};
        ASSERT_EQ(session_open(line, options, nullptr), SESSION_GO_ON);
        ASSERT_EQ(session_wait_for_sync(line, 5.0, nullptr), SESSION_GO_ON);
        session_close(line);
        std::rewind(trace);
        char text[4096];
        int lines = 0;
        while (std::fgets(text, sizeof text, trace)) {
            ++lines;
            nlohmann::json event;
            ASSERT_NO_THROW(event = nlohmann::json::parse(text)) << text;
            EXPECT_EQ(event.at("device"), device) << text;
        }
        EXPECT_GT(lines, 3);
        std::fclose(trace);
    }
}

struct write_stop_case {
    const char *name;
    // Commands that reach the controller before the interrupt.
    int commands_before_interrupt;
    bool verifying;
    const char *message;
};

void PrintTo(const write_stop_case &c, std::ostream *os)
{
    *os << c.name;
}

class SessionWriteStopped : public ScriptedSession, public testing::TestWithParam<write_stop_case> {
protected:
    void SetUp() override
    {
        open_synced({});
    }
    void TearDown() override
    {
        close_session();
    }
};

// An interrupt anywhere in a write says what went out and whether the
// verifying read ran.
TEST_P(SessionWriteStopped, SaysWhatWentOut)
{
    const write_stop_case &c = GetParam();
    motor_values asked{};
    asked.has_speed[0] = asked.has_speed[1] = true;
    asked.speed[0] = 1600;
    asked.speed[1] = 1700;
    const std::size_t before = controller.written.size();
    controller.on_receive = [&] {
        if (static_cast<int>(controller.written.size() - before) >= c.commands_before_interrupt)
            fake_interrupt = true;
    };
    int result = session_write(line, asked, err);
    if (result == SESSION_GO_ON && c.verifying) {
        session_note_verify(line, VERIFY_RUNNING);
        fake_interrupt = true;
        result = session_wait_for_sync(line, 5.0, err);
    }
    controller.on_receive = nullptr;
    EXPECT_EQ(result, EXIT_INTERRUPTED);
    EXPECT_STREQ(session_last_failure(line), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Points, SessionWriteStopped,
    testing::Values(
        // The batch's own "*stop" goes out first.
        write_stop_case{"AfterTheStop", 1, false,
                        "interrupted during the write: sent nothing; the verifying read did not run"},
        write_stop_case{"AfterTheFirstSetting", 2, false,
                        "interrupted during the write: sent C-NC; the rest was not sent; the verifying read did not "
                        "run"},
        write_stop_case{"DuringTheVerifyingRead", 99, true,
                        "interrupted after the write: sent C-NC, C-N (all asked); the verifying read was cut short"}));

} // namespace
