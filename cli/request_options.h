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

// What an option's key in a config file holds, in TOML's types; a flag's key
// is a boolean.
enum config_kind {
    CONFIG_STRING,
    CONFIG_INTEGER,
    // An integer or a float.
    CONFIG_NUMBER,
    // No key: the option is the command line's alone.
    CONFIG_NO_KEY,
};

struct option_entry {
    std::string name;
    bool takes_value;
    unsigned commands;
    // The speed the option sets, -1 for other options.
    int speed_index;
    config_kind config = CONFIG_STRING;
};

const std::vector<option_entry> &option_table();
// Its index in option_table(), -1 for an unknown option.
int find_option(const std::string &name);
// The option's key in a config file: its name without the "--".
std::string option_key(const option_entry &option);
// Null for an unknown command.
const command_entry *find_command(const char *name);
// The keys of a radio group's choices, joined by between.
std::string choices_text(setting_group group, const char *between);
void print_help(std::FILE *out);
void print_version(std::FILE *out);
