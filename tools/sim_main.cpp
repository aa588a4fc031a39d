// torva_sim: a simulated motor controller on a pseudo-terminal.
//
// One thread, one poll loop. Received bytes are given the arrival times they
// would have on a 300 baud line and are framed when that time comes; replies
// wait the answer delay and then go out one byte per byte time. README.md
// describes the options, the control channel and the log.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tools/sim_control.h"
#include "tools/sim_protocol.h"

namespace {

const int EXIT_BAD_USAGE = 2;
// 300 baud, 10 bits per byte (start, 8 data, stop).
const double BYTE_SECS = 10.0 / 300.0;
// How long the line must be quiet before skipped bytes are logged.
const double JUNK_QUIET_SECS = 0.2;
// How often a closed port is looked at again: a pty master whose slave is
// closed reports POLLHUP on every poll, so it is left out of the poll then.
const double CLOSED_RECHECK_SECS = 0.05;
const size_t MAX_CONTROL_CLIENTS = 8;
const size_t MAX_CONTROL_LINE = 1024;

struct options {
    std::string link;
    std::string log;
    std::string control;
    bool fast = false;
    int answer_delay_ms = 20;
    unsigned seed = 1;
    motor_state state;
    bool no_setting_reply = false;
    reply_faults faults;
};

double now_secs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class event_log {
public:
    explicit event_log(FILE *out) : out_(out) {}

    // Starts an event line; the caller adds fields and passes it to write().
    static nlohmann::ordered_json event(double t, const char *name)
    {
        nlohmann::ordered_json line;
        line["t"] = t;
        line["event"] = name;
        return line;
    }

    // Times come first, written with exactly six decimals (the library's
    // double form can show 1402.8577540000001). ensure_ascii: bytes above 127
    // appear as \u0080..\u00ff.
    void write(nlohmann::ordered_json line)
    {
        std::string times;
        for (const char *key : {"t", "t_first"}) {
            if (!line.contains(key))
                continue;
            char field[64];
            std::snprintf(field, sizeof field, "\"%s\":%.6f,", key, line[key].get<double>());
            times += field;
            line.erase(key);
        }
        const std::string rest = line.dump(-1, ' ', true);
        std::fprintf(out_, "{%s%s\n", times.c_str(), rest.c_str() + 1);
        std::fflush(out_);
    }

private:
    FILE *out_;
};

struct timed_byte {
    char byte;
    double at;
};

struct out_chunk {
    std::string bytes;
    std::string fault;
    double ready = 0;
    size_t sent = 0;
    double first_at = 0;
    bool logged = false;
};

struct control_client {
    int fd;
    std::string buffer;
};

enum class peer { open, closed };

class simulator {
public:
    simulator(const options &opts, int master, const std::string &slave_path, FILE *log_out)
        : opts_(opts), master_(master), slave_path_(slave_path), log_(log_out), random_(opts.seed),
          byte_secs_(opts.fast ? 0.0 : BYTE_SECS),
          answer_delay_(opts.fast ? 0.0 : opts.answer_delay_ms / 1000.0)
    {
        sim_.state = opts.state;
        sim_.faults = opts.faults;
        sim_.setting_reply = !opts.no_setting_reply;
    }

    void set_signal_fd(int fd) { signal_fd_ = fd; }
    void set_control_fd(int fd) { control_fd_ = fd; }
    void log_start();
    void run();
    void log_stop();

private:
    void step(double now);
    int poll_timeout_ms(double now) const;
    void wait_and_dispatch(double now);
    bool master_hung_up() const;
    void check_peer(double now);
    void mark_peer(peer seen, double now);
    void discard_unread_input();
    bool read_master(double now);
    void deliver_due_bytes(double now);
    void handle_frame(const frame_event &ev, double at);
    void queue_reply(const std::string &bytes, const std::string &fault, double ready);
    void transmit_due(double now);
    void drop_output(double now, const char *reason);
    bool unplugged(double now) const { return now < unplug_until_; }
    void start_unplug(double secs, double now);
    void accept_control();
    void read_control(control_client &client, double now);
    void run_control_line(control_client &client, const std::string &line, double now);

    const options &opts_;
    int master_;
    std::string slave_path_;
    int signal_fd_ = -1;
    int control_fd_ = -1;
    event_log log_;
    std::mt19937 random_;
    double byte_secs_;
    double answer_delay_;

    motor_sim sim_;
    frame_splitter splitter_;
    std::deque<timed_byte> incoming_;
    double last_arrival_ = 0;
    std::deque<out_chunk> outgoing_;
    double next_write_at_ = 0;
    double write_retry_at_ = 0;
    // open_pty leaves the slave closed after one open, so even the first open
    // by the program shows as POLLHUP going away.
    peer peer_ = peer::closed;
    double next_peer_check_ = 0;
    double unplug_until_ = 0;
    bool unplug_logged_end_ = true;
    std::vector<control_client> clients_;
    bool stop_ = false;
};

void simulator::log_start()
{
    auto line = event_log::event(now_secs(), "start");
    line["pty"] = slave_path_;
    line["fast"] = opts_.fast;
    line["state"] = state_json(sim_);
    log_.write(line);
}

void simulator::log_stop()
{
    log_.write(event_log::event(now_secs(), "stop"));
}

void simulator::run()
{
    while (!stop_) {
        const double now = now_secs();
        step(now);
        wait_and_dispatch(now);
    }
}

// Everything that is due by the clock.
void simulator::step(double now)
{
    if (peer_ == peer::closed && now >= next_peer_check_)
        check_peer(now);
    if (!unplug_logged_end_ && !unplugged(now)) {
        auto line = event_log::event(now, "fault");
        line["fault"] = "unplug";
        line["phase"] = "end";
        log_.write(line);
        unplug_logged_end_ = true;
    }
    deliver_due_bytes(now);
    if (incoming_.empty() && splitter_.has_junk() && now - last_arrival_ >= JUNK_QUIET_SECS) {
        std::vector<frame_event> events;
        splitter_.flush_junk(events);
        for (const frame_event &ev : events)
            handle_frame(ev, now);
    }
    transmit_due(now);
}

int simulator::poll_timeout_ms(double now) const
{
    double wake = now + 1.0;
    if (!incoming_.empty())
        wake = std::min(wake, incoming_.front().at);
    if (!outgoing_.empty())
        wake = std::min(wake, std::max({outgoing_.front().ready, next_write_at_, write_retry_at_}));
    if (splitter_.has_junk())
        wake = std::min(wake, last_arrival_ + JUNK_QUIET_SECS);
    if (!unplug_logged_end_)
        wake = std::min(wake, unplug_until_);
    if (peer_ == peer::closed)
        wake = std::min(wake, next_peer_check_);
    const double ms = std::ceil((wake - now) * 1000.0);
    return ms <= 0 ? 0 : static_cast<int>(ms);
}

void simulator::wait_and_dispatch(double now)
{
    std::vector<pollfd> fds;
    fds.push_back({signal_fd_, POLLIN, 0});
    const bool watch_master = (peer_ != peer::closed);
    fds.push_back({watch_master ? master_ : -1, POLLIN, 0});
    fds.push_back({control_fd_, POLLIN, 0});
    for (const control_client &client : clients_)
        fds.push_back({client.fd, POLLIN, 0});

    const int ready = poll(fds.data(), fds.size(), poll_timeout_ms(now));
    if (ready <= 0)
        return;
    const double after = now_secs();
    if (fds[0].revents & POLLIN) {
        signalfd_siginfo info{};
        if (read(signal_fd_, &info, sizeof info) > 0)
            stop_ = true;
    }
    // Bytes written just before the peer closed are still read: on a real
    // line they would have reached the device.
    if ((fds[1].revents & (POLLIN | POLLHUP)) && !read_master(after) && (fds[1].revents & POLLHUP))
        mark_peer(peer::closed, after);
    if (fds[2].revents & POLLIN)
        accept_control();
    // Clients are read last and by index: a line may close its own client.
    for (size_t i = 3; i < fds.size(); ++i) {
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
            read_control(clients_[i - 3], after);
    }
    for (size_t i = clients_.size(); i-- > 0;) {
        if (clients_[i].fd < 0)
            clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

bool simulator::master_hung_up() const
{
    pollfd fd{master_, POLLIN, 0};
    return poll(&fd, 1, 0) < 0 || (fd.revents & POLLHUP);
}

void simulator::check_peer(double now)
{
    if (!master_hung_up()) {
        mark_peer(peer::open, now);
        return;
    }
    // The program may have opened, written and closed between two looks;
    // what it wrote is still to be read.
    if (read_master(now)) {
        while (read_master(now)) {
        }
        mark_peer(peer::closed, now);
    }
    next_peer_check_ = now + CLOSED_RECHECK_SECS;
}

// The master shows POLLHUP while nobody holds the slave, once it has been
// opened at least once.
void simulator::mark_peer(peer seen, double now)
{
    if (peer_ == seen)
        return;
    peer_ = seen;
    log_.write(event_log::event(now, seen == peer::open ? "open" : "close"));
    if (seen == peer::closed) {
        next_peer_check_ = now + CLOSED_RECHECK_SECS;
        drop_output(now, "port closed");
        discard_unread_input();
    }
}

// A serial driver forgets what the program did not read when it closes the
// port; a pty keeps it for the next opener. Flushing it from a slave fd of our
// own restores the serial behaviour (our close is again a last close).
void simulator::discard_unread_input()
{
    const int slave = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0)
        return;
    tcflush(slave, TCIFLUSH);
    close(slave);
}

// Returns whether anything was read.
bool simulator::read_master(double now)
{
    char buffer[256];
    const ssize_t count = read(master_, buffer, sizeof buffer);
    if (count <= 0) {
        if (count < 0 && errno == EIO)
            mark_peer(peer::closed, now);
        return false;
    }
    mark_peer(peer::open, now);
    if (unplugged(now)) {
        auto line = event_log::event(now, "fault");
        line["fault"] = "unplug";
        line["lost"] = bytes_json(std::string(buffer, static_cast<size_t>(count)));
        log_.write(line);
        return true;
    }
    // Each byte takes a byte time on the line, after the one before it.
    for (ssize_t i = 0; i < count; ++i) {
        last_arrival_ = std::max(now, last_arrival_) + byte_secs_;
        incoming_.push_back({buffer[i], last_arrival_});
    }
    return true;
}

void simulator::deliver_due_bytes(double now)
{
    std::vector<frame_event> events;
    while (!incoming_.empty() && incoming_.front().at <= now) {
        const timed_byte byte = incoming_.front();
        incoming_.pop_front();
        events.clear();
        splitter_.push(byte.byte, events);
        for (const frame_event &ev : events)
            handle_frame(ev, byte.at);
    }
}

void simulator::handle_frame(const frame_event &ev, double at)
{
    if (ev.kind != frame_kind::command) {
        auto line = event_log::event(at, frame_kind_name(ev.kind));
        line["bytes"] = bytes_json(ev.bytes);
        if (!ev.reason.empty())
            line["reason"] = ev.reason;
        log_.write(line);
        return;
    }
    const command_outcome outcome = sim_.execute(ev.bytes);
    auto line = event_log::event(at, outcome.accepted ? "command" : "rejected");
    line["bytes"] = bytes_json(ev.bytes);
    if (!outcome.accepted)
        line["reason"] = outcome.reason;
    if (outcome.changed_state)
        line["state"] = state_json(sim_);
    log_.write(line);
    if (outcome.reply.empty())
        return;

    const shaped_reply shaped = shape_reply(sim_.faults, ev.bytes, outcome.reply, random_);
    if (shaped.bytes.empty()) {
        auto fault = event_log::event(at, "fault");
        fault["fault"] = shaped.fault;
        fault["suppressed"] = bytes_json(outcome.reply);
        log_.write(fault);
        return;
    }
    queue_reply(shaped.bytes, shaped.fault, at + answer_delay_);
}

void simulator::queue_reply(const std::string &bytes, const std::string &fault, double ready)
{
    out_chunk chunk;
    chunk.bytes = bytes;
    chunk.fault = fault;
    chunk.ready = ready;
    outgoing_.push_back(chunk);
}

// Writes what is due: one byte per byte time, or everything when fast. Bytes
// written while the port is closed would wait in the pty for the next opener,
// which a real line would never deliver, so they are dropped instead.
void simulator::transmit_due(double now)
{
    while (!outgoing_.empty()) {
        out_chunk &chunk = outgoing_.front();
        if (now < chunk.ready || now < next_write_at_ || now < write_retry_at_)
            return;
        if (peer_ != peer::closed && master_hung_up())
            mark_peer(peer::closed, now);
        if (peer_ == peer::closed || unplugged(now)) {
            drop_output(now, peer_ == peer::closed ? "port closed" : "unplugged");
            return;
        }
        const size_t count = (byte_secs_ > 0) ? 1 : chunk.bytes.size() - chunk.sent;
        if (chunk.sent == 0)
            chunk.first_at = now;
        // Logged before its last byte goes out, so whoever has read the whole
        // reply finds it in the log already.
        if (chunk.sent + count == chunk.bytes.size() && !chunk.logged) {
            auto line = event_log::event(now, "reply");
            line["bytes"] = bytes_json(chunk.bytes);
            line["t_first"] = chunk.first_at;
            if (!chunk.fault.empty())
                line["fault"] = chunk.fault;
            log_.write(line);
            chunk.logged = true;
        }
        const ssize_t written = write(master_, chunk.bytes.data() + chunk.sent, count);
        if (written < 0) {
            if (errno == EIO)
                mark_peer(peer::closed, now);
            else
                write_retry_at_ = now + 0.01;
            return;
        }
        chunk.sent += static_cast<size_t>(written);
        next_write_at_ = now + byte_secs_;
        if (chunk.sent < chunk.bytes.size())
            continue;
        outgoing_.pop_front();
    }
}

void simulator::drop_output(double now, const char *reason)
{
    for (const out_chunk &chunk : outgoing_) {
        auto line = event_log::event(now, "lost");
        line["bytes"] = bytes_json(chunk.bytes.substr(chunk.sent));
        line["reason"] = reason;
        log_.write(line);
    }
    outgoing_.clear();
}

void simulator::start_unplug(double secs, double now)
{
    unplug_until_ = now + secs;
    unplug_logged_end_ = false;
    auto line = event_log::event(now, "fault");
    line["fault"] = "unplug";
    line["phase"] = "start";
    line["secs"] = secs;
    log_.write(line);
    drop_output(now, "unplugged");
    std::vector<frame_event> junk;
    splitter_.flush_junk(junk);
    for (const frame_event &ev : junk)
        handle_frame(ev, now);
    // What was on its way in, even a frame half received, is lost with the line.
    std::string lost = splitter_.pending();
    for (const timed_byte &byte : incoming_)
        lost += byte.byte;
    incoming_.clear();
    splitter_ = frame_splitter();
    if (!lost.empty()) {
        auto lost_line = event_log::event(now, "fault");
        lost_line["fault"] = "unplug";
        lost_line["lost"] = bytes_json(lost);
        log_.write(lost_line);
    }
}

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
    if (count <= 0) {
        close(client.fd);
        client.fd = -1;
        return;
    }
    client.buffer.append(buffer, static_cast<size_t>(count));
    size_t end;
    while (client.fd >= 0 && (end = client.buffer.find('\n')) != std::string::npos) {
        std::string line = client.buffer.substr(0, end);
        client.buffer.erase(0, end + 1);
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
    if (result.state_query) {
        nlohmann::json state = state_json(sim_);
        state["port"] = (peer_ == peer::open) ? "open" : "closed";
        state["unplugged_secs"] = unplugged(now) ? unplug_until_ - now : 0.0;
        result.answer = state.dump();
    }
    auto line = event_log::event(now, "control");
    line["line"] = text;
    line["answer"] = result.answer;
    log_.write(line);
    const std::string answer = result.answer + "\n";
    send(client.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    if (result.send_stale)
        queue_reply(result.stale, "stale", now);
    if (result.unplug_secs > 0)
        start_unplug(result.unplug_secs, now);
    if (result.quit)
        stop_ = true;
}

// ---- start-up ---------------------------------------------------------------

[[noreturn]] void usage_failure(const std::string &message)
{
    std::fprintf(stderr, "torva_sim: %s\n", message.c_str());
    std::exit(EXIT_BAD_USAGE);
}

int open_pty(std::string &slave_path)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    const char *name = ptsname(master);
    if (name == nullptr)
        return -1;
    slave_path = name;
    // Raw on the pair, so neither side echoes or translates line ends even if
    // the peer never sets a mode. The settings outlive a close of the slave.
    termios mode{};
    tcgetattr(master, &mode);
    cfmakeraw(&mode);
    cfsetispeed(&mode, B300);
    cfsetospeed(&mode, B300);
    tcsetattr(master, TCSANOW, &mode);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // Before its first open a slave does not show as hung up; one open and
    // close of our own makes the program's first open visible like any other.
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0)
        close(slave);
    return master;
}

// Replaces the link atomically so a reader never finds it missing.
void make_link(const std::string &link, const std::string &target)
{
    struct stat info {};
    if (lstat(link.c_str(), &info) == 0 && !S_ISLNK(info.st_mode))
        usage_failure("--link " + link + " exists and is not a symbolic link");
    const std::string temporary = link + ".tmp" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), link.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        unlink(temporary.c_str());
        usage_failure("cannot create link " + link + ": " + why);
    }
}

void remove_link(const std::string &link, const std::string &target)
{
    char points_to[4096];
    const ssize_t length = readlink(link.c_str(), points_to, sizeof points_to - 1);
    if (length < 0)
        return;
    points_to[length] = '\0';
    if (target == points_to)
        unlink(link.c_str());
}

int open_control_socket(const std::string &path)
{
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        usage_failure("--control path too long: " + path);
    struct stat info {};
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

int open_signal_fd()
{
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopping, nullptr);
    // A log reader or control client that goes away must not end the run.
    signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &stopping, SFD_CLOEXEC);
}

CLI::Validator text_validator()
{
    return CLI::Validator(
        [](std::string &text) {
            return valid_text(text) ? std::string() : std::string("must be printable ASCII, at most 64 characters");
        },
        "TEXT");
}

// Parses the command line; exits 0 after --help and 2 on bad input.
options parse_options(int argc, char **argv)
{
    options opts;
    CLI::App app{"Simulated Torva motor controller on a pseudo-terminal"};
    app.add_option("--link", opts.link, "Keep a symbolic link to the pty at this path");
    app.add_option("--log", opts.log, "Write the JSON event log to this file (default: stdout)");
    app.add_option("--control", opts.control, "Listen for control commands on this UNIX socket");
    app.add_flag("--fast", opts.fast, "No line pacing and no answer delay");
    app.add_option("--answer-delay", opts.answer_delay_ms, "Milliseconds before a reply starts")
        ->check(CLI::Range(0, 10000))
        ->capture_default_str();
    app.add_option("--seed", opts.seed, "Seed for noise bytes")->capture_default_str();
    app.add_option("--speed-nc", opts.state.speed_nc, "C-NC speed")->check(CLI::Range(0, 9999))->capture_default_str();
    app.add_option("--speed-n", opts.state.speed_n, "C-N speed")->check(CLI::Range(0, 9999))->capture_default_str();
    app.add_option("--speed-p", opts.state.speed_p, "C-P speed")->check(CLI::Range(0, 9999))->capture_default_str();
    app.add_option("--direction", opts.state.direction, "Direction: 0 CCW, 1 CW")
        ->check(CLI::IsMember({0, 1}))
        ->capture_default_str();
    app.add_option("--mode", opts.state.mode, "Reversing mode: 0, 78, 93 or 108")
        ->check(CLI::IsMember({0, 78, 93, 108}))
        ->capture_default_str();
    app.add_option("--id", opts.state.id, "Identification text")->check(text_validator())->capture_default_str();
    app.add_option("--version", opts.state.version, "Version text")->check(text_validator())->capture_default_str();
    app.add_flag("--no-setting-reply", opts.no_setting_reply, "Do not answer setting commands");
    app.add_flag("--silent", opts.faults.silent, "Answer nothing");
    app.add_option("--drop", opts.faults.drop_in, "Drop the Nth reply")->check(CLI::Range(0, 1000000));
    app.add_flag("--long", opts.faults.long_next, "Make the first reply an over-long line");
    app.add_option("--noise", opts.faults.noise_next, "Noise bytes before the first reply")->check(CLI::Range(0, 100));
    app.add_flag("--upper-ok", opts.faults.upper_ok, "Answer *stop with OK");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int code = app.exit(e);
        std::exit(code == 0 ? 0 : EXIT_BAD_USAGE);
    }
    return opts;
}

} // namespace

int main(int argc, char **argv)
{
    const options opts = parse_options(argc, argv);

    FILE *log_out = stdout;
    if (!opts.log.empty()) {
        log_out = std::fopen(opts.log.c_str(), "w");
        if (log_out == nullptr)
            usage_failure("cannot open log file " + opts.log + ": " + std::strerror(errno));
    }
    const int signal_fd = open_signal_fd();
    std::string slave_path;
    const int master = open_pty(slave_path);
    if (master < 0 || signal_fd < 0) {
        std::fprintf(stderr, "torva_sim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    if (!opts.link.empty())
        make_link(opts.link, slave_path);
    const int control_fd = opts.control.empty() ? -1 : open_control_socket(opts.control);

    std::printf("%s\n", slave_path.c_str());
    std::fflush(stdout);

    simulator sim(opts, master, slave_path, log_out);
    sim.set_signal_fd(signal_fd);
    sim.set_control_fd(control_fd);
    sim.log_start();
    sim.run();
    sim.log_stop();

    if (!opts.link.empty())
        remove_link(opts.link, slave_path);
    if (control_fd >= 0) {
        close(control_fd);
        unlink(opts.control.c_str());
    }
    close(master);
    if (log_out != stdout)
        std::fclose(log_out);
    return 0;
}
