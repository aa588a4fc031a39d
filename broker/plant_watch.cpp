/*
 * Opens, starts and closes the collector's optional status server and the plant_view it serves.
 * Opening binds the listen address early and makes the view. Starting hands the server a site that
 * renders from the view, then prints the URL. Closing stops the server before freeing the view.
 * Without --listen, each step does nothing and returns true.
 */
#include "broker/plant_watch.h"

#include <cstdio>
#include <cstring>

#include "audit/line_priority.h"
#include "broker/plant_render.h"

namespace {

// A host as a URL has it: an IPv6 address in brackets.
void format_host_port(char *text, std::size_t size, const status_address &address)
{
    // Any colon in the host is taken to mean IPv6, and the host is bracketed: "::1" on port 8080
    // gives "[::1]:8080".
    const bool ipv6 = std::strchr(address.host, ':') != nullptr;
    std::snprintf(text, size, "%s%s%s:%d", ipv6 ? "[" : "", address.host, ipv6 ? "]" : "", address.port);
}

} // namespace

bool plant_watch_open(plant_watch &watch, const collect_request &request)
{
    if (!request.listen)
        return true;
    const status_address &address = *request.listen;
    char why[256];
    watch.server = status_server_open(address, why, sizeof why);
    if (!watch.server) {
        std::fprintf(stderr, LINE_ERROR "torvactl: cannot serve the status on %s port %d (%s)\n", address.host,
                     address.port, why);
        return false;
    }
    if (!status_address_is_loopback(address))
        std::fprintf(stderr,
                     LINE_WARNING "torvactl: the status on %s port %d is open to anyone who can reach it, without a "
                                  "password: it shows every station's figures and boxes\n",
                     address.host, address.port);
    // The view is made only after the server opened, so without --listen, or when the open fails,
    // both stay null together.
    watch.view = std::make_unique<plant_view>(request.broker.address.prefix, request.log_path,
                                              request.version ? request.version : "");
    return true;
}

bool plant_watch_start(plant_watch &watch, const collect_request &request)
{
    if (!watch.server)
        return true;
    if (!status_server_start(*watch.server, plant_status_site(*watch.view))) {
        std::fprintf(stderr, LINE_ERROR "torvactl: cannot start the status server's thread\n");
        return false;
    }
    // Room for the host plus the brackets, the colon and the port.
    char where[STATUS_HOST_SIZE + 16];
    format_host_port(where, sizeof where, *request.listen);
    std::fprintf(stderr, LINE_NOTE "torvactl: status: http://%s/ (the plant's page, /status.json and /metrics)\n",
                 where);
    return true;
}

void plant_watch_close(plant_watch &watch)
{
    // The server's threads read the view: they end first.
    status_server_close(watch.server);
    watch.server = nullptr;
    watch.view.reset();
}
