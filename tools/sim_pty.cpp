// The pseudo-terminal that stands for the serial line, and its link.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "tools/sim_serving.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
    // Emptied before the close is logged: whoever waits for the close in the
    // log and opens the port again must find nothing of the old opener's.
    if (seen == peer::closed)
        discard_unread_input();
    log_.write(event_log::event(now, seen == peer::open ? "open" : "close"));
    if (seen == peer::closed) {
        next_peer_check_ = now + CLOSED_RECHECK_SECS;
        drop_output(now, "port closed");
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

// The adapter is pulled out: the program's open port hangs up and the link
// goes away. Replies due and bytes on their way are lost with it.
void simulator::start_vanish(double secs, double now)
{
    vanish_until_ = now + secs;
    auto line = event_log::event(now, "fault");
    line["fault"] = "vanish";
    line["phase"] = "start";
    line["secs"] = secs;
    log_.write(line);
    if (vanished())
        return;
    drop_output(now, "vanished");
    lose_incoming(now, "vanish");
    close_line();
    // Not logged as a close: the program did not close the port, it lost it.
    peer_ = peer::closed;
}

// The adapter is back, as a new pty under the same link.
void simulator::reappear(double now)
{
    auto line = event_log::event(now, "fault");
    line["fault"] = "vanish";
    std::string path;
    const int master = open_pty(path);
    if (master < 0) {
        line["error"] = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        log_.write(line);
        vanish_until_ = now + 1.0;
        return;
    }
    master_ = master;
    slave_path_ = path;
    next_peer_check_ = now;
    line["phase"] = "end";
    line["pty"] = path;
    if (!opts_.link.empty()) {
        const std::string why = make_link(opts_.link, path);
        if (!why.empty())
            line["error"] = why;
    }
    log_.write(line);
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
std::string make_link(const std::string &link, const std::string &target)
{
    struct stat info {};
    if (lstat(link.c_str(), &info) == 0 && !S_ISLNK(info.st_mode))
        return link + " exists and is not a symbolic link";
    const std::string temporary = link + ".tmp" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), link.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        unlink(temporary.c_str());
        return "cannot create link " + link + ": " + why;
    }
    return "";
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
