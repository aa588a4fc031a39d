#include "cli/console.h"

#include <csignal>
#include <ctime>

#include <unistd.h>

static volatile std::sig_atomic_t interrupted;

static void note_interrupt(int)
{
    interrupted = 1;
}

void console_sleep_ms(unsigned milliseconds)
{
    timespec wanted = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    timespec left = {0, 0};
    // A signal cuts the sleep short; the caller looks at the interrupt flag.
    nanosleep(&wanted, &left);
}

double console_monotonic_seconds(void)
{
    timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void console_catch_interrupts(void)
{
    struct sigaction action = {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a sleep or read in progress returns at once.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool console_interrupted(void)
{
    return interrupted != 0;
}

bool console_stderr_is_terminal(void)
{
    return isatty(STDERR_FILENO) == 1;
}

bool console_stdout_is_terminal(void)
{
    return isatty(STDOUT_FILENO) == 1;
}

void console_binary_stdout(void) {}

bool console_sync_file(std::FILE *file)
{
    return std::fflush(file) == 0 && fsync(fileno(file)) == 0;
}
