// torva_sim: a simulated motor controller on a pseudo-terminal. README.md
// describes the options, the control channel and the log; the loop is in
// sim_serving.h.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/sim_options.h"
#include "tools/sim_serving.h"

namespace {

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
    if (!opts.link.empty()) {
        const std::string why = make_link(opts.link, slave_path);
        if (!why.empty())
            usage_failure("--link: " + why);
    }
    const int control_fd = opts.control.empty() ? -1 : open_control_socket(opts.control);

    std::printf("%s\n", slave_path.c_str());
    std::fflush(stdout);

    simulator sim(opts, master, slave_path, log_out);
    sim.set_signal_fd(signal_fd);
    sim.set_control_fd(control_fd);
    sim.log_start();
    sim.run();
    sim.log_stop();

    sim.close_line();
    if (control_fd >= 0) {
        close(control_fd);
        unlink(opts.control.c_str());
    }
    if (log_out != stdout)
        std::fclose(log_out);
    return 0;
}
