// A config file for station and collect (--config FILE): TOML whose keys are
// the long options' own names, for every option a config may give (a flag's
// key is true or false, --count's an integer, --timeout's a number, the
// others' strings). A station's boxes are a [boxes] table of names and ports,
// or device (a string or an array of them, as --device takes them); collect's
// broker URL is broker. The file is read whole and its keys and types are
// checked here; the values are checked as the command line's are.
#pragma once

#include <string>
#include <vector>

#include "cli/request.h"

struct config_value {
    // The option's index in option_table().
    int option;
    // As the command line would give it: "" for a flag that is true.
    std::string text;
    int line;
};

struct config_box {
    // "" for a device given without a name, whose text may still be
    // NAME=PATH as --device takes it.
    std::string name;
    std::string device;
    int line;
};

struct config_settings {
    std::vector<config_value> values;
    std::vector<config_box> boxes;
    // collect: the broker's URL; "" when the file gives none.
    std::string broker;
    int broker_line;
};

// The key collect's broker URL has in a config file.
extern const char *const CONFIG_BROKER_KEY;

// Reads path for command. False with one line in message on a refusal: the
// file, the line and the key ("station.toml:7: count must be an integer").
bool read_config_file(const char *path, cli_command command, config_settings &settings, std::string &message);
