// The simulator's control channel language and the JSON forms shared by the
// control answers and the log. No I/O here either.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tools/sim_protocol.h"

// What a control line asks of the event loop beyond changing the simulator.
struct control_result {
    std::string answer; // one line, without its LF
    bool send_stale = false;
    std::string stale;  // the line to send unasked, with its LF
    double unplug_secs = 0;
    double vanish_secs = 0;
    bool quit = false;
    bool state_query = false; // answer is state_json(); the loop may add the line's status
};

// Runs one control line ("drop 2", "set mode 78", "state", ...).
control_result run_control(const std::string &line, motor_sim &sim);

// Sets a field of the state by its name ("speed-nc", "speed-n", "speed-p",
// "direction", "mode", "id", "code"; "version" is an alias of "code") from
// text; on failure returns false and says why in error.
bool set_state_field(motor_state &state, const std::string &field, const std::string &value,
                     std::string &error);

nlohmann::json state_json(const motor_sim &sim);

// Bytes as a JSON string whose code points are the byte values (0 to 255),
// so that every byte survives: a reader gets them back by encoding the
// string as Latin-1.
nlohmann::json bytes_json(const std::string &bytes);
