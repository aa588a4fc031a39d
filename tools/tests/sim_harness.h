// A harness for running the real torva_sim and talking to it through its pty
// the way the program does: command bytes with no line end, replies read as
// lines. Deadlines here only bound a hang; no assertion depends on how fast
// anything is.
#pragma once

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

using clock_type = std::chrono::steady_clock;
const auto HANG_LIMIT = std::chrono::seconds(20);

inline bool exists(const std::string &path)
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

inline std::vector<std::string> bytes_of(const std::vector<nlohmann::json> &events, const std::string &kind)
{
    std::vector<std::string> found;
    for (const nlohmann::json &ev : events) {
        if (ev["event"] == kind)
            found.push_back(ev["bytes"].get<std::string>());
    }
    return found;
}
