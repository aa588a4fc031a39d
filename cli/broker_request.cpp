/*
 * Checks the broker options given on the command line and copies them into cli_request. The URL is
 * parsed into broker.address, then the user, the CA file and the client certificate with its key
 * are checked. Last comes either the publishing station's name or the collector's client id. The
 * texts are copied into fixed arrays of the request, and broker_options' pointers point into those
 * arrays. TLS files are opened and read once here, so a bad path stops the command before any port
 * is touched. Each failure puts one message for the operator in message and returns false.
 */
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
        // Bytes outside 0x20-0x7e fail, 0x20 too when no_space is set, so a non-ASCII UTF-8 byte
        // fails as well.
        if (byte < (no_space ? 0x21 : 0x20) || byte > 0x7e)
            return false;
    }
    return true;
}

bool take_name(const char *value, const char *option, bool no_space, char *out, std::size_t size,
               std::string &message)
{
    // The limit leaves one byte for the terminator: a size of 64 allows 1 to 63 characters.
    if (value[0] == '\0' || std::strlen(value) >= size || !is_plain_text(value, no_space)) {
        message = std::string(option) + " must be 1 to " + std::to_string(size - 1) + " printable characters" +
                  (no_space ? " without spaces" : "") + " (got " + quote_for_message(value) + ")";
        return false;
    }
    std::snprintf(out, size, "%s", value);
    return true;
}

// Read now, so a file that cannot be read stops the command before any port.
bool check_readable(const char *path, const char *what, std::string &message)
{
    // errno is cleared first, so the message names this open's failure. Reading one byte turns
    // away an empty file as well as an unreadable one.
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
    message = std::string("cannot read the ") + what + " " + quote_for_message(path) + " (" + why + ")";
    return false;
}

// An mqtts: file option: checked readable and copied into out.
bool take_tls_file(const char *value, const char *option, const char *what, const broker_options &broker, char *out,
                   std::size_t size, std::string &message)
{
    if (!broker.address.tls) {
        message = std::string(option) + " is for an mqtts:// broker";
        return false;
    }
    // The length is checked before reading, so the path checked is the whole path that will be
    // copied.
    if (std::strlen(value) >= size) {
        message = std::string(option) + " is too long";
        return false;
    }
    if (!check_readable(value, what, message))
        return false;
    std::snprintf(out, size, "%s", value);
    return true;
}

bool take_client_certificate(const parsed_arguments &parsed, cli_request &request, std::string &message)
{
    const char *cert = value_of(parsed, "--mqtt-cert");
    const char *key = value_of(parsed, "--mqtt-key");
    if (!cert && !key)
        return true;
    // The certificate and the key are taken together or not at all.
    if (!cert || !key) {
        message = std::string(cert ? "--mqtt-cert needs --mqtt-key" : "--mqtt-key needs --mqtt-cert") +
                  ": a client certificate is given with its key";
        return false;
    }
    broker_options &broker = request.broker;
    if (!take_tls_file(cert, "--mqtt-cert", "client certificate", broker, request.broker_cert,
                       sizeof request.broker_cert, message) ||
        !take_tls_file(key, "--mqtt-key", "client key", broker, request.broker_key, sizeof request.broker_key,
                       message))
        return false;
    // These pointers point into request's own arrays.
    broker.cert_file = request.broker_cert;
    broker.key_file = request.broker_key;
    return true;
}

bool is_topic_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// The name is a topic level and the client id as it is: "bay 4" and
// "bay_4" must not become one station.
bool take_publishing_station(cli_request &request, std::string &message)
{
    char *name = request.origin.station;
    const bool given = name[0] != '\0';
    // Without --station the host's name is taken. When that fails too, the name is empty and is
    // refused below.
    if (!given && !console_host_name(name, sizeof request.origin.station))
        name[0] = '\0';
    const std::size_t length = std::strlen(name);
    // Every character must be in the exact set, so "bay 4" is refused rather than changed into
    // another name.
    bool fits = length >= 1 && length <= UNIT_NAME_MAX;
    for (std::size_t i = 0; fits && i < length; i++)
        fits = is_topic_name_character(name[i]);
    if (fits)
        return true;
    message = std::string("with --publish the station's name must be 1 to ") + std::to_string(UNIT_NAME_MAX) +
              " letters, digits, '.', '_' and '-' (" + (given ? "--station " : "the host's name, as no --station "
                                                                             "was given, ") +
              quote_for_message(name) + (given ? ")" : "): give --station NAME");
    return false;
}

} // namespace

bool take_broker_options(const char *url, const parsed_arguments &parsed, cli_request &request,
                         std::string &message)
{
    const char *user = value_of(parsed, "--mqtt-user");
    const char *ca = value_of(parsed, "--mqtt-ca");
    const char *id = value_of(parsed, "--id");
    request.has_broker = url != nullptr;
    if (!url) {
        // Without a URL, every option that needs a broker is an error.
        for (const char *option : {"--mqtt-user", "--mqtt-ca", "--mqtt-cert", "--mqtt-key"}) {
            if (value_of(parsed, option)) {
                message = std::string(option) + " needs --publish";
                return false;
            }
        }
        return true;
    }
    broker_options &broker = request.broker;
    // Cleared first, so nothing from an earlier request stays.
    broker = broker_options{};
    if (const char *why = parse_broker_url(url, broker.address)) {
        message = quote_for_message(url) + " is no broker URL: " + why;
        return false;
    }
    if (user) {
        if (!take_name(user, "--mqtt-user", false, request.broker_user, sizeof request.broker_user, message))
            return false;
        broker.user = request.broker_user;
        // The password comes only from the environment and only with a user. It may be null.
        broker.password = std::getenv("TORVA_MQTT_PASSWORD");
    }
    if (ca) {
        if (!take_tls_file(ca, "--mqtt-ca", "CA file", broker, request.broker_ca, sizeof request.broker_ca, message))
            return false;
        broker.ca_file = request.broker_ca;
    }
    if (!take_client_certificate(parsed, request, message))
        return false;
    // A station's client id comes from its name, so --id is not read on this path.
    if (request.command == CLI_STATION)
        return take_publishing_station(request, message);
    if (id)
        return take_name(id, "--id", true, request.client_id, sizeof request.client_id, message);
    // The host buffer is 32 bytes short of CLI_NAME_SIZE, which leaves room for the
    // "torvactl-collect-" prefix. A host name that cannot be read gives "unnamed".
    char host[CLI_NAME_SIZE - 32];
    if (!console_host_name(host, sizeof host))
        std::snprintf(host, sizeof host, "%s", "unnamed");
    std::snprintf(request.client_id, sizeof request.client_id, "torvactl-collect-%s", host);
    return true;
}

bool take_collect_options(const parsed_arguments &parsed, cli_request &request, std::string &message)
{
    // collect takes exactly one positional argument: the broker URL.
    if (parsed.logs.size() != 1) {
        message = std::string("collect needs one broker, mqtt://HOST[:PORT]/PREFIX") + SEE_HELP;
        return false;
    }
    const char *log = value_of(parsed, "--log");
    if (!log) {
        message = std::string("collect needs --log") + SEE_HELP;
        return false;
    }
    // The broker options are checked only once the log path has been copied.
    return copy_path(log, "--log", request.log_path, sizeof request.log_path, message) &&
           take_broker_options(parsed.logs[0], parsed, request, message);
}

void warn_about_broker(const cli_request &request, std::FILE *err)
{
    if (request.has_broker && !request.broker.address.tls && request.broker.password)
        std::fprintf(err, "torvactl: the password for --mqtt-user goes to the broker %s unencrypted over mqtt://: "
                          "anyone on the network between can read it (use mqtts://)\n",
                     request.broker.address.host);
}
