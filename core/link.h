// Byte level of the link to the controller: writing commands and assembling
// the controller's reply lines, one poll tick at a time.
#pragma once

enum {
    RX_LINE_SIZE = 200,
    // Bytes below this value (line feed and carriage return among them) are
    // never stored in the line; 21 itself is.
    RX_LOWEST_STORED_BYTE = 21,
    // Characters are stored only while the line is shorter than this.
    RX_STORE_LIMIT = 20,
    // No reply is longer than this; the receive rules cut a longer line off.
    RX_LONGEST_REPLY = 10,
    // More ticks in a row than this without a byte count as silence.
    RX_SILENT_TICKS = 10,
    // Most bytes one tick reads: about two seconds of line time at 300 baud,
    // far more than any reply. A device that never stops sending would
    // otherwise keep the tick, and with it the window, busy for good.
    RX_MAX_BYTES_PER_TICK = 64,
};

// The reply line and its counters (rx_line, rx_len, line_ready, idle_ticks)
// are kept in the line; see line.h.
struct torva_line;

// Writes the command's characters and nothing else, then starts a new line
// and throws away the input not yet read. line_ready and rx_line are kept.
void send_command(torva_line &line, const char *command);

// Takes one byte read from the port into the line. Returns true when the line
// has grown past the longest reply, for the receive rules to cut it off.
bool receive_byte(torva_line &line, unsigned char byte);

// Counts the start of a tick towards silence.
void count_tick(torva_line &line);
// True once more than RX_SILENT_TICKS ticks in a row have passed without a
// byte; the count then starts afresh.
bool silence_reached(torva_line &line);

// Back to the state at load, for a fresh start in tests.
void reset_link(torva_line &line);
