// A reload as the station's main loop takes it, without boxes or sockets:
// what it takes of the settings read again, what the page's snapshot shows at
// once, what is said, and a refusal that leaves the station as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "station/station_reload.h"
#include "station/status.h"

namespace {

// The answer read_settings_again gives: whether the settings read again are taken, what they hold,
// and the reason to give when they are not.
struct read_again {
    bool taken;
    unit_origin origin;
    const char *why;
};

// Answers a reload from the read_again behind context. It copies that answer's origin and reason
// out and returns its taken flag, so each case fixes the outcome of the read.
bool read_settings_again(void *context, unit_origin &origin, std::string &why)
{
    const read_again &again = *static_cast<const read_again *>(context);
    origin = again.origin;
    why = again.why;
    return again.taken;
}

// Builds a unit_origin with lot L7 and a recipe of 64 copies of recipe_digit. Every speed setting
// is present at 1700 except the first, which is speed_nc, and direction and reversing are fixed.
// snprintf cuts any text that would overflow its field.
unit_origin origin_of(const char *station, const char *order, const char *operator_id, char recipe_digit,
                      int speed_nc)
{
    unit_origin origin{};
    std::snprintf(origin.station, sizeof origin.station, "%s", station);
    std::snprintf(origin.order, sizeof origin.order, "%s", order);
    std::snprintf(origin.lot, sizeof origin.lot, "L7");
    std::snprintf(origin.operator_id, sizeof origin.operator_id, "%s", operator_id);
    std::snprintf(origin.recipe, sizeof origin.recipe, "%s", std::string(64, recipe_digit).c_str());
    for (int i = 0; i < SPEED_SETTING_COUNT; ++i) {
        origin.golden.has_speed[i] = true;
        origin.golden.speed[i] = 1700;
    }
    origin.golden.speed[0] = speed_nc;
    origin.golden.direction = radio_for_key(GROUP_DIRECTION, "ccw");
    origin.golden.reversing = radio_for_key(GROUP_REVERSING, "timed-n");
    return origin;
}

// Joins, in order, the text of every piece waiting in the screen's output: all the station is
// about to say.
std::string said(station_screen &screen)
{
    std::string text;
    for (const output_piece &piece : screen.output.waiting)
        text += piece.text;
    return text;
}

// One reload: what names it, the answer the read gives, and what the test expects after it.
struct reload_case {
    const char *what;
    read_again again;
    // The order the station's units take afterwards, and the line said.
    const char *order;
    int speed_nc;
    std::string line;
};

// Lets googletest name a failing case by its what text instead of by its bytes.
void PrintTo(const reload_case &c, std::ostream *os)
{
    *os << c.what;
}

class StationReload : public ::testing::TestWithParam<reload_case> {};

// The station's name is never the reload's to change, whatever it reads.
TEST_P(StationReload, TakesTheOrderLotOperatorAndGoldenOrNothing)
{
    const reload_case &c = GetParam();
    // Reused by every case, so the exact match on said() needs screen_start to leave nothing
    // waiting from the case before.
    static station_screen screen;
    station_request request{};
    request.device_count = 1;
    request.devices[0] = "/dev/ttyUSB0";
    request.origin = origin_of("line-3", "WO-1", "badge 7", 'a', 1600);
    // The context is only read; const_cast lets the case's answer pass through the callback's
    // pointer.
    request.reload = {read_settings_again, const_cast<read_again *>(&c.again)};
    screen_start(screen, request);
    unit_origin origin = request.origin;
    // The tally starts from the same origin, with an empty head, zero and no unit index.
    tally_start(screen.tally, origin, "", 0, nullptr);

    take_reload(request, screen, origin);

    // Even the first case, whose read names another station, keeps line-3.
    EXPECT_STREQ(origin.station, "line-3");
    EXPECT_STREQ(origin.order, c.order);
    EXPECT_EQ(origin.golden.speed[0], c.speed_nc);
    station_status status;
    // A snapshot taken straight after already shows the order and recipe the reload left in
    // origin.
    status_snapshot(screen, status);
    EXPECT_STREQ(status.order, c.order);
    EXPECT_STREQ(status.recipe, origin.recipe);
    EXPECT_EQ(said(screen), c.line);
}

// The first case shows an empty operator as none and each recipe by its first 12 characters. The
// refused case reads WO-9 and speed 2000, yet keeps WO-1 and 1600 and says its reason.
INSTANTIATE_TEST_SUITE_P(
    Reloads, StationReload,
    ::testing::Values(
        reload_case{"new order, operator and recipe",
                    {true, origin_of("elsewhere", "WO-2", "", 'b', 1650), ""},
                    "WO-2",
                    1650,
                    "torvactl: reloaded: order WO-2 (was WO-1), operator none (was badge 7), recipe bbbbbbbbbbbb "
                    "(was aaaaaaaaaaaa); units that start from now on take them, a unit in progress keeps the old\n"},
        reload_case{"the same settings",
                    {true, origin_of("line-3", "WO-1", "badge 7", 'a', 1600), ""},
                    "WO-1",
                    1600,
                    "torvactl: reloaded: nothing changed\n"},
        reload_case{"refused",
                    {false, origin_of("line-3", "WO-9", "badge 7", 'c', 2000), "log changed"},
                    "WO-1",
                    1600,
                    "torvactl: reload refused: log changed; the station goes on as it was\n"}));

} // namespace
