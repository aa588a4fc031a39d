// The status server's sockets on Linux and other POSIX systems.
#include "status/status_socket.h"

#include <cerrno>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Linux's nice is a thread's own, and 19 the least share of the processor.
const int YIELDING_NICE = 19;

} // namespace

socket_wait status_socket_wait(int sock, bool for_writing, int ms)
{
    pollfd watched = {sock, static_cast<short>(for_writing ? POLLOUT : POLLIN), 0};
    // A negative ms waits without limit, and 0 checks without waiting.
    const int ready = ::poll(&watched, 1, ms);
    if (ready > 0)
        return SOCKET_READY;
    // A timeout and a wait cut short by a signal both give not yet, so the caller polls again;
    // other errors fail.
    return ready == 0 || errno == EINTR ? SOCKET_NOT_YET : SOCKET_FAILED;
}

long status_socket_receive(int sock, char *buffer, std::size_t size)
{
    ssize_t got;
    do {
        // MSG_DONTWAIT makes an empty socket give -1 with EAGAIN instead of blocking; 0 means the
        // peer closed.
        got = ::recv(sock, buffer, size, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    return static_cast<long>(got);
}

bool status_socket_has_input(int sock)
{
    char next;
    // Peeks without consuming the byte: a closed peer and an empty socket both give false.
    return ::recv(sock, &next, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

long status_socket_send(int sock, const char *data, std::size_t size)
{
    // MSG_NOSIGNAL makes a vanished peer an EPIPE error instead of a SIGPIPE that would end the
    // process.
    const ssize_t sent = ::send(sock, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0)
        return static_cast<long>(sent);
    // A full send buffer reports 0 bytes sent, so the caller waits and sends again.
    return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

void status_socket_reuse_address(int sock)
{
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void status_socket_send_at_once(int sock)
{
    int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

void status_socket_close(int sock)
{
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

void status_thread_yield(void)
{
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), YIELDING_NICE);
}
