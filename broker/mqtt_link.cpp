#include "broker/mqtt_link.h"

#include <mosquitto.h>
#include <netdb.h>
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
    RETRY_FIRST_SECONDS = 1,
    RETRY_LAST_SECONDS = 30,
};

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

} // namespace

double link_seconds_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool broker_available()
{
    return true;
}

mqtt_link::mqtt_link(const broker_options &options, const std::string &client_id, bool clean_session)
    : options_(options), client_id_(client_id), clean_session_(clean_session)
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

bool mqtt_link::make_client()
{
    static std::once_flag library;
    std::call_once(library, [] { mosquitto_lib_init(); });
    client_ = mosquitto_new(client_id_.c_str(), clean_session_, this);
    if (!client_) {
        why_ = "cannot make an MQTT client";
        return false;
    }
    // Its acknowledgements then wait for the next serve(), after the
    // message's handler has kept it.
    mosquitto_threaded_set(client_, true);
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_with_flags_callback_set(client_, connected_callback);
    mosquitto_disconnect_callback_set(client_, disconnected_callback);
    mosquitto_publish_callback_set(client_, published_callback);
    mosquitto_message_callback_set(client_, message_callback);
    mosquitto_log_callback_set(client_, log_callback);
    int rc = MOSQ_ERR_SUCCESS;
    if (options_.user)
        rc = mosquitto_username_pw_set(client_, options_.user, options_.password);
    if (rc == MOSQ_ERR_SUCCESS && options_.address.tls) {
        if (options_.ca_file)
            rc = mosquitto_tls_set(client_, options_.ca_file, nullptr, nullptr, nullptr, nullptr);
        else
            rc = mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        // The certificate must chain to the CA and name the host.
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_insecure_set(client_, false);
    }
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
    why_ = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
    if (!why_.empty() && why_.back() == '.')
        why_.pop_back();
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
    if (families.empty())
        return connect_from(nullptr, stop);
    for (const char *wildcard : families) {
        if (connect_from(wildcard, stop) || answered_ || stop())
            break;
    }
    return connected_;
}

bool mqtt_link::connect_from(const char *bind_address, const stop_asked &stop)
{
    drop();
    answered_ = connected_ = session_present_ = handler_failed_ = false;
    why_.clear();
    last_error_.clear();
    if (!make_client()) {
        drop();
        return false;
    }
    int rc = mosquitto_connect_bind_async(client_, options_.address.host, options_.address.port,
                                          LINK_KEEPALIVE_SECONDS, bind_address);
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
        rc = mosquitto_loop(client_, LINK_STEP_MS, 1);
    }
    if (rc != MOSQ_ERR_SUCCESS && why_.empty())
        fail(rc);
    if (!connected_)
        drop();
    return connected_;
}

bool mqtt_link::serve(int timeout_ms)
{
    if (!client_ || !connected_)
        return false;
    const int rc = mosquitto_loop(client_, timeout_ms, 1);
    if (handler_failed_) {
        drop();
        return false;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        if (why_.empty())
            fail(rc);
        connected_ = false;
    }
    return connected_;
}

bool mqtt_link::publish(const std::string &topic, const std::string &payload, bool retain, int &mid)
{
    return client_ && mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                        payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
}

bool mqtt_link::subscribe(const std::string &filter)
{
    return client_ && mosquitto_subscribe(client_, nullptr, filter.c_str(), 1) == MOSQ_ERR_SUCCESS;
}

void mqtt_link::disconnect()
{
    if (client_ && connected_ && mosquitto_disconnect(client_) == MOSQ_ERR_SUCCESS) {
        for (int i = 0; i < DISCONNECT_STEPS; i++) {
            if (mosquitto_loop(client_, LINK_STEP_MS, 1) != MOSQ_ERR_SUCCESS)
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

void mqtt_link::connected_callback(mosquitto *, void *self, int rc, int flags)
{
    mqtt_link &link = *static_cast<mqtt_link *>(self);
    link.answered_ = true;
    link.connected_ = rc == 0;
    link.session_present_ = rc == 0 && (flags & 1) != 0;
    if (rc != 0) {
        link.why_ = mosquitto_connack_string(rc);
        if (!link.why_.empty() && link.why_.back() == '.')
            link.why_.pop_back();
    }
}

void mqtt_link::disconnected_callback(mosquitto *, void *self, int rc)
{
    mqtt_link &link = *static_cast<mqtt_link *>(self);
    link.connected_ = false;
    if (link.why_.empty())
        link.fail(rc == 0 ? MOSQ_ERR_CONN_LOST : rc);
}

void mqtt_link::published_callback(mosquitto *, void *self, int mid)
{
    mqtt_link &link = *static_cast<mqtt_link *>(self);
    if (link.on_ack_)
        link.on_ack_(mid);
}

void mqtt_link::message_callback(mosquitto *, void *self, const struct mosquitto_message *message)
{
    mqtt_link &link = *static_cast<mqtt_link *>(self);
    if (link.handler_failed_ || !link.on_message_)
        return;
    if (!link.on_message_(message->topic, message->payload, message->payloadlen))
        link.handler_failed_ = true;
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
