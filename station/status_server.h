// The station's status over HTTP, read-only: GET / (a page), /status.json
// and /metrics, served on a thread of its own from a snapshot of the screen.
// Nothing it serves changes what the station does.
#pragma once

#include <cstddef>

#include "station/station_screen.h"

enum { STATUS_HOST_SIZE = 256 };

struct status_address {
    // A name or an address; an IPv6 one without its brackets.
    char host[STATUS_HOST_SIZE];
    int port;
};

// "[HOST:]PORT": the host 127.0.0.1 when left out, an IPv6 address in
// brackets ("[::1]:9100"), the port from 1 to 65535. False for anything else.
bool parse_status_address(const char *text, status_address &address);
enum { HTTP_METHOD_MAX = 32 };
// A method in HTTP's grammar that the HTTP library does not parse (PROPFIND,
// BREW): the server answers it 405, as any method but GET and HEAD, where
// the library would answer 400.
bool http_method_unparsed(const char *method);
// Only this machine can reach the address: 127.x.x.x, ::1 or localhost.
bool status_address_is_loopback(const status_address &address);
// Why this build of torvactl serves no status; null when it does.
const char *status_server_missing(void);

struct status_server;
// Binds and listens, before any box opens. Null, with the system's reason
// in why, when the address cannot be had (in use, not this machine's).
status_server *status_server_open(const status_address &address, char *why, std::size_t size);
// Serves the screen on a thread of its own; false when no thread started.
bool status_server_start(status_server &server, station_screen &screen);
// Stops listening, ends the requests in flight and frees the server.
void status_server_close(status_server *server);
