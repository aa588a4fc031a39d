// One connection to the broker through libmosquitto, served from the
// caller's own thread (the library starts none): its callbacks run inside
// serve(), on that thread. Every connect makes a new client, so nothing of a
// lost connection is sent again behind the caller's back.
#pragma once

#include <functional>
#include <string>

#include "broker/broker.h"

struct mosquitto;

// Seconds on the steady clock, for the link's and its users' deadlines.
double link_seconds_now();

class mqtt_link {
public:
    using ack_handler = std::function<void(int mid)>;
    // False when the message could not be kept: the link stops serving and
    // its acknowledgement is never sent, so the broker delivers it again.
    using message_handler = std::function<bool(const char *topic, const void *payload, int length)>;
    using stop_asked = std::function<bool()>;

    mqtt_link(const broker_options &options, const std::string &client_id, bool clean_session);
    ~mqtt_link();
    mqtt_link(const mqtt_link &) = delete;
    mqtt_link &operator=(const mqtt_link &) = delete;

    // A retained QoS 1 message the broker sends when the link dies without
    // a clean disconnect; set before connect().
    void set_will(const std::string &topic, const char *payload);
    void on_ack(ack_handler handler) { on_ack_ = std::move(handler); }
    void on_message(message_handler handler) { on_message_ = std::move(handler); }

    // Connects and waits for the broker's answer, until it comes, the
    // broker refuses, LINK_CONNECT_SECONDS pass or stop() is true. False with
    // why() when not connected.
    bool connect(const stop_asked &stop);
    // The broker kept a session for this client id (clean_session off).
    bool session_present() const { return session_present_; }
    // Serves the connection for up to timeout_ms; false when it is lost.
    bool serve(int timeout_ms);
    bool publish(const std::string &topic, const std::string &payload, bool retain, int &mid);
    bool subscribe(const std::string &filter);
    // A clean disconnect (the broker drops the will) after what is queued.
    void disconnect();
    // Drops the connection at once, sending nothing more.
    void drop();
    bool connected() const { return connected_; }
    const std::string &why() const { return why_; }
    // "HOST:PORT", for what is said about the broker.
    const std::string &where() const { return where_; }

private:
    static void connected_callback(mosquitto *, void *self, int rc, int flags);
    static void disconnected_callback(mosquitto *, void *self, int rc);
    static void published_callback(mosquitto *, void *self, int mid);
    static void message_callback(mosquitto *, void *self, const struct mosquitto_message *message);
    static void log_callback(mosquitto *, void *self, int level, const char *text);
    bool make_client();
    // One try, from any local address or from bind_address's.
    bool connect_from(const char *bind_address, const stop_asked &stop);
    void fail(int rc);

    broker_options options_;
    std::string client_id_;
    bool clean_session_;
    std::string will_topic_;
    std::string will_payload_;
    std::string where_;
    mosquitto *client_ = nullptr;
    bool answered_ = false;
    bool connected_ = false;
    bool session_present_ = false;
    bool handler_failed_ = false;
    std::string why_;
    // The library's last error line (a TLS refusal's reason is only there).
    std::string last_error_;
    ack_handler on_ack_;
    message_handler on_message_;
};

// 1 s, doubling to 30 s: how long to wait before the next try.
class retry_delay {
public:
    double next();
    void reset() { seconds_ = 0; }

private:
    double seconds_ = 0;
};
