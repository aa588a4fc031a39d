// The per-tick protocol state machine: wake-up, link keeping with "*stop" and
// "ok", the read-back chain that fills the window from the controller, and the
// receive rules. Every change of comm_state is made here.
#pragma once

#include <cstdint>

enum {
    ST_SYNC = 100,
    ST_WAIT_INFO = 104,
    ST_SYNCED = 106,
    ST_WAIT_SPP = 108,
    ST_WAIT_SPB = 109,
    ST_WAIT_SPN = 110,
    ST_READ_START = 112,
    ST_WAIT_DIR = 113,
    ST_WAIT_RMD = 114,
    ST_STOP = 115,
    ST_WAIT_VERS = 119,
    ST_WAKE = 120,
};

enum {
    DISPLAY_TEXT_SIZE = 100,
    // "*stop" goes out on every this many-th step of the sync state.
    STOP_CADENCE = 5,
};

// The current state as the line keeps it in comm_state: read anywhere as a
// number, changed only by the functions below. 0 until start-up wakes the
// controller; the step ignores any number that is not one of the states above.
class protocol_state {
public:
    operator std::int32_t() const { return number; }

private:
    friend struct protocol_state_writer;
    std::int32_t number = 0;
};

// stop_retry and the texts the read-back fills (idnum_text, code_text,
// speed_nc_text, speed_n_text, speed_p_text) are kept in the line; see line.h.
struct torva_line;

// First work of every tick: reads every byte that has arrived (up to
// RX_MAX_BYTES_PER_TICK; the rest waits for the next tick) into the reply
// line, sends "*stop" when a line grows past any reply, and falls back to the
// sync state on silence.
void poll_receive(torva_line &line);

// Sends the command, then waits for its reply in next_state.
void send_and_expect(torva_line &line, const char *command, std::int32_t next_state);

// Start-up's wake-up: "*3WIR" now; the first step sends it once more.
void wake_controller(torva_line &line);
// "Read motor": the next step starts the read-back.
void request_read_back(torva_line &line);
// RTS raised by hand: the next step sends "*stop".
void request_stop(torva_line &line);
// Puts the machine in a state, for tests and the fuzzer; the program moves
// only by the rules.
void enter_state(torva_line &line, std::int32_t state);

// One step for the current state. Never waits: it acts at once, or looks
// whether a reply line is complete and otherwise does nothing.
void run_protocol_step(torva_line &line);

// True for the twelve state numbers above.
bool is_protocol_state(std::int32_t state);

// Back to the state at load, for a fresh start in tests.
void reset_protocol(torva_line &line);
