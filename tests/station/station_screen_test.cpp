// The station's live table and its steps, drawn without a terminal: the
// table is what the screen holds for the main thread to write out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "session/console.h"
#include "station/station_screen.h"

namespace {

// A record whose before-reading holds IDNum idnum and code R2.17, with the given result and a
// fixed time and reason; nothing else is set.
unit_record unit(const char *idnum, unit_result result)
{
    unit_record record{};
    std::snprintf(record.time, sizeof record.time, "2026-12-12T08:00:00Z");
    record.has_before = true;
    std::snprintf(record.before.idnum, sizeof record.before.idnum, "%s", idnum);
    std::snprintf(record.before.code, sizeof record.before.code, "R2.17");
    record.result = result;
    std::snprintf(record.why, sizeof record.why, "the station was stopped before the write: nothing was sent");
    return record;
}

// The table's lines, as the terminal would get them.
std::string table_line(const station_screen &screen, int line)
{
    std::string rest = screen.output.table;
    for (int i = 0; i < line; ++i)
        rest.erase(0, rest.find('\n') + 1);
    return rest.substr(0, rest.find('\n'));
}

} // namespace

// The step text comes from the activity and the remove kind together; a seq of 0 leaves out the
// "(seq N)" part.
TEST(ScreenStep, SaysWhyAUnitIsToBeRemoved)
{
    const struct {
        box_activity activity;
        remove_kind remove;
        std::uint64_t seq;
        const char *text;
    } cases[] = {
        {BOX_REMOVE_UNIT, REMOVE_PLAIN, 0, "remove the unit"},
        {BOX_REMOVE_UNIT, REMOVE_FAILED, 0, "remove the unit: failed"},
        {BOX_REMOVE_UNIT, REMOVE_ALREADY_PROGRAMMED, 1234567, "already programmed (seq 1234567): remove the unit"},
        // A pass written before records were chained has no seq to give.
        {BOX_REMOVE_UNIT, REMOVE_ALREADY_PROGRAMMED, 0, "already programmed: remove the unit"},
        // Once the unit is gone, its verdict no longer colours the step.
        {BOX_WAITING, REMOVE_FAILED, 0, "waiting"},
        {BOX_READING, REMOVE_ALREADY_PROGRAMMED, 9, "reading"},
    };
    for (const auto &c : cases) {
        // Only the three fields the step text reads are set; the rest stay zero.
        screen_row row{};
        row.activity = c.activity;
        row.remove = c.remove;
        row.known_seq = c.seq;
        char text[SCREEN_STEP_SIZE];
        screen_step_text(row, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(ScreenTable, MarksAFailedUnitAndCountsInterruptedOnes)
{
    static station_screen screen;
    station_request request{};
    request.device_count = 3;
    request.devices[0] = "/dev/ttyUSB0";
    request.devices[1] = "/dev/ttyUSB1";
    request.devices[2] = "/dev/ttyUSB2";
    screen_start(screen, request);
    // As on a terminal, whatever runs the test.
    screen.mode = SCREEN_TABLE;
    screen.marks_failures = true;
    // One pass, one fail and one interrupted unit, one per box, so every total except errors is 1.
    const unit_record units[] = {unit("TV-1", UNIT_PASS), unit("TV-2", UNIT_FAIL), unit("TV-3", UNIT_INTERRUPTED)};
    for (int box = 0; box < 3; ++box) {
        // The count is taken with the console lock held, and the row is set after the lock is
        // released; this test keeps that order for each box.
        console_lock();
        screen_count_unit(screen, box, units[box]);
        console_unlock();
        screen_unit(screen, box, units[box]);
    }
    // Every box then waits for its unit to be removed; only box 1's step gains ": failed".
    for (int box = 0; box < 3; ++box)
        screen_activity(screen, box, BOX_REMOVE_UNIT, "TV-x");
    screen_redraw(screen);

    EXPECT_EQ(table_line(screen, 1).find("\x1b["), std::string::npos) << "a pass is not marked";
    const std::string failed = table_line(screen, 2);
    EXPECT_EQ(failed.rfind("\x1b[1;31m/dev/ttyUSB1", 0), 0u) << failed;
    EXPECT_NE(failed.find("remove the unit: failed"), std::string::npos) << failed;
    EXPECT_EQ(table_line(screen, 4), "total: 1 passed, 1 failed, 0 errors, 1 interrupted on 3 boxes");
    // The failed unit's line above the table is marked too, its bell aside.
    bool marked_line = false;
    // Looks for the stdout piece that begins in red with the failed box's device and resets the
    // colour after "fail", before its line feed.
    for (const output_piece &piece : screen.output.waiting) {
        const std::string &text = piece.text;
        marked_line = marked_line || (piece.stream == CONSOLE_STDOUT && text.find("\x1b[1;31m/dev/ttyUSB1") == 0 &&
                                      text.find("fail\x1b[0m\n") != std::string::npos);
    }
    EXPECT_TRUE(marked_line);

    motor_reading known{};
    std::snprintf(known.idnum, sizeof known.idnum, "TV-4410");
    std::snprintf(known.code, sizeof known.code, "R2.17");
    // Box 0's reading was already logged with seq 17, so its row and the line said both name that
    // seq.
    screen_already_programmed(screen, 0, known, 17);
    EXPECT_NE(table_line(screen, 1).find("already programmed (seq 17): remove the unit"), std::string::npos)
        << screen.output.table;
    EXPECT_EQ(screen.output.waiting.back().text,
              "torvactl: /dev/ttyUSB0: TV-4410 R2.17 already programmed (seq 17): remove the unit\n");
}

// A table taller than the terminal could not be redrawn in place: the boxes
// that do not fit are summed up in one line above the totals.
TEST(ScreenTable, KeepsWithinTheLinesItHas)
{
    // A table holds a heading, one line per shown box and the totals, plus a summary line when
    // boxes are off screen. 22 boxes would need 24 lines, more than 23, so 20 rows, the summary,
    // the heading and the totals fill 23. 32 boxes in 12 lines show 9 rows.
    const struct {
        int boxes;
        int lines_max;
        int rows_shown;
    } cases[] = {
        {3, 23, 3},
        {21, 23, 21},
        {22, 23, 20},
        {32, 23, 20},
        {32, 12, 9},
    };
    for (const auto &c : cases) {
        // Both are reused by every case; devices holds the names that request.devices points into.
        static station_screen screen;
        static char devices[STATION_BOXES_MAX][32];
        station_request request{};
        request.device_count = c.boxes;
        for (int i = 0; i < c.boxes; ++i) {
            std::snprintf(devices[i], sizeof devices[i], "/dev/ttyUSB%d", i);
            request.devices[i] = devices[i];
        }
        screen_start(screen, request);
        screen.mode = SCREEN_TABLE;
        screen.marks_failures = true;
        screen.table_lines_max = c.lines_max;
        // The last box goes away and the one before it fails, so when rows are cut both fall in
        // the summary.
        screen_activity(screen, c.boxes - 1, BOX_GONE, "");
        console_lock();
        screen_count_unit(screen, c.boxes - 2, unit("TV-2", UNIT_FAIL));
        console_unlock();
        screen_unit(screen, c.boxes - 2, unit("TV-2", UNIT_FAIL));
        screen_activity(screen, c.boxes - 2, BOX_REMOVE_UNIT, "TV-2");
        const std::string &table = screen.output.table;
        const int lines = static_cast<int>(std::count(table.begin(), table.end(), '\n'));
        // The line count the output keeps must agree with the line feeds actually in the table.
        EXPECT_EQ(screen.output.table_lines, lines) << table;
        EXPECT_LE(lines, c.lines_max) << table;
        EXPECT_EQ(table_line(screen, lines - 1).rfind("total: 0 passed, 1 failed", 0), 0u) << table;
        if (c.rows_shown == c.boxes) {
            // 21 boxes fit in 23 lines: the heading, 21 rows and the totals, with no summary.
            EXPECT_EQ(lines, c.boxes + 2) << table;
            continue;
        }
        // The last shown row, box rows_shown - 1, sits just above the summary.
        EXPECT_EQ(table_line(screen, c.rows_shown).rfind("/dev/ttyUSB" + std::to_string(c.rows_shown - 1), 0), 0u)
            << table;
        // The off-screen boxes, minus the failed one and the gone one. For 22 boxes with 20 shown
        // this is 0, so the waiting part is left out; for 32 boxes it is 10.
        const int waiting = c.boxes - c.rows_shown - 2;
        // The summary is red because it counts a failed unit.
        EXPECT_EQ(table_line(screen, c.rows_shown + 1),
                  "\x1b[1;31m+ " + std::to_string(c.boxes - c.rows_shown) + " boxes off screen: " +
                      (waiting ? std::to_string(waiting) + " waiting, " : "") +
                      "1 remove the unit: failed, 1 box gone\x1b[0m")
            << table;
    }
}
