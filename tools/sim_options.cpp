#include "tools/sim_options.h"

#include <cstdio>
#include <cstdlib>

#include <CLI/CLI.hpp>

namespace {

CLI::Validator text_validator()
{
    return CLI::Validator(
        [](std::string &text) {
            return valid_text(text) ? std::string() : std::string("must be printable ASCII, at most 64 characters");
        },
        "TEXT");
}

} // namespace

void usage_failure(const std::string &message)
{
    std::fprintf(stderr, "torva_sim: %s\n", message.c_str());
    std::exit(EXIT_BAD_USAGE);
}

options parse_options(int argc, char **argv)
{
    options opts;
    CLI::App app{"Simulated Torva motor controller on a pseudo-terminal"};
    app.add_option("--link", opts.link, "Keep a symbolic link to the pty at this path");
    app.add_option("--log", opts.log, "Write the JSON event log to this file (default: stdout)");
    app.add_option("--control", opts.control, "Listen for control commands on this UNIX socket");
    app.add_flag("--fast", opts.fast, "No line pacing and no answer delay");
    app.add_option("--answer-delay", opts.answer_delay_ms, "Milliseconds before a reply starts")
        ->check(CLI::Range(0, 10000))
        ->capture_default_str();
    app.add_option("--seed", opts.seed, "Seed for noise bytes")->capture_default_str();
    app.add_option("--speed-nc", opts.state.speed_nc, "C-NC speed")->check(CLI::Range(0, 9999))->capture_default_str();
    app.add_option("--speed-n", opts.state.speed_n, "C-N speed")->check(CLI::Range(0, 9999))->capture_default_str();
    app.add_option("--speed-p", opts.state.speed_p, "C-P speed")->check(CLI::Range(0, 9999))->capture_default_str();
    app.add_option("--direction", opts.state.direction, "Direction: 0 CCW, 1 CW")
        ->check(CLI::IsMember({0, 1}))
        ->capture_default_str();
    app.add_option("--mode", opts.state.mode, "Reversing mode: 0, 78, 93 or 108")
        ->check(CLI::IsMember({0, 78, 93, 108}))
        ->capture_default_str();
    app.add_option("--id", opts.state.id, "Identification text")->check(text_validator())->capture_default_str();
    app.add_option("--version", opts.state.version, "Version text")->check(text_validator())->capture_default_str();
    app.add_flag("--no-setting-reply", opts.no_setting_reply, "Do not answer setting commands");
    app.add_flag("--silent", opts.faults.silent, "Answer nothing");
    app.add_option("--drop", opts.faults.drop_in, "Drop the Nth reply")->check(CLI::Range(0, 1000000));
    app.add_flag("--long", opts.faults.long_next, "Make the first reply an over-long line");
    app.add_option("--noise", opts.faults.noise_next, "Noise bytes before the first reply")->check(CLI::Range(0, 100));
    app.add_flag("--upper-ok", opts.faults.upper_ok, "Answer *stop with OK");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int code = app.exit(e);
        std::exit(code == 0 ? 0 : EXIT_BAD_USAGE);
    }
    return opts;
}
