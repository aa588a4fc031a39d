// What request.cpp and the option takers beside it share: the arguments
// sorted into the command and each option's value, with what a config file
// gave for the options the command line left out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/config_file.h"
#include "cli/request.h"
#include "cli/request_options.h"

extern const char *const SEE_HELP;

// A box as given: --device's value, one of device's in a config file, or an
// entry of its [boxes].
struct box_argument {
    // PATH, or NAME=PATH; a [boxes] entry's port alone.
    const char *text;
    // A [boxes] entry's name; null otherwise.
    const char *name;
    // Its line in the config file; 0 for the command line.
    int line;
};

// The arguments sorted into the command and each option's value; "" for a
// flag, null for an option not given.
struct parsed_arguments {
    const command_entry *command = nullptr;
    std::vector<const char *> values = std::vector<const char *>(option_table().size(), nullptr);
    // Where each value came from: 0 for the command line, else its line in
    // the config file.
    std::vector<int> lines = std::vector<int>(option_table().size(), 0);
    // report, verify: the logs, in the order given; collect: the broker.
    std::vector<const char *> logs;
    // collect: the broker's line in the config file; 0 for the command line.
    int broker_line = 0;
    // Every box, in the order given; only station takes more than one.
    std::vector<box_argument> devices;
    // --config: the file ("" for none) and what it gave, which the values
    // taken from it point into.
    std::string config_path;
    config_settings config;
};

// The option's value as given; null when not given.
const char *value_of(const parsed_arguments &parsed, const char *name);
// A refusal's message as the user reads it: one about an option the config
// file gave (starting with the option, or quoting its value) names the file,
// the line and the key.
std::string placed_message(const parsed_arguments &parsed, const std::string &message);
// A refusal about the file an option names (the golden file, its recipe),
// when the config file gave the option: the message is led by the option,
// so that it is placed at the option's line. Returns false, as the refusal.
bool blame_file_option(const parsed_arguments &parsed, const char *name, std::string &message);
// A path option's value into path; false with a message when empty or too long.
bool copy_path(const char *value, const char *option, char *path, std::size_t size, std::string &message);

// --config: reads the file and takes what it gives for each option the
// command line left out (its boxes when the command line names none).
bool take_config_file(parsed_arguments &parsed, std::string &message);
// Every box: its device, and its short name when one is given.
bool take_devices(const parsed_arguments &parsed, cli_request &request, std::string &message);
// station, collect: each setting in force into request.settings, for --check
// and for a reload to compare.
void note_settings_in_force(const parsed_arguments &parsed, cli_request &request);

// report's and verify's options: their logs and what to do with them.
bool take_report_options(const parsed_arguments &parsed, cli_request &request, std::string &message);
bool take_verify_options(const parsed_arguments &parsed, cli_request &request, std::string &message);
