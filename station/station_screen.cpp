#include "station/station_screen.h"

#include <cstring>

#include "session/console.h"
#include "audit/json_text.h"

namespace {

const char *const ACTIVITY_NAMES[] = {"waiting",         "reading",  "writing", "verifying",
                                      "remove the unit", "box gone", "done"};

enum { DEVICE_COLUMN = 28, LINE_SIZE = 256 };

// Holds the shared lock for one call.
struct screen_lock {
    screen_lock() { console_lock(); }
    ~screen_lock() { console_unlock(); }
    screen_lock(const screen_lock &) = delete;
    screen_lock &operator=(const screen_lock &) = delete;
};

// Said once: after the first failure every later line fails the same way.
void note_stdout(station_screen &screen)
{
    if (!screen.output_failed)
        screen.output_failed = !stdout_was_written(stderr);
}

// The device's tail when it is long: the end of a by-id name tells boxes apart.
void device_cell(const char *device, char *cell, std::size_t size)
{
    const std::size_t length = std::strlen(device);
    if (length < size) {
        std::snprintf(cell, size, "%s", device);
        return;
    }
    std::snprintf(cell, size, "...%s", device + length - (size - 4));
}

void erase_table(station_screen &screen)
{
    if (screen.mode != SCREEN_TABLE || screen.drawn_lines == 0)
        return;
    std::fprintf(stdout, "\x1b[%dF\x1b[J", screen.drawn_lines);
    screen.drawn_lines = 0;
}

void print_cut(const char *text, int columns)
{
    // A row wider than the terminal would wrap and throw the redraw off.
    std::fprintf(stdout, "%.*s\n", columns > 1 ? columns - 1 : 1, text);
}

void draw_table(station_screen &screen)
{
    if (screen.mode != SCREEN_TABLE)
        return;
    erase_table(screen);
    const int columns = console_terminal_columns();
    const double now = console_monotonic_seconds();
    char line[LINE_SIZE];
    std::snprintf(line, sizeof line, "%-*s %-15s %-12s %5s  %s", DEVICE_COLUMN, "box", "step", "unit", "secs",
                  "last result");
    print_cut(line, columns);
    int passed = 0, failed = 0, errors = 0;
    for (int i = 0; i < screen.box_count; ++i) {
        const screen_row &row = screen.rows[i];
        char device[DEVICE_COLUMN + 1];
        device_cell(row.device, device, sizeof device);
        std::snprintf(line, sizeof line, "%-*s %-15s %-12.12s %5.0f  %s", DEVICE_COLUMN, device,
                      ACTIVITY_NAMES[row.activity], row.idnum, now - row.since, row.last_result);
        print_cut(line, columns);
        passed += row.passed;
        failed += row.failed;
        errors += row.errors;
    }
    std::snprintf(line, sizeof line, "total: %d passed, %d failed, %d errors on %d boxes", passed, failed, errors,
                  screen.box_count);
    print_cut(line, columns);
    screen.drawn_lines = screen.box_count + 2;
    note_stdout(screen);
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

void print_counts(const char *prefix, int passed, int failed, int errors, int interrupted)
{
    char interrupted_text[32] = "";
    if (interrupted > 0)
        std::snprintf(interrupted_text, sizeof interrupted_text, ", %d interrupted", interrupted);
    std::printf("station: %s%d passed, %d failed, %d errors%s\n", prefix, passed, failed, errors, interrupted_text);
}

} // namespace

void screen_start(station_screen &screen, const station_request &request)
{
    screen = station_screen{};
    screen.quiet = request.quiet;
    screen.box_count = request.device_count;
    for (int i = 0; i < screen.box_count; ++i) {
        screen.rows[i].device = request.devices[i];
        screen.rows[i].since = console_monotonic_seconds();
    }
    if (screen.box_count == 1)
        screen.mode = SCREEN_SINGLE;
    else
        screen.mode = console_stdout_takes_escapes() ? SCREEN_TABLE : SCREEN_LINES;
}

const char *screen_activity_name(box_activity activity)
{
    return ACTIVITY_NAMES[activity];
}

void screen_activity(station_screen &screen, int box, box_activity activity, const char *idnum)
{
    screen_lock held;
    screen_row &row = screen.rows[box];
    if (row.activity != activity)
        row.since = console_monotonic_seconds();
    row.activity = activity;
    std::snprintf(row.idnum, sizeof row.idnum, "%s", idnum);
    if (activity == BOX_WAITING && !screen.quiet && screen.mode != SCREEN_TABLE) {
        if (screen.mode == SCREEN_SINGLE)
            std::fprintf(stderr, "torvactl: waiting for a controller on %s\n", row.device);
        else
            std::fprintf(stderr, "torvactl: %s: waiting for a controller\n", row.device);
    }
    draw_table(screen);
}

void screen_say(station_screen &screen, int box, const char *text)
{
    screen_lock held;
    erase_table(screen);
    std::fflush(stdout);
    if (screen.mode == SCREEN_SINGLE)
        std::fprintf(stderr, "torvactl: %s\n", text);
    else
        std::fprintf(stderr, "torvactl: %s: %s\n", screen.rows[box].device, text);
    draw_table(screen);
}

void screen_note(station_screen &screen, const char *text)
{
    screen_lock held;
    erase_table(screen);
    std::fflush(stdout);
    std::fprintf(stderr, "torvactl: %s\n", text);
    draw_table(screen);
}

void screen_unit(station_screen &screen, int box, const unit_record &record)
{
    screen_lock held;
    screen_row &row = screen.rows[box];
    count(row, record);
    static const char *const results[] = {"pass", "fail", "error", "interrupted"};
    std::snprintf(row.last_result, sizeof row.last_result, "%s %.12s", results[record.result],
                  record.has_before ? record.before.idnum : "");
    erase_table(screen);
    if (screen.mode != SCREEN_SINGLE)
        std::fprintf(stdout, "%s  ", row.device);
    print_unit_line(stdout, record);
    if ((record.result == UNIT_FAIL || record.result == UNIT_ERROR) && console_stdout_is_terminal())
        std::fputc('\a', stdout);
    note_stdout(screen);
    draw_table(screen);
}

void screen_redraw(station_screen &screen)
{
    screen_lock held;
    draw_table(screen);
}

bool screen_finish(station_screen &screen)
{
    screen_lock held;
    draw_table(screen);
    screen.drawn_lines = 0;
    int passed = 0, failed = 0, errors = 0, interrupted = 0;
    for (int i = 0; i < screen.box_count; ++i) {
        const screen_row &row = screen.rows[i];
        if (screen.mode != SCREEN_SINGLE) {
            char prefix[PORT_PATH_SIZE + 4];
            std::snprintf(prefix, sizeof prefix, "%s: ", row.device);
            print_counts(prefix, row.passed, row.failed, row.errors, row.interrupted ? 1 : 0);
        }
        passed += row.passed;
        failed += row.failed;
        errors += row.errors;
        interrupted += row.interrupted ? 1 : 0;
    }
    print_counts(screen.mode == SCREEN_SINGLE ? "" : "in total ", passed, failed, errors, interrupted);
    note_stdout(screen);
    return !screen.output_failed;
}

bool screen_output_failed(station_screen &screen)
{
    screen_lock held;
    return screen.output_failed;
}
