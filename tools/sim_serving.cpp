#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "tools/sim_serving.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "tools/sim_control.h"

namespace {

// 300 baud, 10 bits per byte (start, 8 data, stop).
const double BYTE_SECS = 10.0 / 300.0;
const double DEFAULT_ANSWER_DELAY_SECS = 0.020;
// How long the line must be quiet before skipped bytes are logged.
const double JUNK_QUIET_SECS = 0.2;
// What a full-speed USB packet carries besides its two status bytes: an
// adapter sends one as soon as this much is waiting.
const size_t USB_PACKET_DATA = 62;

// A fast line still answers after a given delay: a program that purges its
// input after writing a command never meets a reply on a real line before it.
double answer_delay_secs(const options &opts)
{
    if (opts.answer_delay_ms >= 0)
        return opts.answer_delay_ms / 1000.0;
    return opts.fast ? 0.0 : DEFAULT_ANSWER_DELAY_SECS;
}

} // namespace

simulator::simulator(const options &opts, int master, const std::string &slave_path, FILE *log_out)
    : opts_(opts), master_(master), slave_path_(slave_path), log_(log_out), random_(opts.seed),
      byte_secs_(opts.fast ? 0.0 : BYTE_SECS), answer_delay_(answer_delay_secs(opts)),
      latency_secs_(opts.latency_ms / 1000.0), timer_epoch_(now_secs())
{
    sim_.state = opts.state;
    sim_.faults = opts.faults;
    sim_.setting_reply = !opts.no_setting_reply;
}

void simulator::log_start()
{
    // The latency timer beats from the start, as the log gives it.
    timer_epoch_ = now_secs();
    auto line = event_log::event(timer_epoch_, "start");
    line["pty"] = slave_path_;
    line["fast"] = opts_.fast;
    line["latency_ms"] = opts_.latency_ms;
    line["state"] = state_json(sim_);
    log_.write(line);
}

void simulator::log_stop()
{
    log_.write(event_log::event(now_secs(), "stop"));
}

void simulator::close_line()
{
    if (vanished())
        return;
    if (!opts_.link.empty())
        remove_link(opts_.link, slave_path_);
    close(master_);
    master_ = -1;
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
    if (vanished() && now >= vanish_until_)
        reappear(now);
    else if (!vanished() && peer_ == peer::closed && now >= next_peer_check_)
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
    release_held(now);
}

int simulator::poll_timeout_ms(double now) const
{
    double wake = now + 1.0;
    if (!incoming_.empty())
        wake = std::min(wake, incoming_.front().at);
    if (!outgoing_.empty())
        wake = std::min(wake, std::max({outgoing_.front().ready, next_write_at_, write_retry_at_}));
    if (!held_.empty())
        wake = std::min(wake, std::max(release_at_, write_retry_at_));
    if (splitter_.has_junk())
        wake = std::min(wake, last_arrival_ + JUNK_QUIET_SECS);
    if (!unplug_logged_end_)
        wake = std::min(wake, unplug_until_);
    if (vanished())
        wake = std::min(wake, vanish_until_);
    else if (peer_ == peer::closed)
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
        if (const char *reason = line_down(now)) {
            drop_output(now, reason);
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
        if (latency_secs_ > 0)
            hold(chunk.bytes.substr(chunk.sent, count), now);
        const ssize_t written =
            latency_secs_ > 0 ? static_cast<ssize_t>(count) : write(master_, chunk.bytes.data() + chunk.sent, count);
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

const char *simulator::line_down(double now) const
{
    if (vanished())
        return "vanished";
    if (peer_ == peer::closed)
        return "port closed";
    return unplugged(now) ? "unplugged" : nullptr;
}

// The bytes wait for the timer's next beat; a beat at this very instant
// takes them.
void simulator::hold(const std::string &bytes, double now)
{
    if (held_.empty())
        release_at_ = timer_epoch_ + std::ceil((now - timer_epoch_) / latency_secs_) * latency_secs_;
    held_ += bytes;
}

// A full packet goes at once; the rest at the beat.
void simulator::release_held(double now)
{
    if (now < write_retry_at_)
        return;
    while (held_.size() >= USB_PACKET_DATA) {
        if (!write_burst(USB_PACKET_DATA, now))
            return;
    }
    if (!held_.empty() && now >= release_at_)
        write_burst(held_.size(), now);
}

bool simulator::write_burst(size_t count, double now)
{
    if (const char *reason = line_down(now)) {
        drop_output(now, reason);
        return false;
    }
    auto line = event_log::event(now, "burst");
    line["bytes"] = bytes_json(held_.substr(0, count));
    log_.write(line);
    const ssize_t written = write(master_, held_.data(), count);
    if (written < 0) {
        if (errno == EIO)
            mark_peer(peer::closed, now);
        else
            write_retry_at_ = now + 0.01;
        return false;
    }
    held_.erase(0, static_cast<size_t>(written));
    if (!held_.empty() && static_cast<size_t>(written) < count)
        write_retry_at_ = now + 0.01;
    return static_cast<size_t>(written) == count;
}

void simulator::drop_output(double now, const char *reason)
{
    if (!held_.empty()) {
        auto line = event_log::event(now, "lost");
        line["bytes"] = bytes_json(held_);
        line["reason"] = reason;
        log_.write(line);
        held_.clear();
    }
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
    lose_incoming(now, "unplug");
}

// What was on its way in, even a frame half received, is lost with the line;
// junk already complete is still logged as junk.
void simulator::lose_incoming(double now, const char *fault)
{
    std::vector<frame_event> junk;
    splitter_.flush_junk(junk);
    for (const frame_event &ev : junk)
        handle_frame(ev, now);
    std::string lost = splitter_.pending();
    for (const timed_byte &byte : incoming_)
        lost += byte.byte;
    incoming_.clear();
    splitter_ = frame_splitter();
    if (!lost.empty()) {
        auto lost_line = event_log::event(now, "fault");
        lost_line["fault"] = fault;
        lost_line["lost"] = bytes_json(lost);
        log_.write(lost_line);
    }
}
