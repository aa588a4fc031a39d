// What the status server needs of a connection beyond the HTTP library:
// waits with a time limit, reads and writes that never block, and its
// threads' priority. unix/status_socket.cpp fills it; torvactl.exe serves
// no status.
#pragma once

#include <cstddef>

enum socket_wait { SOCKET_READY, SOCKET_NOT_YET, SOCKET_FAILED };

// Ready to read (or to write) within ms milliseconds (0: now).
socket_wait status_socket_wait(int sock, bool for_writing, int ms);
// What can be read now: the bytes read, 0 when the client has closed, -1
// when nothing could be read.
long status_socket_receive(int sock, char *buffer, std::size_t size);
// Something has arrived that is not read yet.
bool status_socket_has_input(int sock);
// What can be written now: the bytes written (0 when none fit), -1 when the
// connection failed. A closed connection never raises a signal.
long status_socket_send(int sock, const char *data, std::size_t size);
// The listening socket may take a port that a closed connection still
// holds, never one another program listens on.
void status_socket_reuse_address(int sock);
// Each write goes out at once, not after the client's acknowledgement of
// the one before.
void status_socket_send_at_once(int sock);
void status_socket_close(int sock);
// The calling thread yields the processor to the process's other threads.
void status_thread_yield(void);
