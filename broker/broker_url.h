// Where a station publishes and a collector subscribes: the broker's
// address and the plant's topic prefix, from mqtt://HOST[:PORT]/PREFIX or
// mqtts://..., and the names made fit to stand as one level of a topic.
#pragma once

#include <cstddef>

enum {
    BROKER_HOST_SIZE = 256,
    BROKER_PREFIX_SIZE = 256,
    BROKER_PORT_MQTT = 1883,
    BROKER_PORT_MQTTS = 8883,
};

struct broker_address {
    bool tls;
    // A name or an address; an IPv6 one without its brackets.
    char host[BROKER_HOST_SIZE];
    int port;
    // One or more topic levels, never a wildcard: topics are PREFIX/STATION/...
    char prefix[BROKER_PREFIX_SIZE];
};

// Null when url is a broker's URL (address filled in), else why it is not.
const char *parse_broker_url(const char *url, broker_address &address);

// name as one topic level: a leading '/' dropped, any byte but a letter, a
// digit, '.', '-' and '_' made '_' (so no '/', '+', '#' or control byte).
// "/dev/ttyUSB0" becomes "dev_ttyUSB0". Cut to fit out.
void topic_level_of(const char *name, char *out, std::size_t size);
