#include "audit/disk.h"
#include "session/console.h"

#include <atomic>
#include <csignal>
#include <ctime>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// Set by the signal handler on the main thread, read by every box's thread: a
// lock-free atomic is safe in a handler and between threads alike.
static std::atomic<int> interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt flag must be safe in a signal handler");

static void note_interrupt(int)
{
    interrupted.store(1);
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

void console_sleep_until(double deadline)
{
    if (!(deadline > 0.0))
        return;
    timespec until = {static_cast<time_t>(deadline), 0};
    until.tv_nsec = static_cast<long>((deadline - static_cast<double>(until.tv_sec)) * 1e9);
    if (until.tv_nsec >= 1000000000L)
        until.tv_nsec = 999999999L;
    // A signal cuts the sleep short; the caller looks at the interrupt flag.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

void console_catch_interrupts(void)
{
    struct sigaction action = {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a sleep or read in progress returns at once.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A file grown to the process's size limit fails its write (EFBIG), said
    // as any full disk is, rather than ending the program mid-record.
    signal(SIGXFSZ, SIG_IGN);
}

bool console_interrupted(void)
{
    return interrupted.load() != 0;
}

// Blocked in every thread rather than caught: no handler runs, no thread's
// sleep or read is cut short, and the main thread takes it when it looks.
static sigset_t reload_signal(void)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    return set;
}

bool console_catch_reload(void)
{
    const sigset_t set = reload_signal();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

bool console_reload_asked(void)
{
    const sigset_t set = reload_signal();
    const timespec no_wait = {0, 0};
    bool asked = false;
    // Several asked for before one look are taken as one.
    while (sigtimedwait(&set, nullptr, &no_wait) == SIGUSR1)
        asked = true;
    return asked;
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

console_file_lock console_lock_file(std::FILE *file)
{
    if (flock(fileno(file), LOCK_EX | LOCK_NB) == 0)
        return FILE_LOCKED;
    return errno == EWOULDBLOCK ? FILE_LOCK_HELD_ELSEWHERE : FILE_LOCK_FAILED;
}

bool console_sync_folder_of(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    const std::string folder = !slash ? "." : slash == path ? "/" : std::string(path, static_cast<std::size_t>(slash - path));
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

bool console_seek(std::FILE *file, std::int64_t offset, int whence)
{
    return fseeko(file, static_cast<off_t>(offset), whence) == 0;
}

std::int64_t console_tell(std::FILE *file)
{
    return static_cast<std::int64_t>(ftello(file));
}

console_path_kind console_path_kind_of(const char *path)
{
    struct stat seen;
    if (stat(path, &seen) != 0)
        return PATH_MISSING;
    if (S_ISREG(seen.st_mode))
        return PATH_FILE;
    if (S_ISDIR(seen.st_mode))
        return PATH_FOLDER;
    // Linux's memory devices (null, zero, full, random) are major 1.
    if (S_ISCHR(seen.st_mode))
        return major(seen.st_rdev) == 1 ? PATH_DISCARD : PATH_DEVICE;
    if (S_ISBLK(seen.st_mode))
        return PATH_DEVICE;
    return PATH_OTHER;
}

bool console_same_file(const char *a, const char *b)
{
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool console_same_device(const char *a, const char *b)
{
    char resolved_a[PATH_MAX], resolved_b[PATH_MAX];
    if (realpath(a, resolved_a) && realpath(b, resolved_b) && std::strcmp(resolved_a, resolved_b) == 0)
        return true;
    struct stat first, second;
    if (stat(a, &first) != 0 || stat(b, &second) != 0)
        return std::strcmp(a, b) == 0;
    if (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode))
        return first.st_rdev == second.st_rdev;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

struct console_thread {
    pthread_t id;
    void (*work)(void *);
    void *context;
};

static void *run_thread(void *started)
{
    console_thread *thread = static_cast<console_thread *>(started);
    thread->work(thread->context);
    return nullptr;
}

console_thread *console_start_thread(void (*work)(void *context), void *context)
{
    console_thread *thread = new (std::nothrow) console_thread{pthread_t(), work, context};
    if (!thread)
        return nullptr;
    // Signals are for the main thread, which only marks the run interrupted.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const int started = pthread_create(&thread->id, nullptr, run_thread, thread);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (started != 0) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void console_join_thread(console_thread *thread)
{
    pthread_join(thread->id, nullptr);
    delete thread;
}

static pthread_mutex_t shared_lock = PTHREAD_MUTEX_INITIALIZER;

void console_lock(void)
{
    pthread_mutex_lock(&shared_lock);
}

void console_unlock(void)
{
    pthread_mutex_unlock(&shared_lock);
}

bool console_host_name(char *name, std::size_t size)
{
    if (size == 0 || gethostname(name, size) != 0)
        return false;
    // POSIX leaves a name that was cut short unterminated.
    name[size - 1] = '\0';
    return name[0] != '\0';
}

bool console_stdout_takes_escapes(void)
{
    const char *term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) == 1 && term && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

int console_terminal_columns(void)
{
    winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

int console_terminal_rows(void)
{
    winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0)
        return size.ws_row;
    return 24;
}

// The stream's descriptor for the screen, made on first use. A terminal or a
// pipe is opened again, through /proc, as a description of our own that does
// not wait: O_NONBLOCK on the one we were given would reach the shell and every
// other program sharing it. A regular file never keeps a write waiting. A
// socket (the journal's stream, under systemd) cannot be opened again: it is
// sent to without waiting, call by call.
struct screen_stream {
    int descriptor = -1;
    bool socket = false;
};

static const screen_stream &screen_descriptor(console_stream stream)
{
    static screen_stream streams[2];
    screen_stream &made = streams[stream];
    if (made.descriptor >= 0)
        return made;
    const int given = stream == CONSOLE_STDOUT ? STDOUT_FILENO : STDERR_FILENO;
    made.descriptor = given;
    struct stat seen;
    if (fstat(given, &seen) != 0 || S_ISREG(seen.st_mode))
        return made;
    made.socket = S_ISSOCK(seen.st_mode);
    if (made.socket)
        return made;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", given);
    const int again = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened;
    if (again >= 0 && fstat(again, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino)
        made.descriptor = again;
    else if (again >= 0)
        close(again);
    return made;
}

long console_write_at_once(console_stream stream, const char *bytes, std::size_t size)
{
    const screen_stream &to = screen_descriptor(stream);
    const ssize_t written = to.socket ? send(to.descriptor, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                      : write(to.descriptor, bytes, size);
    if (written >= 0)
        return static_cast<long>(written);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

void console_wait_writable(console_stream stream, unsigned milliseconds)
{
    pollfd watched = {screen_descriptor(stream).descriptor, POLLOUT, 0};
    poll(&watched, 1, static_cast<int>(milliseconds));
}
