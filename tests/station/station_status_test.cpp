// A box's row as the retained status the station publishes.
#include <gtest/gtest.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "station/station_status.h"

TEST(BoxStatus, TheRowAsOneJsonObject)
{
    screen_row row{};
    row.device = "/dev/ttyUSB0";
    row.activity = BOX_WRITING;
    std::snprintf(row.idnum, sizeof row.idnum, "%s", "TV-4410");
    row.since = 100.0;
    std::snprintf(row.last_result, sizeof row.last_result, "%s", "fail TV-4409");
    EXPECT_EQ(nlohmann::json::parse(box_status_json(row, 112.5)),
              nlohmann::json::parse(R"({"device": "/dev/ttyUSB0", "step": "writing", "unit": "TV-4410", "secs": 12.5,
                                       "up": true, "last_unit": "TV-4409", "last_result": "fail"})"));

    // A box gone, no unit yet, a device's odd bytes escaped.
    screen_row gone{};
    gone.device = "/dev/tty\"odd\x01";
    gone.activity = BOX_GONE;
    gone.since = 5.0;
    EXPECT_EQ(nlohmann::json::parse(box_status_json(gone, 5.0)),
              nlohmann::json::parse(R"({"device": "/dev/tty\"odd\u0001", "step": "box gone", "unit": null,
                                       "secs": 0.0, "up": false, "last_unit": null, "last_result": null})"));
}

TEST(BoxStatus, EachActivityGivesOneOfTheRowsSteps)
{
    const struct {
        box_activity activity;
        const char *step;
    } cases[] = {
        {BOX_WAITING, "waiting"},     {BOX_READING, "reading"},          {BOX_WRITING, "writing"},
        {BOX_VERIFYING, "verifying"}, {BOX_REMOVE_UNIT, "remove the unit"}, {BOX_GONE, "box gone"},
        // A unit held back by --count waits its turn: the row has no step of its own for it.
        {BOX_HELD, "waiting"},        {BOX_DONE, "done"},
    };
    for (const auto &c : cases) {
        screen_row row{};
        row.device = "/dev/ttyUSB0";
        row.activity = c.activity;
        EXPECT_EQ(nlohmann::json::parse(box_status_json(row, 0.0))["step"], c.step) << c.step;
    }
}
