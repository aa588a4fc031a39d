// The control channel's socket: clients, their lines, and what a line asks of
// the loop. The language itself is in sim_control.cpp.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "tools/sim_serving.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/sim_control.h"

namespace {

// Once this many clients are connected, a new connection is accepted and closed at once, which the
// client sees as end of file.
const size_t MAX_CONTROL_CLIENTS = 8;
// An unfinished line longer than this is thrown away and answered with an error.
const size_t MAX_CONTROL_LINE = 1024;

} // namespace

void simulator::accept_control()
{
    const int fd = accept4(control_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (clients_.size() >= MAX_CONTROL_CLIENTS) {
        close(fd);
        return;
    }
    clients_.push_back({fd, ""});
}

void simulator::read_control(control_client &client, double now)
{
    char buffer[512];
    const ssize_t count = read(client.fd, buffer, sizeof buffer);
    // End of file or a read error closes the socket and sets fd to -1.
    if (count <= 0) {
        close(client.fd);
        client.fd = -1;
        return;
    }
    client.buffer.append(buffer, static_cast<size_t>(count));
    size_t end;
    // Several lines from one read run in order; the part after the last LF waits in buffer for the
    // next read.
    while (client.fd >= 0 && (end = client.buffer.find('\n')) != std::string::npos) {
        std::string line = client.buffer.substr(0, end);
        client.buffer.erase(0, end + 1);
        // A CR before the LF is dropped, so clients that end lines with CRLF send the same
        // commands.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        run_control_line(client, line, now);
    }
    if (client.buffer.size() > MAX_CONTROL_LINE) {
        client.buffer.clear();
        const char answer[] = "error: line too long\n";
        send(client.fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
    }
}

void simulator::run_control_line(control_client &client, const std::string &text, double now)
{
    control_result result = run_control(text, sim_);
    // state_json cannot know the line's status, so the port, unplug and vanish times and the pty
    // path are added here and the answer is dumped again.
    if (result.state_query) {
        nlohmann::json state = state_json(sim_);
        state["port"] = (peer_ == peer::open) ? "open" : "closed";
        state["unplugged_secs"] = unplugged(now) ? unplug_until_ - now : 0.0;
        state["vanished_secs"] = vanished() ? std::max(vanish_until_ - now, 0.0) : 0.0;
        state["pty"] = vanished() ? "" : slave_path_;
        result.answer = state.dump();
    }
    // Every control line is logged with its answer before the effects it asks for are started.
    auto line = event_log::event(now, "control");
    line["line"] = text;
    line["answer"] = result.answer;
    log_.write(line);
    if (result.send_stale)
        queue_reply(result.stale, "stale", now);
    if (result.unplug_secs > 0)
        start_unplug(result.unplug_secs, now);
    if (result.vanish_secs > 0)
        start_vanish(result.vanish_secs, now);
    if (result.quit)
        stop_ = true;
    // Answered last, so that a fault is in force once its "ok" arrives.
    const std::string answer = result.answer + "\n";
    send(client.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
}

int open_control_socket(const std::string &path)
{
    sockaddr_un address{};
    // sun_path must also hold the terminating NUL, hence the >= test.
    if (path.size() >= sizeof address.sun_path)
        usage_failure("--control path too long: " + path);
    struct stat info {};
    // lstat does not follow links, so a symlink at path counts as not a socket and is refused. An
    // old socket file is removed so that bind can succeed.
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode))
            usage_failure("--control " + path + " exists and is not a socket");
        unlink(path.c_str());
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
        usage_failure("cannot listen on " + path + ": " + std::strerror(errno));
    return fd;
}
