#include "broker/broker_url.h"

#include <cstdio>
#include <cstring>

namespace {

bool is_alnum(char c)
{
    // ASCII ranges only, so the result does not depend on the locale as isalnum can.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A host name's letters, digits, dots and hyphens, or an IPv4 address.
bool is_host_name(const char *text, std::size_t length)
{
    // The length must leave room for the terminating NUL in address.host.
    if (length == 0 || length >= BROKER_HOST_SIZE)
        return false;
    for (std::size_t i = 0; i < length; i++) {
        if (!is_alnum(text[i]) && text[i] != '.' && text[i] != '-')
            return false;
    }
    return true;
}

// Checks only the characters (hex digits, ':' and '.' for an embedded IPv4 part), not the
// address's structure; "::1" passes.
bool is_ipv6_text(const char *text, std::size_t length)
{
    if (length < 2 || length >= BROKER_HOST_SIZE)
        return false;
    for (std::size_t i = 0; i < length; i++) {
        const char c = text[i];
        if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F') && c != ':' && c != '.')
            return false;
    }
    return true;
}

bool parse_port(const char *text, std::size_t length, int &port)
{
    // At most five digits, so value stays within 99999 and cannot overflow an int.
    if (length == 0 || length > 5)
        return false;
    int value = 0;
    for (std::size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    // Port 0 is refused along with anything above 65535.
    if (value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}

// HOST, [IPV6] or either with :PORT.
const char *parse_authority(const char *text, std::size_t length, broker_address &address)
{
    // Credentials in the URL are refused outright rather than parsed.
    if (std::memchr(text, '@', length))
        return "the URL may not hold a user or a password: give --mqtt-user, and the password in "
               "TORVA_MQTT_PASSWORD";
    const char *host = text;
    std::size_t host_length = length;
    const char *port = nullptr;
    if (length > 0 && text[0] == '[') {
        const char *close = static_cast<const char *>(std::memchr(text, ']', length));
        if (!close || !is_ipv6_text(text + 1, static_cast<std::size_t>(close - text - 1)))
            return "its host is no IPv6 address in brackets";
        host = text + 1;
        host_length = static_cast<std::size_t>(close - host);
        // Anything after ']' must be ":PORT".
        if (close + 1 != text + length) {
            if (close[1] != ':')
                return "its host is no IPv6 address in brackets";
            port = close + 2;
        }
    } else if (const char *colon = static_cast<const char *>(std::memchr(text, ':', length))) {
        host_length = static_cast<std::size_t>(colon - text);
        port = colon + 1;
    }
    // A bracketed host was already checked by is_ipv6_text.
    if (host == text && !is_host_name(host, host_length))
        return "it names no host (letters, digits, '.' and '-', or an address)";
    // "host:" gives an empty port, which parse_port refuses.
    if (port && !parse_port(port, static_cast<std::size_t>(text + length - port), address.port))
        return "its port is not a number from 1 to 65535";
    // host_length is below BROKER_HOST_SIZE here by the checks above, so the copy and its NUL fit.
    std::memcpy(address.host, host, host_length);
    address.host[host_length] = '\0';
    return nullptr;
}

const char *check_prefix(const char *prefix)
{
    const std::size_t length = std::strlen(prefix);
    if (length == 0)
        return "it has no topic prefix after the host (mqtt://HOST/PREFIX)";
    // The 255 in the message is BROKER_PREFIX_SIZE less its NUL.
    if (length >= BROKER_PREFIX_SIZE)
        return "its topic prefix is too long (at most 255 bytes)";
    if (prefix[length - 1] == '/' || std::strstr(prefix, "//"))
        return "its topic prefix has an empty level";
    for (const char *c = prefix; *c; c++) {
        if (*c == '+' || *c == '#')
            return "its topic prefix holds a wildcard ('+' or '#')";
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == 0x7f)
            return "its topic prefix holds a control character";
        // The '?' check comes last in each byte's tests, so a wildcard or control byte before it
        // is reported first.
        if (*c == '?')
            return "it has a query ('?'), which a broker's URL does not take";
    }
    return nullptr;
}

} // namespace

const char *parse_broker_url(const char *url, broker_address &address)
{
    address = broker_address{};
    const char *rest = nullptr;
    if (std::strncmp(url, "mqtt://", 7) == 0) {
        rest = url + 7;
        address.port = BROKER_PORT_MQTT;
    } else if (std::strncmp(url, "mqtts://", 8) == 0) {
        rest = url + 8;
        address.tls = true;
        address.port = BROKER_PORT_MQTTS;
    } else {
        return "it does not start with mqtt:// or mqtts://";
    }
    // The first '/' after the scheme ends the host part; a URL without one has no prefix and is
    // refused.
    const char *slash = std::strchr(rest, '/');
    if (!slash)
        return "it has no topic prefix after the host (mqtt://HOST/PREFIX)";
    if (const char *why = parse_authority(rest, static_cast<std::size_t>(slash - rest), address))
        return why;
    if (const char *why = check_prefix(slash + 1))
        return why;
    // Fits: check_prefix refused any prefix of BROKER_PREFIX_SIZE bytes or more.
    std::snprintf(address.prefix, sizeof address.prefix, "%s", slash + 1);
    return nullptr;
}

void topic_level_of(const char *name, char *out, std::size_t size)
{
    // With no room even for a NUL nothing is written.
    if (size == 0)
        return;
    if (*name == '/')
        name++;
    std::size_t used = 0;
    // used + 1 < size keeps one byte for the NUL, so with size 4 "dev_ttyUSB0" is cut to "dev".
    for (; *name && used + 1 < size; name++)
        out[used++] = is_alnum(*name) || *name == '.' || *name == '-' || *name == '_' ? *name : '_';
    out[used] = '\0';
}
