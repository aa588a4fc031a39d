#include "cli/broker_request.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/values.h"
#include "session/console.h"

namespace {

// Printable ASCII, without spaces when no_space.
bool is_plain_text(const char *text, bool no_space)
{
    for (const char *c = text; *c; c++) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte < (no_space ? 0x21 : 0x20) || byte > 0x7e)
            return false;
    }
    return true;
}

bool take_name(const char *value, const char *option, bool no_space, char *out, std::size_t size,
               std::string &message)
{
    if (value[0] == '\0' || std::strlen(value) >= size || !is_plain_text(value, no_space)) {
        message = std::string(option) + " must be 1 to " + std::to_string(size - 1) + " printable characters" +
                  (no_space ? " without spaces" : "") + " (got " + quote_for_message(value) + ")";
        return false;
    }
    std::snprintf(out, size, "%s", value);
    return true;
}

// Read now, so a CA that cannot be read stops the command before any port.
bool check_ca_file(const char *path, std::string &message)
{
    errno = 0;
    std::FILE *file = std::fopen(path, "rb");
    std::string why;
    if (!file) {
        why = std::strerror(errno);
    } else {
        if (std::fgetc(file) == EOF)
            why = std::ferror(file) ? std::strerror(errno) : "it is empty";
        std::fclose(file);
    }
    if (why.empty())
        return true;
    message = "cannot read the CA file " + quote_for_message(path) + " (" + why + ")";
    return false;
}

} // namespace

bool take_broker_options(const char *url, const char *user, const char *ca, const char *id, cli_request &request,
                         std::string &message)
{
    request.has_broker = url != nullptr;
    if (!url) {
        if (user || ca) {
            message = std::string(user ? "--mqtt-user" : "--mqtt-ca") + " needs --publish";
            return false;
        }
        return true;
    }
    broker_options &broker = request.broker;
    broker = broker_options{};
    if (const char *why = parse_broker_url(url, broker.address)) {
        message = quote_for_message(url) + " is no broker URL: " + why;
        return false;
    }
    if (user) {
        if (!take_name(user, "--mqtt-user", false, request.broker_user, sizeof request.broker_user, message))
            return false;
        broker.user = request.broker_user;
        broker.password = std::getenv("TORVA_MQTT_PASSWORD");
    }
    if (ca) {
        if (!broker.address.tls) {
            message = "--mqtt-ca is for an mqtts:// broker";
            return false;
        }
        if (std::strlen(ca) >= sizeof request.broker_ca) {
            message = "--mqtt-ca is too long";
            return false;
        }
        if (!check_ca_file(ca, message))
            return false;
        std::snprintf(request.broker_ca, sizeof request.broker_ca, "%s", ca);
        broker.ca_file = request.broker_ca;
    }
    if (id)
        return take_name(id, "--id", true, request.client_id, sizeof request.client_id, message);
    char host[CLI_NAME_SIZE - 32];
    if (!console_host_name(host, sizeof host))
        std::snprintf(host, sizeof host, "%s", "unnamed");
    std::snprintf(request.client_id, sizeof request.client_id, "torvactl-collect-%s", host);
    return true;
}

bool take_collect_options(const parsed_arguments &parsed, cli_request &request, std::string &message)
{
    if (parsed.logs.size() != 1) {
        message = std::string("collect needs one broker, mqtt://HOST[:PORT]/PREFIX") + SEE_HELP;
        return false;
    }
    const char *log = value_of(parsed, "--log");
    if (!log) {
        message = std::string("collect needs --log") + SEE_HELP;
        return false;
    }
    return copy_path(log, "--log", request.log_path, sizeof request.log_path, message) &&
           take_broker_options(parsed.logs[0], value_of(parsed, "--mqtt-user"), value_of(parsed, "--mqtt-ca"),
                               value_of(parsed, "--id"), request, message);
}
