// The broker's part of a command line: station's --publish and collect's
// URL, with --mqtt-user, --mqtt-ca and --id, checked before anything is
// opened. The password is only ever read from TORVA_MQTT_PASSWORD.
#pragma once

#include <string>

#include "cli/request.h"
#include "cli/request_parsed.h"

// url, user, ca and id as given (null when not); fills request.broker and
// sets has_broker. False with message on a refusal.
bool take_broker_options(const char *url, const char *user, const char *ca, const char *id, cli_request &request,
                         std::string &message);

// collect's line: one broker URL and --log, then the broker's options.
bool take_collect_options(const parsed_arguments &parsed, cli_request &request, std::string &message);
