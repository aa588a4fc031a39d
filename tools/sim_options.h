// torva_sim's command line.
#pragma once

#include <string>

#include "tools/sim_protocol.h"

constexpr int EXIT_BAD_USAGE = 2;

struct options {
    std::string link;
    std::string log;
    std::string control;
    bool fast = false;
    // -1: the default, 20 ms on a paced line and none with --fast.
    int answer_delay_ms = -1;
    // A USB adapter's latency timer: what crossed the line reaches the
    // program in bursts, every this many ms or once 62 bytes wait. 0: none.
    int latency_ms = 0;
    unsigned seed = 1;
    motor_state state;
    bool no_setting_reply = false;
    reply_faults faults;
};

// Says what is wrong on stderr and exits with EXIT_BAD_USAGE.
[[noreturn]] void usage_failure(const std::string &message);

// Parses the command line; exits 0 after --help and 2 on bad input.
options parse_options(int argc, char **argv);
