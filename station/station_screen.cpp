#include "station/station_screen.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "audit/json_text.h"
#include "audit/line_priority.h"
#include "audit/text_escape.h"
#include "session/console.h"
#include "session/service_manager.h"

namespace {

const char *const ACTIVITY_NAMES[] = {"waiting",         "reading",  "writing",      "verifying",
                                      "remove the unit", "box gone", "held (count)", "done"};

enum {
    // The box column's widest: the end of a long device path is kept.
    BOX_COLUMN_MAX = 28,
    // The narrowest the step column gets: "remove the unit".
    STEP_COLUMN = 15,
    LINE_SIZE = 256,
};

// A failed unit's row and line on a terminal that takes escapes: bold red.
const char MARK_ON[] = "\x1b[1;31m";
const char MARK_OFF[] = "\x1b[0m";

// Once the run is interrupted, what stdout has not taken within this is
// dropped, so a signal ends the station within its 2 s however the screen is.
const double LAST_LINES_SECONDS = 0.3;

// Holds the shared lock for one call.
struct screen_lock {
    screen_lock() { console_lock(); }
    ~screen_lock() { console_unlock(); }
    screen_lock(const screen_lock &) = delete;
    screen_lock &operator=(const screen_lock &) = delete;
};

// The box's tail when it is long: the end of a by-id name tells boxes apart.
void box_cell(const char *box, char *cell, std::size_t size)
{
    const std::size_t length = std::strlen(box);
    if (length < size) {
        std::snprintf(cell, size, "%s", box);
        return;
    }
    std::snprintf(cell, size, "...%s", box + length - (size - 4));
}

// As wide as the longest box, so that named boxes keep the table narrow.
int box_column(const station_screen &screen)
{
    std::size_t width = std::strlen("box");
    for (int i = 0; i < screen.box_count; ++i)
        width = std::max(width, std::strlen(screen.rows[i].box));
    return static_cast<int>(std::min(width, static_cast<std::size_t>(BOX_COLUMN_MAX)));
}

void add_cut(std::string &picture, const char *text, int columns, bool marked = false)
{
    if (marked)
        picture += MARK_ON;
    // A row wider than the terminal would wrap and throw the redraw off.
    picture.append(text, std::min(std::strlen(text), static_cast<std::size_t>(columns > 1 ? columns - 1 : 1)));
    if (marked)
        picture += MARK_OFF;
    picture += '\n';
}

bool row_failed(const screen_row &row)
{
    return row.activity == BOX_REMOVE_UNIT && row.remove == REMOVE_FAILED;
}

// The seconds a row shows: "remove the unit" counts from the unit's verdict,
// through every re-check of it; any other step from when it began.
double row_seconds(const screen_row &row, double now)
{
    return now - (row.activity == BOX_REMOVE_UNIT ? row.last_unit_at : row.since);
}

// How many boxes get a row of their own: all, unless the table would be
// taller than lines_max; then as many as leave room for the header, the line
// that sums up the rest, and the totals.
int rows_that_fit(int box_count, int lines_max)
{
    if (box_count + 2 <= lines_max)
        return box_count;
    return std::max(0, lines_max - 3);
}

// "+ 12 boxes off screen: 8 waiting, 3 remove the unit: failed, 1 box gone",
// their steps in the table's order.
std::string rows_below(const station_screen &screen, int first)
{
    // Each step's count, and a failed unit's apart, just after its step.
    int counts[2 * (BOX_DONE + 1)] = {};
    for (int i = first; i < screen.box_count; ++i)
        ++counts[2 * screen.rows[i].activity + (row_failed(screen.rows[i]) ? 1 : 0)];
    char line[LINE_SIZE];
    std::snprintf(line, sizeof line, "+ %d boxes off screen:", screen.box_count - first);
    std::string text = line;
    for (int at = 0; at < 2 * (BOX_DONE + 1); ++at) {
        if (counts[at] == 0)
            continue;
        std::snprintf(line, sizeof line, "%s %d %s%s", text.back() == ':' ? "" : ",", counts[at],
                      ACTIVITY_NAMES[at / 2], at % 2 ? ": failed" : "");
        text += line;
    }
    return text;
}

// The table in at most lines_max lines; lines says how many it took.
std::string table_picture(const station_screen &screen, int lines_max, int &lines)
{
    const int columns = console_terminal_columns();
    const int shown = rows_that_fit(screen.box_count, lines_max);
    const double now = console_monotonic_seconds();
    char steps[STATION_BOXES_MAX][SCREEN_STEP_SIZE];
    int step_column = STEP_COLUMN;
    for (int i = 0; i < shown; ++i) {
        screen_step_text(screen.rows[i], steps[i], sizeof steps[i]);
        step_column = std::max(step_column, static_cast<int>(std::strlen(steps[i])));
    }
    std::string picture;
    char line[LINE_SIZE];
    const int box_width = box_column(screen);
    std::snprintf(line, sizeof line, "%-*s %-*s %-12s %5s  %s", box_width, "box", step_column, "step", "unit",
                  "secs", "last result");
    add_cut(picture, line, columns);
    int passed = 0, failed = 0, errors = 0, interrupted = 0;
    bool failed_below = false;
    for (int i = 0; i < screen.box_count; ++i) {
        const screen_row &row = screen.rows[i];
        passed += row.passed;
        failed += row.failed;
        errors += row.errors;
        interrupted += row.interrupted ? 1 : 0;
        if (i >= shown) {
            failed_below = failed_below || row_failed(row);
            continue;
        }
        char box[BOX_COLUMN_MAX + 1];
        box_cell(row.box, box, static_cast<std::size_t>(box_width) + 1);
        std::snprintf(line, sizeof line, "%-*s %-*s %-12.12s %5.0f  %s", box_width, box, step_column, steps[i],
                      row.idnum, row_seconds(row, now), row.last_result);
        add_cut(picture, line, columns, row_failed(row));
    }
    if (shown < screen.box_count)
        add_cut(picture, rows_below(screen, shown).c_str(), columns, failed_below);
    std::snprintf(line, sizeof line, "total: %d passed, %d failed, %d errors, %d interrupted on %d boxes", passed,
                  failed, errors, interrupted, screen.box_count);
    add_cut(picture, line, columns);
    lines = shown + (shown < screen.box_count ? 3 : 2);
    return picture;
}

void draw_table(station_screen &screen)
{
    if (screen.mode != SCREEN_TABLE)
        return;
    // The cursor's line below the table, and a line above it: erasing from
    // the terminal's first line would clear the whole screen, which some
    // terminals (tmux) keep in their scrollback at every redraw.
    const int lines_max = screen.table_lines_max > 0 ? screen.table_lines_max : console_terminal_rows() - 2;
    int lines = 0;
    const std::string picture = table_picture(screen, lines_max, lines);
    output_set_table(screen.output, picture, lines);
}

// One box is served on the main thread, which writes its screen out at once;
// otherwise the main thread's loop does.
void write_out_one_box(station_screen &screen)
{
    if (!screen.main_loop_writes)
        output_pump(screen.output);
}

void count(screen_row &row, const unit_record &record)
{
    if (record.result == UNIT_PASS)
        ++row.passed;
    else if (record.result == UNIT_FAIL)
        ++row.failed;
    else if (record.result == UNIT_ERROR)
        ++row.errors;
    else
        row.interrupted = true;
}

void add_counts(station_screen &screen, const char *prefix, int passed, int failed, int errors, int interrupted)
{
    char interrupted_text[32] = "";
    if (interrupted > 0)
        std::snprintf(interrupted_text, sizeof interrupted_text, ", %d interrupted", interrupted);
    char line[LINE_SIZE + PORT_PATH_SIZE];
    std::snprintf(line, sizeof line, "station: %s%d passed, %d failed, %d errors%s\n", prefix, passed, failed, errors,
                  interrupted_text);
    output_add(screen.output, CONSOLE_STDOUT, line);
}

} // namespace

const char *screen_activity_name(box_activity activity)
{
    return ACTIVITY_NAMES[activity];
}

void screen_step_text(const screen_row &row, char *text, std::size_t size)
{
    if (row.activity == BOX_REMOVE_UNIT && row.remove == REMOVE_FAILED)
        std::snprintf(text, size, "%s: failed", ACTIVITY_NAMES[BOX_REMOVE_UNIT]);
    else if (row.activity == BOX_REMOVE_UNIT && row.remove == REMOVE_ALREADY_PROGRAMMED && row.known_seq > 0)
        std::snprintf(text, size, "already programmed (seq %llu): %s", static_cast<unsigned long long>(row.known_seq),
                      ACTIVITY_NAMES[BOX_REMOVE_UNIT]);
    else if (row.activity == BOX_REMOVE_UNIT && row.remove == REMOVE_ALREADY_PROGRAMMED)
        std::snprintf(text, size, "already programmed: %s", ACTIVITY_NAMES[BOX_REMOVE_UNIT]);
    else
        std::snprintf(text, size, "%s", ACTIVITY_NAMES[row.activity]);
}

void screen_start(station_screen &screen, const station_request &request)
{
    screen = station_screen{};
    screen.quiet = request.quiet;
    screen.marks_failures = console_stdout_takes_escapes();
    screen.box_count = request.device_count;
    screen.main_loop_writes = screen.box_count > 1 || request.publish || request.reload.read;
    for (int i = 0; i < screen.box_count; ++i) {
        screen.rows[i].device = request.devices[i];
        const char *name = request.names[i];
        screen.rows[i].box = name && name[0] ? name : request.devices[i];
        screen.rows[i].since = console_monotonic_seconds();
    }
    if (screen.box_count == 1)
        screen.mode = SCREEN_SINGLE;
    else
        screen.mode = console_stdout_takes_escapes() ? SCREEN_TABLE : SCREEN_LINES;
}

void screen_activity(station_screen &screen, int box, box_activity activity, const char *idnum)
{
    {
        screen_lock held;
        screen_row &row = screen.rows[box];
        if (row.activity != activity)
            row.since = console_monotonic_seconds();
        row.activity = activity;
        row.up = activity != BOX_GONE && activity != BOX_DONE;
        std::snprintf(row.idnum, sizeof row.idnum, "%.*s", static_cast<int>(sizeof row.idnum - 1), idnum);
        if (activity == BOX_WAITING && !screen.quiet && screen.mode != SCREEN_TABLE) {
            char line[LINE_SIZE + PORT_PATH_SIZE];
            if (screen.mode == SCREEN_SINGLE)
                std::snprintf(line, sizeof line, LINE_NOTE "torvactl: waiting for a controller on %s\n", row.box);
            else
                std::snprintf(line, sizeof line, LINE_NOTE "torvactl: %s: waiting for a controller\n", row.box);
            output_add(screen.output, CONSOLE_STDERR, console_shaped_line(line));
        }
        draw_table(screen);
    }
    write_out_one_box(screen);
}

void screen_say(station_screen &screen, int box, const char *priority, const char *text)
{
    {
        screen_lock held;
        std::string line = priority + std::string("torvactl: ");
        if (screen.mode != SCREEN_SINGLE) {
            line += screen.rows[box].box;
            line += ": ";
        }
        line += text;
        line += '\n';
        output_add(screen.output, CONSOLE_STDERR, console_shaped_line(line));
    }
    write_out_one_box(screen);
}

void screen_note(station_screen &screen, const char *priority, const char *text)
{
    {
        screen_lock held;
        const std::string line = priority + std::string("torvactl: ") + text + "\n";
        output_add(screen.output, CONSOLE_STDERR, console_shaped_line(line));
    }
    write_out_one_box(screen);
}

void screen_count_unit(station_screen &screen, int box, const unit_record &record)
{
    screen_row &row = screen.rows[box];
    count(row, record);
    row.remove = record.result == UNIT_FAIL ? REMOVE_FAILED : REMOVE_PLAIN;
    tally_unit(screen.tally, box, record);
    row.last_unit_at = console_monotonic_seconds();
    static const char *const results[] = {"pass", "fail", "error", "interrupted"};
    std::snprintf(row.last_result, sizeof row.last_result, "%s %.12s", results[record.result],
                  record.has_before ? record.before.idnum : "");
}

void screen_unit(station_screen &screen, int box, const unit_record &record)
{
    {
        screen_lock held;
        const screen_row &row = screen.rows[box];
        std::string line;
        if (screen.mode != SCREEN_SINGLE) {
            line += row.box;
            line += "  ";
        }
        append_unit_line(line, record);
        const bool alarm = record.result == UNIT_FAIL || record.result == UNIT_ERROR;
        if (alarm && screen.marks_failures) {
            line.insert(0, MARK_ON);
            line.insert(line.size() - 1, MARK_OFF);
        }
        if (alarm && console_stdout_is_terminal())
            line += '\a';
        output_add(screen.output, CONSOLE_STDOUT, line);
        draw_table(screen);
    }
    write_out_one_box(screen);
}

void screen_already_programmed(station_screen &screen, int box, const motor_reading &unit, std::uint64_t seq)
{
    {
        screen_lock held;
        screen_row &row = screen.rows[box];
        row.activity = BOX_REMOVE_UNIT;
        row.up = true;
        row.since = row.last_unit_at = console_monotonic_seconds();
        std::snprintf(row.idnum, sizeof row.idnum, "%.*s", static_cast<int>(sizeof row.idnum - 1), unit.idnum);
        row.remove = REMOVE_ALREADY_PROGRAMMED;
        row.known_seq = seq;
        char step[SCREEN_STEP_SIZE];
        screen_step_text(row, step, sizeof step);
        std::string line = LINE_NOTE "torvactl: ";
        if (screen.mode != SCREEN_SINGLE) {
            line += row.box;
            line += ": ";
        }
        line += terminal_text(unit.idnum) + " " + terminal_text(unit.code) + " " + step + "\n";
        output_add(screen.output, CONSOLE_STDERR, console_shaped_line(line.c_str()));
        draw_table(screen);
    }
    write_out_one_box(screen);
}

void screen_redraw(station_screen &screen)
{
    screen_lock held;
    draw_table(screen);
}

void screen_pump(station_screen &screen, unsigned milliseconds)
{
    output_pump_for(screen.output, milliseconds);
}

screen_end screen_finish(station_screen &screen, bool summary, const char *log_head)
{
    if (summary) {
        screen_lock held;
        // The table's last picture stays, as lines above the summary.
        // Every box's row: it is no longer drawn in place.
        int lines = 0;
        if (screen.mode == SCREEN_TABLE)
            output_add(screen.output, CONSOLE_STDOUT, table_picture(screen, screen.box_count + 2, lines));
        output_set_table(screen.output, "", 0);
        int passed = 0, failed = 0, errors = 0, interrupted = 0;
        for (int i = 0; i < screen.box_count; ++i) {
            const screen_row &row = screen.rows[i];
            if (screen.mode != SCREEN_SINGLE) {
                char prefix[PORT_PATH_SIZE + 4];
                std::snprintf(prefix, sizeof prefix, "%s: ", row.box);
                add_counts(screen, prefix, row.passed, row.failed, row.errors, row.interrupted ? 1 : 0);
            }
            passed += row.passed;
            failed += row.failed;
            errors += row.errors;
            interrupted += row.interrupted ? 1 : 0;
        }
        add_counts(screen, screen.mode == SCREEN_SINGLE ? "" : "in total ", passed, failed, errors, interrupted);
        // The value the log's next record will name as its prev: written down,
        // or kept off the machine, it shows any later rewrite of the log.
        if (log_head[0] != '\0')
            output_add(screen.output, CONSOLE_STDOUT, std::string("station: log head ") + log_head + "\n");
        else
            output_add(screen.output, CONSOLE_STDOUT, "station: log head none (no record in its chain yet)\n");
    }
    const bool all_out = output_drain(screen.output, LAST_LINES_SECONDS);
    if (screen_output_failed(screen))
        return SCREEN_OUTPUT_FAILED;
    if (all_out)
        return SCREEN_ALL_SHOWN;
    const std::string dropped = console_shaped_line(LINE_WARNING "torvactl: stdout took nothing for the station's "
                                                    "last lines, which were dropped; every record is in the log\n");
    console_write_at_once(CONSOLE_STDERR, dropped.data(), dropped.size());
    return SCREEN_CUT_SHORT;
}

bool screen_output_failed(station_screen &screen)
{
    screen_lock held;
    return screen.output.stdout_failed;
}
