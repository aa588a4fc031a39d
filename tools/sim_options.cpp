/*
 * Builds torva_sim's command line with CLI11 and fills an options value from it. parse_options
 * creates the app, and the three add_ functions bind each option straight to a field of opts, its
 * motor_state or its reply_faults. The app then parses. Validators and ranges refuse bad values
 * before they reach those fields. Help, version and parse errors are printed by CLI11 and end the
 * process, with EXIT_BAD_USAGE as the status for errors.
 */
#include "tools/sim_options.h"

#include <cstdio>
#include <cstdlib>
#include <tuple>

#include <CLI/CLI.hpp>

namespace {

#ifndef TORVA_VERSION
// Used only in the --version text when the build supplies no value.
#define TORVA_VERSION "(version not set at build time)"
#endif

const char *const FOOTER =
    "On start the pty's slave path is printed as the first line on stdout; the\n"
    "simulator then serves until SIGINT, SIGTERM, SIGHUP or the control command\n"
    "\"quit\" (exit 0). Bad input exits 2 without announcing a pty.\n"
    "Control commands (one per line on the --control socket): silent, drop, long,\n"
    "noise, stale, upper-ok, reply, reply-to, reply-always, unplug, vanish, ignore,\n"
    "set, state, clear, quit. tools/README.md describes them and the log.";

CLI::Validator text_validator()
{
    // CLI11 takes an empty string as success and any other string as the error message.
    return CLI::Validator(
        [](std::string &text) {
            return valid_text(text) ? std::string() : std::string("must be printable ASCII, at most 64 characters");
        },
        "");
}

void add_serving_options(CLI::App &app, options &opts)
{
    const char *group = "Serving";
    app.add_option("--link", opts.link, "Keep a symbolic link to the pty at PATH (an old symlink is replaced)")
        ->type_name("PATH")
        ->group(group);
    app.add_option("--log", opts.log, "Write the JSON event log to FILE (default: stdout, after the pty line)")
        ->type_name("FILE")
        ->group(group);
    app.add_option("--control", opts.control, "Listen for control commands on this UNIX stream socket")
        ->type_name("SOCKET")
        ->group(group);
    app.add_flag("--fast", opts.fast, "No line pacing, and no answer delay unless one is given (for tests)")
        ->group(group);
    app.add_option("--answer-delay", opts.answer_delay_ms,
                   "Pause between a command and its reply, 0..10000 ms (default: 20, or 0 with --fast)")
        ->type_name("MS")
        ->check(CLI::Range(0, 10000).description(""))
        ->group(group);
    app.add_option("--latency", opts.latency_ms,
                   "Hand replies on in bursts as a USB adapter's latency timer does: every MS ms, or once 62 bytes "
                   "wait, 0..255 (FTDI's default is 16; default: 0, at once)")
        ->type_name("MS")
        ->check(CLI::Range(0, 255).description(""))
        ->group(group);
    // capture_default_str shows the default of 1 in the help.
    app.add_option("--seed", opts.seed, "Seed for the noise bytes")->type_name("N")->capture_default_str()->group(group);
}

void add_state_options(CLI::App &app, motor_state &state)
{
    const char *group = "Controller state";
    // Each tuple binds an option name, the speed field it writes and its help, so the three speeds
    // share one range check.
    for (auto [name, speed, what] : {std::make_tuple("--speed-nc", &state.speed_nc, "Speed C-NC, 0..9999"),
                                     std::make_tuple("--speed-n", &state.speed_n, "Speed C-N, 0..9999"),
                                     std::make_tuple("--speed-p", &state.speed_p, "Speed C-P, 0..9999")}) {
        app.add_option(name, *speed, what)->type_name("N")->check(CLI::Range(0, 9999).description(""))->capture_default_str()->group(group);
    }
    app.add_option("--direction", state.direction, "Direction: 0 CCW, 1 CW")
        ->type_name("D")
        ->check(CLI::IsMember({0, 1}).description(""))
        ->capture_default_str()
        ->group(group);
    app.add_option("--mode", state.mode, "Reversing mode: 0, 78, 93 or 108")
        ->type_name("M")
        ->check(CLI::IsMember({0, 78, 93, 108}).description(""))
        ->capture_default_str()
        ->group(group);
    app.add_option("--id", state.id, "Identification text, the reply to *info (the window's IDNum)")
        ->check(text_validator())
        ->capture_default_str()
        ->group(group);
    app.add_option("--code", state.code, "Code text, the reply to *vers (the window's Code)")
        ->check(text_validator())
        ->capture_default_str()
        ->group(group);
}

void add_fault_options(CLI::App &app, options &opts)
{
    const char *group = "Faults armed from the start";
    app.add_flag("--no-setting-reply", opts.no_setting_reply, "Setting commands change the state but get no ok")
        ->group(group);
    app.add_flag("--silent", opts.faults.silent, "Answer nothing")->group(group);
    // 0 leaves the drop unarmed. N counts down in shape_reply, so the Nth reply is dropped.
    app.add_option("--drop", opts.faults.drop_in, "Drop the Nth reply (1: the first)")
        ->type_name("N")
        ->check(CLI::Range(0, 1000000).description(""))
        ->group(group);
    app.add_flag("--long", opts.faults.long_next, "Make the first reply an over-long line")->group(group);
    // Same 0..100 bound as the control channel's noise command.
    app.add_option("--noise", opts.faults.noise_next, "Send N noise bytes (0..100) before the first reply")
        ->type_name("N")
        ->check(CLI::Range(0, 100).description(""))
        ->group(group);
    app.add_flag("--upper-ok", opts.faults.upper_ok, "Answer *stop with OK")->group(group);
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
    CLI::App app{"torva_sim: a simulated Torva motor controller on a pseudo-terminal.", "torva_sim"};
    app.set_version_flag("--version", std::string("torva_sim ") + TORVA_VERSION, "Print the name and version and exit");
    app.footer(FOOTER);
    add_serving_options(app, opts);
    add_state_options(app, opts.state);
    add_fault_options(app, opts);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // app.exit prints the help, version or error and returns 0 for help or version; any other
        // code becomes EXIT_BAD_USAGE.
        const int code = app.exit(e);
        std::exit(code == 0 ? 0 : EXIT_BAD_USAGE);
    }
    return opts;
}
