// torva_sim's event loop: one thread, one poll loop. Received bytes are given
// the arrival times they would have on a 300 baud line and are framed when
// that time comes; replies wait the answer delay and then go out one byte per
// byte time. The members are spread over sim_serving.cpp (the line),
// sim_pty.cpp (the pseudo-terminal) and sim_control_socket.cpp (the control
// channel).
#pragma once

#include <cstdio>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "tools/sim_log.h"
#include "tools/sim_options.h"
#include "tools/sim_protocol.h"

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
    simulator(const options &opts, int master, const std::string &slave_path, FILE *log_out);

    void set_signal_fd(int fd) { signal_fd_ = fd; }
    void set_control_fd(int fd) { control_fd_ = fd; }
    void log_start();
    void run();
    void log_stop();
    // Removes the link (if it still points at this pty) and closes the pty.
    void close_line();

private:
    // sim_serving.cpp
    void step(double now);
    int poll_timeout_ms(double now) const;
    void wait_and_dispatch(double now);
    bool read_master(double now);
    void deliver_due_bytes(double now);
    void handle_frame(const frame_event &ev, double at);
    void queue_reply(const std::string &bytes, const std::string &fault, double ready);
    void transmit_due(double now);
    void drop_output(double now, const char *reason);
    // The adapter's side with --latency: bytes off the line wait in held_.
    void hold(const std::string &bytes, double now);
    void release_held(double now);
    bool write_burst(size_t count, double now);
    bool unplugged(double now) const { return now < unplug_until_; }
    void start_unplug(double secs, double now);
    void lose_incoming(double now, const char *fault);
    // Why output cannot go out now, or nullptr when the line is up.
    const char *line_down(double now) const;

    // sim_pty.cpp
    bool master_hung_up() const;
    void check_peer(double now);
    void mark_peer(peer seen, double now);
    void discard_unread_input();
    bool vanished() const { return master_ < 0; }
    void start_vanish(double secs, double now);
    void reappear(double now);

    // sim_control_socket.cpp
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
    // --latency: bytes that crossed the line, waiting in the adapter until
    // its timer's next beat (beats every latency_secs_ from timer_epoch_).
    double latency_secs_;
    double timer_epoch_;
    std::string held_;
    double release_at_ = 0;
    double next_write_at_ = 0;
    double write_retry_at_ = 0;
    // open_pty leaves the slave closed after one open, so even the first open
    // by the program shows as POLLHUP going away.
    peer peer_ = peer::closed;
    double next_peer_check_ = 0;
    double unplug_until_ = 0;
    bool unplug_logged_end_ = true;
    double vanish_until_ = 0;
    std::vector<control_client> clients_;
    bool stop_ = false;
};

// How often a closed port is looked at again: a pty master whose slave is
// closed reports POLLHUP on every poll, so it is left out of the poll then.
constexpr double CLOSED_RECHECK_SECS = 0.05;

// Opens a pty pair in raw mode at 300 baud; returns the master (non-blocking)
// and sets slave_path, or returns -1.
int open_pty(std::string &slave_path);
// Points the symbolic link at target, replacing an older link atomically;
// returns why it could not, or an empty string.
std::string make_link(const std::string &link, const std::string &target);
// Removes the link if it still points at target.
void remove_link(const std::string &link, const std::string &target);

// Listens on a UNIX stream socket at path, replacing an old socket file.
int open_control_socket(const std::string &path);
