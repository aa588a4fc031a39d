// Runs the real torva_sim and talks to it through its pty the way the program
// does: command bytes with no line end, replies read as lines. Deadlines here
// only bound a hang; no assertion depends on how fast anything is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using clock_type = std::chrono::steady_clock;
const auto HANG_LIMIT = std::chrono::seconds(20);

bool exists(const std::string &path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// One torva_sim process in its own scratch directory, killed by its pid
// whatever way the test leaves.
class sim_process {
public:
    sim_process()
    {
        char pattern[] = "/tmp/torva_sim_test.XXXXXX";
        dir = mkdtemp(pattern);
        log = dir + "/log.jsonl";
        control = dir + "/control.sock";
        link = dir + "/port";
        errors = dir + "/stderr.txt";
    }

    ~sim_process()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (stdout_fd >= 0)
            close(stdout_fd);
        for (const std::string &path : {log, control, link, errors})
            unlink(path.c_str());
        rmdir(dir.c_str());
    }

    void start(std::vector<std::string> args)
    {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        args.insert(args.begin(), TORVA_SIM_PATH);
        const pid_t parent = getpid();
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Should the test process die without its destructors (an abort),
            // the simulator goes with it instead of lingering.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
            dup2(out[1], STDOUT_FILENO);
            const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, STDERR_FILENO);
            close(out[0]);
            std::vector<char *> argv;
            for (std::string &arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        stdout_fd = out[0];
    }

    void start_serving(const std::vector<std::string> &extra = {"--fast"})
    {
        std::vector<std::string> args = {"--log", log, "--control", control, "--link", link};
        args.insert(args.end(), extra.begin(), extra.end());
        start(args);
        slave = read_stdout_line();
        ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
        // The control socket is made before the path is printed.
        ASSERT_TRUE(exists(control));
    }

    std::string read_stdout_line()
    {
        std::string line;
        const auto deadline = clock_type::now() + HANG_LIMIT;
        char c = 0;
        while (clock_type::now() < deadline) {
            pollfd fd{stdout_fd, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0)
                continue;
            if (read(stdout_fd, &c, 1) != 1 || c == '\n')
                break;
            line += c;
        }
        return line;
    }

    // Waits for the process to end; returns its exit code, or -1.
    int wait_exit()
    {
        const auto deadline = clock_type::now() + HANG_LIMIT;
        int status = 0;
        while (clock_type::now() < deadline) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    std::string control_line(const std::string &line)
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, control.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            close(fd);
            return "connect failed";
        }
        const std::string text = line + "\n";
        send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        std::string answer;
        char c = 0;
        pollfd wait{fd, POLLIN, 0};
        while (poll(&wait, 1, 20000) > 0 && read(fd, &c, 1) == 1 && c != '\n')
            answer += c;
        close(fd);
        return answer;
    }

    std::vector<nlohmann::json> log_events() const
    {
        std::vector<nlohmann::json> events;
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line))
            events.push_back(nlohmann::json::parse(line));
        return events;
    }

    bool wait_for_log(const std::function<bool(const std::vector<nlohmann::json> &)> &done) const
    {
        const auto deadline = clock_type::now() + HANG_LIMIT;
        while (clock_type::now() < deadline) {
            if (done(log_events()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    bool wait_for_event(const std::function<bool(const nlohmann::json &)> &match) const
    {
        return wait_for_log([&](const std::vector<nlohmann::json> &events) {
            return std::any_of(events.begin(), events.end(), match);
        });
    }

    std::string read_errors() const
    {
        std::ifstream in(errors);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir, log, control, link, errors, slave;
    pid_t pid = -1;
    int stdout_fd = -1;
};

// The program's side of the line: a raw serial port.
class port {
public:
    explicit port(const std::string &path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY))
    {
        termios mode{};
        tcgetattr(fd_, &mode);
        cfmakeraw(&mode);
        tcsetattr(fd_, TCSANOW, &mode);
    }
    ~port() { close_port(); }

    bool is_open() const { return fd_ >= 0; }

    void close_port()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

    // Whether the port shows the line gone: a hang-up, an end of file or an
    // I/O error, whichever this kernel reports first.
    bool hung_up()
    {
        const auto deadline = clock_type::now() + HANG_LIMIT;
        while (clock_type::now() < deadline) {
            pollfd fd{fd_, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0)
                continue;
            if (fd.revents & (POLLHUP | POLLERR))
                return true;
            char c = 0;
            const ssize_t count = read(fd_, &c, 1);
            if (count == 0 || (count < 0 && errno == EIO))
                return true;
        }
        return false;
    }

    void send(const std::string &bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

    // Reads up to and including the next LF; the LF is not returned.
    std::string read_line()
    {
        std::string line;
        const auto deadline = clock_type::now() + HANG_LIMIT;
        char c = 0;
        while (clock_type::now() < deadline) {
            pollfd fd{fd_, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0)
                continue;
            if (read(fd_, &c, 1) != 1)
                break;
            if (c == '\n')
                return line;
            line += c;
        }
        return line + "<no line end>";
    }

private:
    int fd_;
};

std::vector<std::string> bytes_of(const std::vector<nlohmann::json> &events, const std::string &kind)
{
    std::vector<std::string> found;
    for (const nlohmann::json &ev : events) {
        if (ev["event"] == kind)
            found.push_back(ev["bytes"].get<std::string>());
    }
    return found;
}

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

TEST_F(SimEndToEnd, UnplugIsDeafAndSilentForItsTime)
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

TEST_F(SimEndToEnd, VanishTakesThePtyAwayAndBringsANewOneUnderTheLink)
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

TEST_F(SimEndToEnd, QuitWhileVanishedEndsCleanly)
{
    EXPECT_EQ(sim.control_line("vanish 60"), "ok");
    EXPECT_EQ(sim.control_line("quit"), "ok");
    EXPECT_EQ(sim.wait_exit(), 0);
    EXPECT_FALSE(exists(sim.link));
    EXPECT_EQ(sim.log_events().back()["event"], "stop");
}

// What a station test needs most: the verifying read-back comes back wrong.
TEST_F(SimEndToEnd, ReplyToReplacesOnlyThatQuerysNextReply)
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

TEST(SimCommandLine, StartsWithTheGivenState)
{
    sim_process sim;
    ASSERT_NO_FATAL_FAILURE(sim.start_serving({"--fast", "--id", "TV-9001", "--code", "R3.05", "--speed-p", "1234"}));
    port line(sim.link);
    line.send("*info*vers*spp?");
    EXPECT_EQ(line.read_line(), "TV-9001");
    EXPECT_EQ(line.read_line(), "R3.05");
    EXPECT_EQ(line.read_line(), "1234");
}

TEST(SimCommandLine, VersionPrintsNameAndProjectVersion)
{
    sim_process sim;
    ASSERT_NO_FATAL_FAILURE(sim.start({"--version"}));
    EXPECT_EQ(sim.read_stdout_line(), std::string("torva_sim ") + TORVA_VERSION);
    EXPECT_EQ(sim.wait_exit(), 0);
    EXPECT_EQ(sim.read_errors(), "");
}

struct bad_usage_case {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const bad_usage_case &c, std::ostream *os)
{
    *os << c.name;
}

class BadCommandLine : public testing::TestWithParam<bad_usage_case> {};

TEST_P(BadCommandLine, ExitsWithTwoAndSaysWhy)
{
    sim_process sim;
    ASSERT_NO_FATAL_FAILURE(sim.start(GetParam().args));
    EXPECT_EQ(sim.wait_exit(), 2);
    EXPECT_FALSE(sim.read_errors().empty());
    EXPECT_EQ(sim.read_stdout_line(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLine,
    testing::Values(bad_usage_case{"UnknownOption", {"--colour", "red"}},
                    bad_usage_case{"NotANumber", {"--speed-nc", "fast"}},
                    bad_usage_case{"SpeedOutOfRange", {"--speed-p", "10000"}},
                    bad_usage_case{"ModeNotListed", {"--mode", "5"}},
                    bad_usage_case{"DirectionNotListed", {"--direction", "2"}},
                    bad_usage_case{"IdWithControlByte", {"--id", "a\tb"}},
                    bad_usage_case{"CodeTooLong", {"--code", std::string(65, 'x')}},
                    bad_usage_case{"NoiseTooMany", {"--noise", "500"}},
                    bad_usage_case{"UnwritableLog", {"--log", "/nonexistent-dir/log.jsonl"}}),
    [](const testing::TestParamInfo<bad_usage_case> &param) { return std::string(param.param.name); });

// A file in the way of the link is left alone, never replaced.
TEST(BadCommandLineLink, RefusesToReplaceARegularFile)
{
    sim_process sim;
    const std::string in_the_way = sim.dir + "/notes.txt";
    std::ofstream(in_the_way) << "keep me\n";
    ASSERT_NO_FATAL_FAILURE(sim.start({"--link", in_the_way}));
    EXPECT_EQ(sim.wait_exit(), 2);
    std::ifstream kept(in_the_way);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
    unlink(in_the_way.c_str());
}

} // namespace
