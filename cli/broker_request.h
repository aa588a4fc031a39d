// The broker's part of a command line: station's --publish and collect's
// URL, with --mqtt-user, --mqtt-ca, --mqtt-cert, --mqtt-key and --id,
// checked before anything is opened. The password is only ever read from
// TORVA_MQTT_PASSWORD.
#pragma once

#include <cstdio>
#include <string>

#include "cli/request.h"
#include "cli/request_parsed.h"

// url as given (null when none) and the broker's options of parsed; fills
// request.broker and sets has_broker. A station that publishes takes its
// name (or the host's) as its topic level and client id, so it must be 1 to
// 64 letters, digits, '.', '_' and '-'. False with message on a refusal.
bool take_broker_options(const char *url, const parsed_arguments &parsed, cli_request &request,
                         std::string &message);

// collect's line: one broker URL and --log, then the broker's options.
bool take_collect_options(const parsed_arguments &parsed, cli_request &request, std::string &message);

// Says once on err what an accepted line risks: a password sent over plain
// mqtt://.
void warn_about_broker(const cli_request &request, std::FILE *err);
