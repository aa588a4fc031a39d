// One connection to the broker through libmosquitto, served from the
// caller's own thread (the library starts none): its callbacks run inside
// connect() and serve(), on that thread. Every connect makes a new client,
// so nothing of a lost connection is sent again behind the caller's back.
//
// The link drives the library's reads and writes itself rather than through
// mosquitto_loop(): the library queues a QoS 1 message's acknowledgement as
// it reads the message, before its callback, and mosquitto_loop() may write
// it in the same call. Here every turn reads, then settles what was read
// (settle_handler), and only then writes; a turn that could not settle drops
// the client, and the acknowledgements queued in it die with it. A turn
// reads whatever has come, up to a batch (1024 messages or 4 MiB of them):
// a backlog is settled a batch at a time, a quiet line's message at once.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "broker/broker.h"

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

// Seconds on the steady clock, for the link's and its users' deadlines.
double link_seconds_now();
// An MQTT 5 reason code in words: "MQTT reason 135: Not authorized".
std::string link_reason(int reason);

// How the last connection ended.
enum link_end {
    LINK_END_NONE,
    // The broker closed it with no reason given (an MQTT 3.1.1 broker, or
    // mosquitto before 2.0.15, whose takeover of a session looks so too).
    LINK_END_CLOSED,
    // An MQTT 5 broker said another client took the session over (0x8E).
    LINK_END_TAKEN_OVER,
    // Anything else: the network, a timeout, the broker's own reason.
    LINK_END_OTHER,
};

class mqtt_link {
public:
    // The broker's answer to a QoS 1 publish: reason 0 when it took it, an
    // MQTT 5 reason code from 0x80 when it refused it (0x87: not authorised).
    using ack_handler = std::function<void(int mid, int reason)>;
    // A message delivered, to be kept by the handler until settle.
    using message_handler = std::function<void(const char *topic, const void *payload, int length, bool retained)>;
    // The messages one turn read, settled before their acknowledgements may
    // leave: false when they could not be kept, and the link drops.
    using settle_handler = std::function<bool()>;
    using stop_asked = std::function<bool()>;

    // keep_session: the broker keeps the session and its messages while the
    // client is away (the collector's); else each connect starts clean.
    mqtt_link(const broker_options &options, const std::string &client_id, bool keep_session);
    ~mqtt_link();
    mqtt_link(const mqtt_link &) = delete;
    mqtt_link &operator=(const mqtt_link &) = delete;

    // A retained QoS 1 message the broker sends when the link dies without
    // a clean disconnect; set before connect().
    void set_will(const std::string &topic, const char *payload);
    void on_ack(ack_handler handler) { on_ack_ = std::move(handler); }
    void on_message(message_handler handler) { on_message_ = std::move(handler); }
    void on_settle(settle_handler handler) { on_settle_ = std::move(handler); }

    // Connects and waits for the broker's answer, until it comes, the
    // broker refuses, LINK_CONNECT_SECONDS pass or stop() is true. MQTT 5,
    // or 3.1.1 from the first broker that refuses 5 on. False with why()
    // when not connected.
    bool connect(const stop_asked &stop);
    // The broker kept a session for this client id (keep_session).
    bool session_present() const { return session_present_; }
    // Serves the connection for up to timeout_ms; false when it is lost or
    // what was read could not be settled.
    bool serve(int timeout_ms);
    bool publish(const std::string &topic, const std::string &payload, bool retain, int &mid);
    // QoS 1 for what must come (records, the collector's word); QoS 0 for
    // what only the latest of matters, which a kept session then does not
    // queue while the client is away.
    bool subscribe(const std::string &filter, int qos = 1);
    bool unsubscribe(const std::string &filter);
    // A clean disconnect (the broker drops the will) after what is queued.
    void disconnect();
    // Drops the connection at once, sending nothing more.
    void drop();
    bool connected() const { return connected_; }
    link_end ended() const { return ended_; }
    const std::string &why() const { return why_; }
    // "HOST:PORT", for what is said about the broker.
    const std::string &where() const { return where_; }

private:
    static void connected_callback(mosquitto *, void *self, int rc, int flags, const mosquitto_property *);
    static void disconnected_callback(mosquitto *, void *self, int rc, const mosquitto_property *);
    static void published_callback(mosquitto *, void *self, int mid, int reason, const mosquitto_property *);
    static void subscribed_callback(mosquitto *, void *self, int mid, int count, const int *granted);
    static void message_callback(mosquitto *, void *self, const mosquitto_message *message,
                                 const mosquitto_property *);
    static void log_callback(mosquitto *, void *self, int level, const char *text);
    bool make_client();
    bool set_up_tls();
    // One try, from any local address or from bind_address's.
    bool connect_from(const char *bind_address, const stop_asked &stop);
    // Waits up to timeout_ms, reads, settles, then writes: the library's rc.
    int turn(int timeout_ms);
    int read_what_came();
    void fail(int rc);
    void lost(int rc);

    broker_options options_;
    std::string client_id_;
    bool keep_session_;
    int protocol_;
    std::string will_topic_;
    std::string will_payload_;
    std::string where_;
    mosquitto *client_ = nullptr;
    bool answered_ = false;
    bool connected_ = false;
    bool session_present_ = false;
    bool version_refused_ = false;
    link_end ended_ = LINK_END_NONE;
    // Callbacks run so far: a read that ran none took nothing more.
    unsigned long callbacks_ = 0;
    // The messages this turn read and their payloads' bytes; whether it
    // stopped at a full batch, with more perhaps waiting.
    int batch_messages_ = 0;
    std::size_t batch_bytes_ = 0;
    bool batch_full_ = false;
    std::string why_;
    // The library's last error line (a TLS refusal's reason is only there).
    std::string last_error_;
    ack_handler on_ack_;
    message_handler on_message_;
    settle_handler on_settle_;
};

// 1 s, doubling to 30 s: how long to wait before the next try.
class retry_delay {
public:
    double next();
    void reset() { seconds_ = 0; }

private:
    double seconds_ = 0;
};
