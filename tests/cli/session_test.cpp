// torvactl's run over the core against a scripted controller, with no line
// and no clock: the port and the console are fakes linked in place of the
// platform's. Each case says what the controller answers, and whether the
// run must trust what it read.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/session.h"
#include "core/serial_port.h"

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
    std::string waiting;
    std::string arriving;
    bool silent = false;

    void receive(const std::string &command)
    {
        written.push_back(command);
        int nth = times_sent[command]++;
        std::string reply = replies.count(command) ? replies[command] : std::string("ok\n");
        auto it = overrides.find(command);
        if (it != overrides.end() && nth < static_cast<int>(it->second.size()) && !it->second[nth].empty())
            reply = it->second[nth];
        if (!silent)
            arriving += reply;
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

} // namespace

// ---- the port and the console, as the platform folders would give them

port_status serial_port_open(const char *)
{
    return PORT_OK;
}
bool serial_port_is_open(void)
{
    return true;
}
void serial_port_write(const char *bytes, std::size_t count)
{
    controller.receive(std::string(bytes, count));
}
int serial_port_read_byte(unsigned char *byte)
{
    controller.waiting += controller.arriving;
    controller.arriving.clear();
    if (controller.waiting.empty()) {
        fake_now += 0.1; // the read time-out
        return 0;
    }
    *byte = static_cast<unsigned char>(controller.waiting[0]);
    controller.waiting.erase(0, 1);
    return 1;
}
void serial_port_purge_input(void)
{
    controller.waiting.clear();
}
void serial_port_set_rts(int)
{
}
void serial_port_close(void)
{
}
const char *serial_port_error_detail(void)
{
    return "";
}
int serial_port_candidates(port_candidate *, int)
{
    return 0;
}
const char *serial_port_search_rule(void)
{
    return "";
}

void console_sleep_ms(unsigned milliseconds)
{
    fake_now += milliseconds / 1000.0;
}
double console_monotonic_seconds(void)
{
    return fake_now;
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

class SessionRead : public testing::TestWithParam<read_case> {
protected:
    void SetUp() override
    {
        controller = scripted_controller();
        controller.overrides = GetParam().overrides;
        fake_now = 0;
        fake_interrupt = false;
        err = std::tmpfile();
        session_options options = {"/dev/fake", 5.0, nullptr, false};
        ASSERT_EQ(session_open(options, err), SESSION_GO_ON);
        ASSERT_EQ(session_wait_for_sync(5.0, err), SESSION_GO_ON);
    }
    void TearDown() override
    {
        session_close();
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
};

TEST_P(SessionRead, TrustsOnlyAnUndisturbedReadBack)
{
    const read_case &c = GetParam();
    motor_reading reading = {};
    EXPECT_EQ(session_read(reading, err), c.exit_code) << err_text();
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
        read_case{"AValueNoRadioStandsFor", {{"*dir?", {"7\n"}}}, SESSION_GO_ON, 1, nullptr, 1200, ""},
        read_case{"SpeedNotANumber", {{"*spn?", {"12a4\n", "12a4\n"}}}, EXIT_FAILED, 1, nullptr, 0,
                  "C-N speed reply is not a number: \"12a4\""},
        read_case{"GarbledEveryTime", {{"*spn?", {"12\r00\n", "12\r00\n", "12\r00\n"}}}, EXIT_FAILED, 3, nullptr, 0,
                  "garbled 3 times"}));

} // namespace
