// A status server over HTTP, read-only: GET / (a page), /status.json and
// /metrics, served on a thread of its own. What each resource holds is its
// owner's (the station's, the collector's), rendered from a snapshot it takes
// for each request; nothing served changes what the owner does.
#pragma once

#include <cstddef>
#include <string>

#include "status/status_address.h"

enum { HTTP_METHOD_MAX = 32 };
// A method in HTTP's grammar that the HTTP library does not parse (PROPFIND,
// BREW): the server answers it 405, as any method but GET and HEAD, where
// the library would answer 400.
bool http_method_unparsed(const char *method);

enum status_resource { STATUS_PAGE, STATUS_JSON, STATUS_METRICS };

struct status_site {
    // Who answers, as the refusals name it: "the station", "the collector".
    const char *who;
    // The resource's body, from a snapshot taken for it; called on the
    // server's threads, several at once.
    std::string (*render)(void *context, status_resource resource);
    void *context;
};

struct status_server;
// Binds and listens, before anything else opens. Null, with the system's
// reason in why, when the address cannot be had (in use, not this machine's).
status_server *status_server_open(const status_address &address, char *why, std::size_t size);
// Serves the site on a thread of its own; false when no thread started.
bool status_server_start(status_server &server, const status_site &site);
// Stops listening, ends the requests in flight and frees the server.
void status_server_close(status_server *server);
