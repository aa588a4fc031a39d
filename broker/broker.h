// What the station and the collector tell the broker room: the broker, who
// to be there, and whether this build can reach one at all.
#pragma once

#include "broker/broker_url.h"

struct broker_options {
    broker_address address;
    // Null for none. The password only comes with a user.
    const char *user;
    const char *password;
    // mqtts: the CA file the broker's certificate must chain to; null for the
    // system's CAs.
    const char *ca_file;
    // mqtts: the client certificate and its key this one logs in with, both
    // or neither; null for none.
    const char *cert_file;
    const char *key_file;
};

// False in a build without an MQTT client (the Windows one): --publish and
// collect are refused there.
bool broker_available();
