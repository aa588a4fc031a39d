// What request.cpp and the option takers beside it share: the arguments
// sorted into the command and each option's value.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/request.h"
#include "cli/request_options.h"

extern const char *const SEE_HELP;

// The arguments sorted into the command and each option's value; "" for a
// flag, null for an option not given.
struct parsed_arguments {
    const command_entry *command = nullptr;
    std::vector<const char *> values = std::vector<const char *>(option_table().size(), nullptr);
    // report, verify: the logs, in the order given; collect: the broker.
    std::vector<const char *> logs;
    // Every --device, in the order given; only station takes more than one.
    std::vector<const char *> devices;
};

// The option's value as given; null when not given.
const char *value_of(const parsed_arguments &parsed, const char *name);
// A path option's value into path; false with a message when empty or too long.
bool copy_path(const char *value, const char *option, char *path, std::size_t size, std::string &message);

// report's and verify's options: their logs and what to do with them.
bool take_report_options(const parsed_arguments &parsed, cli_request &request, std::string &message);
bool take_verify_options(const parsed_arguments &parsed, cli_request &request, std::string &message);
