// Where a status server listens: --listen's [HOST:]PORT, for the station and
// the collector alike.
#pragma once

enum { STATUS_HOST_SIZE = 256 };

struct status_address {
    // A name or an address; an IPv6 one without its brackets.
    char host[STATUS_HOST_SIZE];
    int port;
};

// "[HOST:]PORT": the host 127.0.0.1 when left out, an IPv6 address in
// brackets ("[::1]:9100"), the port from 1 to 65535. False for anything else.
bool parse_status_address(const char *text, status_address &address);
// Only this machine can reach the address: 127.x.x.x, ::1 or localhost.
bool status_address_is_loopback(const status_address &address);
// Why this build of torvactl serves no status; null when it does.
const char *status_server_missing(void);
