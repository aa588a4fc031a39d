#include "broker/mqtt_link.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

enum {
    LINK_KEEPALIVE_SECONDS = 10,
    LINK_CONNECT_SECONDS = 10,
    LINK_STEP_MS = 100,
    DISCONNECT_STEPS = 10,
    // A turn settles what it read as one batch, synced once by the
    // collector: a backlog comes in batches of this many messages or bytes
    // at most, while a quiet line's message is settled as soon as it is
    // read. The broker is asked to send no more unacknowledged (MQTT 5's
    // receive maximum; 3.1.1 leaves it to the broker's own limit).
    BATCH_MESSAGES = 1024,
    BATCH_BYTES = 4 * 1024 * 1024,
    // Reads in one turn at most, each about a packet, messages or not.
    READS_PER_TURN = 2 * BATCH_MESSAGES,
    RETRY_FIRST_SECONDS = 1,
    RETRY_LAST_SECONDS = 30,
};

// A kept session outlives any absence: the broker holds the collector's
// records for as long as it is away, as a 3.1.1 session is held.
const int SESSION_NEVER_EXPIRES = static_cast<int>(0xFFFFFFFFu);

// The wildcard address of each family the broker's host resolves to, in the
// order the library tries them; empty when there is one family or none (the
// library then says why).
std::vector<const char *> family_wildcards(const char *host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    std::vector<const char *> wildcards;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0)
        return wildcards;
    for (const addrinfo *address = found; address; address = address->ai_next) {
        const char *wildcard = address->ai_family == AF_INET6 ? "::" : address->ai_family == AF_INET ? "0.0.0.0"
                                                                                                        : nullptr;
        if (wildcard && std::find(wildcards.begin(), wildcards.end(), wildcard) == wildcards.end())
            wildcards.push_back(wildcard);
    }
    freeaddrinfo(found);
    if (wildcards.size() < 2)
        wildcards.clear();
    return wildcards;
}

// The library's words without their full stop.
std::string words(const char *text)
{
    std::string said = text ? text : "";
    if (!said.empty() && said.back() == '.')
        said.pop_back();
    return said;
}

// A key that needs a password cannot be used: the library would ask for it
// on the terminal, where nobody answers a station.
int no_key_password(char *, int, int, void *)
{
    return 0;
}

} // namespace

double link_seconds_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string link_reason(int reason)
{
    return "MQTT reason " + std::to_string(reason) + ": " + words(mosquitto_reason_string(reason));
}

bool broker_available()
{
    return true;
}

mqtt_link::mqtt_link(const broker_options &options, const std::string &client_id, bool keep_session)
    : options_(options), client_id_(client_id), keep_session_(keep_session), protocol_(MQTT_PROTOCOL_V5)
{
    const bool ipv6 = std::strchr(options.address.host, ':') != nullptr;
    where_ = (ipv6 ? "[" : "") + std::string(options.address.host) + (ipv6 ? "]:" : ":") +
             std::to_string(options.address.port);
}

mqtt_link::~mqtt_link()
{
    drop();
}

void mqtt_link::set_will(const std::string &topic, const char *payload)
{
    will_topic_ = topic;
    will_payload_ = payload;
}

bool mqtt_link::set_up_tls()
{
    // The system's CAs when no CA file is named; set first, as a client
    // certificate is given with the CA in one call.
    int rc = options_.ca_file ? MOSQ_ERR_SUCCESS : mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    if (rc == MOSQ_ERR_SUCCESS && (options_.ca_file || options_.cert_file))
        rc = mosquitto_tls_set(client_, options_.ca_file, nullptr, options_.cert_file, options_.key_file,
                               no_key_password);
    // The certificate must chain to the CA and name the host.
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_tls_insecure_set(client_, false);
    if (rc != MOSQ_ERR_SUCCESS)
        fail(rc);
    return rc == MOSQ_ERR_SUCCESS;
}

bool mqtt_link::make_client()
{
    static std::once_flag library;
    std::call_once(library, [] { mosquitto_lib_init(); });
    client_ = mosquitto_new(client_id_.c_str(), !keep_session_, this);
    if (!client_) {
        why_ = "cannot make an MQTT client";
        return false;
    }
    // Packets are then written only when turn() writes them.
    mosquitto_threaded_set(client_, true);
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, protocol_);
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_int_option(client_, MOSQ_OPT_RECEIVE_MAXIMUM, BATCH_MESSAGES);
    mosquitto_connect_v5_callback_set(client_, connected_callback);
    mosquitto_disconnect_v5_callback_set(client_, disconnected_callback);
    mosquitto_publish_v5_callback_set(client_, published_callback);
    mosquitto_subscribe_callback_set(client_, subscribed_callback);
    mosquitto_message_v5_callback_set(client_, message_callback);
    mosquitto_log_callback_set(client_, log_callback);
    int rc = MOSQ_ERR_SUCCESS;
    if (options_.user)
        rc = mosquitto_username_pw_set(client_, options_.user, options_.password);
    if (rc == MOSQ_ERR_SUCCESS && options_.address.tls && !set_up_tls())
        return false;
    if (rc == MOSQ_ERR_SUCCESS && !will_topic_.empty())
        rc = mosquitto_will_set(client_, will_topic_.c_str(), static_cast<int>(will_payload_.size()),
                                will_payload_.data(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        fail(rc);
        return false;
    }
    return true;
}

void mqtt_link::fail(int rc)
{
    why_ = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : words(mosquitto_strerror(rc));
    if (!last_error_.empty())
        why_ += " (" + last_error_ + ")";
}

// Without waiting, the library connects to the host's first address only: a
// host named with both families ("localhost" as ::1 and 127.0.0.1) whose
// broker listens on one is refused at the other. So each family is tried in
// turn, bound to its wildcard, until the broker answers.
bool mqtt_link::connect(const stop_asked &stop)
{
    const std::vector<const char *> families = family_wildcards(options_.address.host);
    for (std::size_t i = 0; i < std::max<std::size_t>(families.size(), 1); i++) {
        const char *wildcard = families.empty() ? nullptr : families[i];
        bool done = connect_from(wildcard, stop);
        // A broker that speaks only MQTT 3.1.1 refuses 5: it is spoken 3.1.1
        // from now on.
        if (!done && version_refused_ && protocol_ == MQTT_PROTOCOL_V5 && !stop()) {
            protocol_ = MQTT_PROTOCOL_V311;
            done = connect_from(wildcard, stop);
        }
        if (done || answered_ || stop())
            break;
    }
    return connected_;
}

bool mqtt_link::connect_from(const char *bind_address, const stop_asked &stop)
{
    drop();
    answered_ = connected_ = session_present_ = version_refused_ = false;
    ended_ = LINK_END_NONE;
    why_.clear();
    last_error_.clear();
    if (!make_client()) {
        drop();
        return false;
    }
    mosquitto_property *properties = nullptr;
    if (keep_session_ && protocol_ == MQTT_PROTOCOL_V5)
        mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL, SESSION_NEVER_EXPIRES);
    // It does not wait for the broker: the TCP connection is made as for
    // mosquitto_connect_bind_async, which takes no properties.
    int rc = mosquitto_connect_bind_v5(client_, options_.address.host, options_.address.port,
                                       LINK_KEEPALIVE_SECONDS, bind_address, properties);
    mosquitto_property_free_all(&properties);
    const double deadline = link_seconds_now() + LINK_CONNECT_SECONDS;
    while (rc == MOSQ_ERR_SUCCESS && !answered_) {
        if (stop()) {
            why_ = "stopped";
            drop();
            return false;
        }
        if (link_seconds_now() > deadline) {
            why_ = "no answer within " + std::to_string(LINK_CONNECT_SECONDS) + " s";
            drop();
            return false;
        }
        rc = turn(LINK_STEP_MS);
    }
    if (rc != MOSQ_ERR_SUCCESS && why_.empty())
        fail(rc);
    if (!connected_)
        drop();
    return connected_;
}

// Every read the socket has for it, up to a batch: the library reads about
// a packet a call, and an encrypted connection may hold more than the
// socket shows.
int mqtt_link::read_what_came()
{
    batch_messages_ = 0;
    batch_bytes_ = 0;
    batch_full_ = false;
    for (int i = 0; i < READS_PER_TURN && client_; i++) {
        const unsigned long before = callbacks_;
        const int rc = mosquitto_loop_read(client_, 1);
        if (rc != MOSQ_ERR_SUCCESS)
            return rc;
        if (batch_messages_ >= BATCH_MESSAGES || batch_bytes_ >= BATCH_BYTES)
            break;
        pollfd socket{mosquitto_socket(client_), POLLIN, 0};
        if (callbacks_ == before && poll(&socket, 1, 0) <= 0)
            return MOSQ_ERR_SUCCESS;
    }
    batch_full_ = client_ != nullptr;
    return MOSQ_ERR_SUCCESS;
}

int mqtt_link::turn(int timeout_ms)
{
    pollfd socket{mosquitto_socket(client_), static_cast<short>(POLLIN | (mosquitto_want_write(client_) ? POLLOUT : 0)),
                  0};
    if (socket.fd < 0)
        return MOSQ_ERR_NO_CONN;
    // A turn that stopped at a full batch left more to read, perhaps inside
    // the TLS layer where poll cannot see it.
    poll(&socket, 1, batch_full_ ? 0 : timeout_ms);
    const unsigned long before = callbacks_;
    int rc = read_what_came();
    // What came is acknowledged at once, not 40 ms later: a broker that
    // keeps Nagle's algorithm (mosquitto's default) holds its next message
    // to this client, the collector's word, until its last one is.
    const int at_once = 1;
    const int now_fd = client_ ? mosquitto_socket(client_) : -1;
    if (now_fd >= 0 && (callbacks_ != before || (socket.revents & POLLIN)))
        setsockopt(now_fd, IPPROTO_TCP, TCP_QUICKACK, &at_once, sizeof at_once);
    // Nothing read may be acknowledged before it is kept.
    if (on_settle_ && !on_settle_()) {
        drop();
        why_ = "what came could not be kept";
        ended_ = LINK_END_OTHER;
        return MOSQ_ERR_NO_CONN;
    }
    if (rc == MOSQ_ERR_SUCCESS && client_ && mosquitto_want_write(client_))
        rc = mosquitto_loop_write(client_, 1);
    if (rc == MOSQ_ERR_SUCCESS && client_)
        rc = mosquitto_loop_misc(client_);
    return client_ ? rc : MOSQ_ERR_NO_CONN;
}

bool mqtt_link::serve(int timeout_ms)
{
    if (!client_ || !connected_)
        return false;
    const int rc = turn(timeout_ms);
    if (rc != MOSQ_ERR_SUCCESS && connected_)
        lost(rc);
    return connected_;
}

void mqtt_link::lost(int rc)
{
    connected_ = false;
    if (why_.empty())
        fail(rc);
    if (ended_ == LINK_END_NONE)
        ended_ = rc == MOSQ_ERR_CONN_LOST ? LINK_END_CLOSED : LINK_END_OTHER;
}

bool mqtt_link::publish(const std::string &topic, const std::string &payload, bool retain, int &mid)
{
    return client_ && mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                        payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
}

bool mqtt_link::subscribe(const std::string &filter, int qos)
{
    return client_ && mosquitto_subscribe(client_, nullptr, filter.c_str(), qos) == MOSQ_ERR_SUCCESS;
}

bool mqtt_link::unsubscribe(const std::string &filter)
{
    return client_ && mosquitto_unsubscribe(client_, nullptr, filter.c_str()) == MOSQ_ERR_SUCCESS;
}

void mqtt_link::disconnect()
{
    if (client_ && connected_ && mosquitto_disconnect(client_) == MOSQ_ERR_SUCCESS) {
        for (int i = 0; i < DISCONNECT_STEPS && client_; i++) {
            if (turn(LINK_STEP_MS) != MOSQ_ERR_SUCCESS)
                break;
        }
    }
    drop();
}

void mqtt_link::drop()
{
    if (client_)
        mosquitto_destroy(client_);
    client_ = nullptr;
    connected_ = false;
}

void mqtt_link::connected_callback(mosquitto *, void *self, int rc, int flags, const mosquitto_property *)
{
    mqtt_link &link = *static_cast<mqtt_link *>(self);
    link.callbacks_++;
    link.answered_ = true;
    link.connected_ = rc == 0;
    link.session_present_ = rc == 0 && (flags & 1) != 0;
    if (rc == 0)
        return;
    link.version_refused_ = rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION;
    // Below 128 an MQTT 3.1.1 answer, from 128 an MQTT 5 reason.
    link.why_ = words(rc < 128 ? mosquitto_connack_string(rc) : mosquitto_reason_string(rc));
}

void mqtt_link::disconnected_callback(mosquitto *, void *self, int rc, const mosquitto_property *)
{
    mqtt_link &link = *static_cast<mqtt_link *>(self);
    link.callbacks_++;
    if (!link.connected_ && link.ended_ != LINK_END_NONE)
        return;
    link.connected_ = false;
    // An MQTT 5 broker's DISCONNECT gives its reason, from 128.
    if (rc == MQTT_RC_SESSION_TAKEN_OVER) {
        link.ended_ = LINK_END_TAKEN_OVER;
        link.why_ = "another client took the session over";
    } else if (rc >= 128) {
        link.ended_ = LINK_END_OTHER;
        link.why_ = "the broker ended the connection: " + words(mosquitto_reason_string(rc));
    } else {
        link.lost(rc == 0 ? MOSQ_ERR_CONN_LOST : rc);
    }
}

void mqtt_link::published_callback(mosquitto *, void *self, int mid, int reason, const mosquitto_property *)
{
    mqtt_link &link = *static_cast<mqtt_link *>(self);
    link.callbacks_++;
    if (link.on_ack_)
        link.on_ack_(mid, reason);
}

void mqtt_link::subscribed_callback(mosquitto *, void *self, int, int, const int *)
{
    static_cast<mqtt_link *>(self)->callbacks_++;
}

void mqtt_link::message_callback(mosquitto *, void *self, const mosquitto_message *message,
                                 const mosquitto_property *)
{
    mqtt_link &link = *static_cast<mqtt_link *>(self);
    link.callbacks_++;
    link.batch_messages_++;
    link.batch_bytes_ += static_cast<std::size_t>(message->payloadlen > 0 ? message->payloadlen : 0);
    if (link.on_message_)
        link.on_message_(message->topic, message->payload, message->payloadlen, message->retain);
}

void mqtt_link::log_callback(mosquitto *, void *self, int level, const char *text)
{
    if (level == MOSQ_LOG_ERR)
        static_cast<mqtt_link *>(self)->last_error_ = text;
}

double retry_delay::next()
{
    seconds_ = seconds_ == 0 ? double(RETRY_FIRST_SECONDS) : std::min<double>(seconds_ * 2, RETRY_LAST_SECONDS);
    return seconds_;
}
