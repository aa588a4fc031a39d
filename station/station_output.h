// What the station's screen has to say, held until stdout and stderr take it.
// Any box adds to it under the shared lock; the main thread alone writes it
// out, outside the lock and never waiting on the streams, so a screen nobody
// reads never holds a box or a record. Unit lines and messages wait, in order,
// for as long as it takes; the live table is only ever its latest picture.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "session/console.h"

struct output_piece {
    console_stream stream;
    std::string text;
};

struct station_output {
    // Under the shared lock.
    std::vector<output_piece> waiting;
    // The table's latest picture and its number of lines; "" for none.
    std::string table;
    int table_lines;
    bool stdout_failed;
    // The main thread's alone: what the streams have begun to take, and the
    // table as the terminal now holds it.
    std::deque<output_piece> writing;
    std::size_t head_written;
    std::string table_drawn;
    int drawn_lines;
};

// Under the shared lock, from any thread.
void output_add(station_output &output, console_stream stream, const std::string &text);
void output_set_table(station_output &output, const std::string &picture, int lines);

// The main thread, without the shared lock.
// Writes whatever the streams take now.
void output_pump(station_output &output);
// Pumps for up to milliseconds, waiting for a stream that takes nothing now.
void output_pump_for(station_output &output, unsigned milliseconds);
// Writes until all is out, waiting for the streams as long as it takes, but no
// longer than give_up_seconds once the run is interrupted. False when some of
// it was left unwritten.
bool output_drain(station_output &output, double give_up_seconds);
