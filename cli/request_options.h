// The commands and options torvactl takes, and the help that lists them;
// request.cpp sorts and checks a command line against them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/request.h"

// The commands an option applies to: bit 1 << cli_command.
enum : unsigned {
    FOR_READ = 1u << CLI_READ,
    FOR_WRITE = 1u << CLI_WRITE,
    FOR_PORTS = 1u << CLI_PORTS,
    FOR_STATION = 1u << CLI_STATION,
    FOR_REPORT = 1u << CLI_REPORT,
    FOR_VERIFY = 1u << CLI_VERIFY,
    FOR_COLLECT = 1u << CLI_COLLECT,
    FOR_ALL = FOR_READ | FOR_WRITE | FOR_PORTS | FOR_STATION,
};

struct command_entry {
    const char *name;
    cli_command command;
};

struct option_entry {
    std::string name;
    bool takes_value;
    unsigned commands;
    // The speed the option sets, -1 for other options.
    int speed_index;
};

const std::vector<option_entry> &option_table();
// Its index in option_table(), -1 for an unknown option.
int find_option(const std::string &name);
// Null for an unknown command.
const command_entry *find_command(const char *name);
// The keys of a radio group's choices, joined by between.
std::string choices_text(setting_group group, const char *between);
void print_help(std::FILE *out);
void print_version(std::FILE *out);
