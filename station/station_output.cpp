/*
 * Keeps the station's terminal output from blocking its callers: lines and the latest table
 * picture wait in `waiting` and `table`, which `take_what_waits` reads under the shared lock. The
 * pump moves them into the `writing` queue, merged per stream, and writes the head piece at once,
 * remembering how far it got. Once stdout fails, only stderr pieces remain.
 */
#include "station/station_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audit/line_priority.h"
#include "session/service_manager.h"

namespace {

// Moves the terminal's cursor back over the table and clears from there down.
std::string erase_table(int lines)
{
    // Empty when lines is 0 or less, so queue adds nothing; 3 gives ESC[3F ESC[J, which moves to
    // the start of the line three up and clears to the end of the screen.
    char text[32] = "";
    if (lines > 0)
        std::snprintf(text, sizeof text, "\x1b[%dF\x1b[J", lines);
    return text;
}

// One piece per stream change: fewer writes, same order.
void queue(station_output &output, console_stream stream, const std::string &text)
{
    if (text.empty())
        return;
    if (!output.writing.empty() && output.writing.back().stream == stream)
        output.writing.back().text += text;
    else
        output.writing.push_back(output_piece{stream, text});
}

// Takes what waits once everything before it is out. The lines go above the
// table: it is erased, the lines written, and its latest picture drawn again;
// pictures that came while the terminal was stalled are never written.
void take_what_waits(station_output &output)
{
    std::vector<output_piece> lines;
    std::string table;
    int table_lines = 0;
    console_lock();
    lines.swap(output.waiting);
    table = output.table;
    table_lines = output.table_lines;
    console_unlock();
    // The table is erased only to make room for lines; clearing table_drawn forces the redraw
    // below.
    if (!lines.empty() && output.drawn_lines > 0) {
        queue(output, CONSOLE_STDOUT, erase_table(output.drawn_lines));
        output.drawn_lines = 0;
        output.table_drawn.clear();
    }
    for (const output_piece &line : lines)
        queue(output, line.stream, line.text);
    // After an erase drawn_lines is 0, so erase_table adds nothing and the picture is drawn where
    // the table was.
    if (table != output.table_drawn) {
        queue(output, CONSOLE_STDOUT, erase_table(output.drawn_lines) + table);
        output.table_drawn = table;
        output.drawn_lines = table_lines;
    }
}

void note_stdout_failed(station_output &output)
{
    char text[160];
    std::snprintf(text, sizeof text, LINE_ERROR "torvactl: cannot write the output (%s)\n", std::strerror(errno));
    console_lock();
    output.stdout_failed = true;
    console_unlock();
    // The failure message goes first, followed only by the stderr pieces already queued; the new
    // head starts at offset 0.
    std::deque<output_piece> rest;
    rest.push_back(output_piece{CONSOLE_STDERR, console_shaped_line(text)});
    for (output_piece &piece : output.writing) {
        if (piece.stream == CONSOLE_STDERR)
            rest.push_back(piece);
    }
    output.writing.swap(rest);
    output.head_written = 0;
}

// False when the head stream takes nothing now.
bool write_head(station_output &output)
{
    output_piece &head = output.writing.front();
    const long written = console_write_at_once(head.stream, head.text.data() + output.head_written,
                                               head.text.size() - output.head_written);
    // A negative count is a failure; returning true lets the pump go on with what is left.
    if (written < 0) {
        // A message that stderr refuses is dropped; stdout's failure ends the shift.
        if (head.stream == CONSOLE_STDOUT)
            note_stdout_failed(output);
        else
            output.writing.pop_front();
        output.head_written = 0;
        return true;
    }
    output.head_written += static_cast<std::size_t>(written);
    if (output.head_written == head.text.size()) {
        output.writing.pop_front();
        output.head_written = 0;
    }
    // Zero written means the stream takes nothing now, so the pump stops until it is writable.
    return written > 0;
}

} // namespace

void output_add(station_output &output, console_stream stream, const std::string &text)
{
    // Stdout text is dropped once stdout has failed.
    if (stream == CONSOLE_STDOUT && output.stdout_failed)
        return;
    output.waiting.push_back(output_piece{stream, text});
}

void output_set_table(station_output &output, const std::string &picture, int lines)
{
    output.table = output.stdout_failed ? std::string() : picture;
    output.table_lines = output.stdout_failed ? 0 : lines;
}

void output_pump(station_output &output)
{
    for (;;) {
        // Waiting pieces are taken only once everything queued before them is out.
        if (output.writing.empty())
            take_what_waits(output);
        if (output.writing.empty() || !write_head(output))
            return;
    }
}

void output_pump_for(station_output &output, unsigned milliseconds)
{
    output_pump(output);
    // With nothing left to write this just sleeps; otherwise it waits up to the given time for the
    // head's stream.
    if (output.writing.empty())
        console_sleep_ms(milliseconds);
    else
        console_wait_writable(output.writing.front().stream, milliseconds);
    output_pump(output);
}

bool output_drain(station_output &output, double give_up_seconds)
{
    // Negative means no deadline: draining waits without limit until an interrupt, then gives up
    // give_up_seconds later.
    double give_up_at = -1.0;
    for (;;) {
        output_pump(output);
        if (output.writing.empty())
            return true;
        const double now = console_monotonic_seconds();
        if (console_interrupted() && give_up_at < 0.0)
            give_up_at = now + give_up_seconds;
        if (give_up_at >= 0.0 && now >= give_up_at)
            return false;
        console_wait_writable(output.writing.front().stream, 50);
    }
}
