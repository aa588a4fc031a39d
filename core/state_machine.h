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

// Current state; 0 until start-up wakes the controller, and the step ignores
// any number that is not one of the states above. Read-only outside this
// module: the functions below make every change.
extern const std::int32_t &comm_state;
// Counts sync steps 0..4; "*stop" is sent on the steps that find it at 0.
extern std::int32_t stop_retry;

// Texts the read-back fills: painted after "IDNum: " and "Code: ", and the
// three speeds as the controller gave them.
extern char idnum_text[DISPLAY_TEXT_SIZE];
extern char code_text[DISPLAY_TEXT_SIZE];
extern char speed_nc_text[DISPLAY_TEXT_SIZE];
extern char speed_n_text[DISPLAY_TEXT_SIZE];
extern char speed_p_text[DISPLAY_TEXT_SIZE];

// First work of every tick: reads every byte that has arrived (up to
// RX_MAX_BYTES_PER_TICK; the rest waits for the next tick) into the reply
// line, sends "*stop" when a line grows past any reply, and falls back to the
// sync state on silence.
void poll_receive(void);

// Sends the command, then waits for its reply in next_state.
void send_and_expect(const char *command, std::int32_t next_state);

// Start-up's wake-up: "*3WIR" now; the first step sends it once more.
void wake_controller(void);
// "Read motor": the next step starts the read-back.
void request_read_back(void);
// RTS raised by hand: the next step sends "*stop".
void request_stop(void);
// Puts the machine in a state, for tests and the fuzzer; the program moves
// only by the rules.
void enter_state(std::int32_t state);

// One step for the current state. Never waits: it acts at once, or looks
// whether a reply line is complete and otherwise does nothing.
void run_protocol_step(void);

// True for the twelve state numbers above.
bool is_protocol_state(std::int32_t state);

// Back to the state at load, for a fresh start in tests.
void reset_protocol(void);
