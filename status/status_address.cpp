/*
 * Parses --listen's [HOST:]PORT into a status_address and tells whether an address is loopback.
 * The host's characters and the port's range are both checked before anything is copied. On false
 * the address is left untouched, since the port is written only by a successful parse and the host
 * only after both checks pass.
 */
#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "status/status_address.h"

namespace {

const char *const DEFAULT_HOST = "127.0.0.1";

bool parse_port(const char *text, int &port)
{
    const std::size_t length = std::strlen(text);
    // More than five characters is refused before accumulating, so value stays below 100000 and
    // cannot overflow; leading zeros pass, so "09100" is port 9100.
    if (length == 0 || length > 5)
        return false;
    int value = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        if (!is_ascii_digit(*c))
            return false;
        value = value * 10 + (*c - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}

// A name or an IPv4 address: letters, digits, dots, hyphens and
// underscores. Within brackets, an IPv6 address: hex digits, colons, dots.
bool host_fits(const char *host, std::size_t length, bool bracketed)
{
    // Refusing STATUS_HOST_SIZE or more leaves room for the terminator in address.host.
    if (length == 0 || length >= STATUS_HOST_SIZE)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = host[i];
        const bool hex = is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        const bool fits = bracketed ? hex || c == ':' || c == '.'
                                    : is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                          c == '.' || c == '-' || c == '_';
        if (!fits)
            return false;
    }
    return true;
}

} // namespace

// Here, apart from the server, so that checking a command line needs no
// server linked in.
const char *status_server_missing(void)
{
#ifdef TORVA_STATUS_SERVER
    return nullptr;
#else
    return "this build of torvactl has no HTTP server: its HTTP library, cpp-httplib as Debian ships it, is a "
           "Linux library only; run the station on Linux to serve its status";
#endif
}

bool parse_status_address(const char *text, status_address &address)
{
    const char *host = DEFAULT_HOST;
    std::size_t host_length = std::strlen(DEFAULT_HOST);
    const char *port = text;
    bool bracketed = false;
    if (text[0] == '[') {
        // Only "]:" closes a bracketed host: "[::1]:9100" gives host "::1", length 3, and port
        // "9100"; a bracket with no port after it is refused.
        const char *close = std::strstr(text, "]:");
        if (!close)
            return false;
        host = text + 1;
        host_length = static_cast<std::size_t>(close - host);
        port = close + 2;
        bracketed = true;
    } else if (const char *colon = std::strchr(text, ':')) {
        host = text;
        host_length = static_cast<std::size_t>(colon - text);
        port = colon + 1;
    }
    if (!host_fits(host, host_length, bracketed) || !parse_port(port, address.port))
        return false;
    // The host is not terminated where it ends in text, so only host_length bytes are copied.
    std::snprintf(address.host, sizeof address.host, "%.*s", static_cast<int>(host_length), host);
    return true;
}

bool status_address_is_loopback(const status_address &address)
{
    const char *host = address.host;
    return std::strncmp(host, "127.", 4) == 0 || std::strcmp(host, "::1") == 0 || std::strcmp(host, "localhost") == 0;
}
