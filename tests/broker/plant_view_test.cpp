// What the collector's status server shows of the plant, without a broker or
// a socket: today's figures at the UTC day's turn, units by their first
// record, what the stations' status topics say, what CENTRAL.refused holds,
// and the three resources rendered from it with names that hold anything.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "broker/plant_render.h"
#include "broker/plant_view.h"

namespace {

// 2026-12-13T00:00:00Z.
const std::int64_t MIDNIGHT = 1797120000;

log_record record_at(std::int64_t time, log_result result, const char *idnum)
{
    log_record record{};
    record.time = time;
    format_log_time(time, record.time_text);
    record.result = result;
    record.has_idnum = idnum != nullptr;
    std::snprintf(record.idnum, sizeof record.idnum, "%s", idnum ? idnum : "");
    return record;
}

plant_station shown(const plant_view &view, const std::string &name, std::int64_t now)
{
    plant_snapshot plant;
    view.snapshot(plant, now);
    for (const plant_station &station : plant.stations) {
        if (station.name == name)
            return station;
    }
    ADD_FAILURE() << "no station " << name;
    return plant_station{};
}

bool has_line(const std::string &text, const std::string &line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

} // namespace

TEST(PlantToday, TheRecordsOfTheCollectorsUTCDayAtItsTurn)
{
    const struct {
        const char *what;
        std::int64_t record;
        std::int64_t filed;
        std::int64_t shown;
        std::uint64_t today;
    } cases[] = {
        {"the day's last second, filed and shown that day", MIDNIGHT - 1, MIDNIGHT - 1, MIDNIGHT - 1, 1},
        {"the day's last second, shown after midnight", MIDNIGHT - 1, MIDNIGHT - 1, MIDNIGHT, 0},
        {"the day's last second, filed after midnight", MIDNIGHT - 1, MIDNIGHT + 5, MIDNIGHT + 5, 0},
        {"the new day's first second", MIDNIGHT, MIDNIGHT, MIDNIGHT, 1},
        {"the new day's, from a station whose clock is ahead", MIDNIGHT, MIDNIGHT - 1, MIDNIGHT - 1, 0},
        {"the new day's, shown the next day", MIDNIGHT, MIDNIGHT, MIDNIGHT + 86400, 0},
    };
    for (const auto &c : cases) {
        plant_view view("plant", "central.jsonl", "1");
        view.record("bay-1", record_at(c.record, LOG_PASS, "TV-1"), c.filed);
        const plant_station station = shown(view, "bay-1", c.shown);
        EXPECT_EQ(station.today[LOG_PASS], c.today) << c.what;
        EXPECT_EQ(station.today_units, c.today) << c.what;
        // What the log holds is counted whatever the day.
        EXPECT_EQ(station.records, 1u) << c.what;
        EXPECT_EQ(station.units[LOG_PASS], 1u) << c.what;
    }
    // Yesterday's figures are gone when the first record of the day comes.
    plant_view view("plant", "central.jsonl", "1");
    view.record("bay-1", record_at(MIDNIGHT - 60, LOG_FAIL, "TV-1"), MIDNIGHT - 60);
    view.record("bay-1", record_at(MIDNIGHT + 60, LOG_PASS, "TV-1"), MIDNIGHT + 60);
    const plant_station station = shown(view, "bay-1", MIDNIGHT + 60);
    EXPECT_EQ(station.today[LOG_FAIL], 0u);
    EXPECT_EQ(station.today[LOG_PASS], 1u);
    // Today this unit's first record passed; in the log its first failed.
    EXPECT_EQ(station.today_first_pass, 1u);
    EXPECT_EQ(station.units[LOG_FAIL], 1u);
    EXPECT_EQ(station.units[LOG_PASS], 0u);
    plant_snapshot plant;
    view.snapshot(plant, MIDNIGHT + 60);
    EXPECT_STREQ(plant.today, "2026-12-13");
}

TEST(PlantUnits, EachCountedOnceByItsFirstRecordAndNoneWithoutAnIDNum)
{
    plant_view view("plant", "central.jsonl", "1");
    const std::int64_t now = MIDNIGHT + 3600;
    view.record("bay-1", record_at(now, LOG_FAIL, "TV-1"), now);
    view.record("bay-1", record_at(now, LOG_PASS, "TV-1"), now);
    view.record("bay-1", record_at(now, LOG_PASS, "TV-2"), now);
    view.record("bay-1", record_at(now, LOG_ERROR, "TV-3"), now);
    view.record("bay-1", record_at(now, LOG_ERROR, nullptr), now);
    view.record("bay-1", record_at(now, LOG_INTERRUPTED, "TV-4"), now);
    // The same IDNum at another station is that station's unit.
    view.record("bay-2", record_at(now, LOG_PASS, "TV-1"), now);
    const plant_station one = shown(view, "bay-1", now);
    EXPECT_EQ(one.records, 6u);
    EXPECT_EQ((std::vector<std::uint64_t>(one.units, one.units + LOG_RESULT_COUNT)),
              (std::vector<std::uint64_t>{1, 1, 1, 1}));
    EXPECT_EQ((std::vector<std::uint64_t>(one.today, one.today + LOG_RESULT_COUNT)),
              (std::vector<std::uint64_t>{2, 1, 2, 1}));
    EXPECT_EQ(one.today_units, 4u);
    EXPECT_EQ(one.today_first_pass, 1u);
    EXPECT_DOUBLE_EQ(plant_first_pass_yield(one), 0.25);
    EXPECT_EQ(shown(view, "bay-2", now).units[LOG_PASS], 1u);
}

TEST(PlantStatusTopics, OnlineAndEachBoxAsTheStationPublishesThem)
{
    plant_view view("plant", "central.jsonl", "1");
    const char failed[] = R"({"box": "left", "device": "/dev/ttyUSB0", "step": "remove the unit", "step_text": )"
                          R"("remove the unit: failed", "unit": "TV-9", "secs": 4.0, "up": true, "last_unit": "TV-9",)"
                          R"( "last_result": "fail"})";
    const char gone[] = R"({"box": "right", "step": "box gone", "step_text": "box gone", "unit": null, "up": false})";
    const struct {
        const char *topic;
        const char *payload;
        bool taken;
    } messages[] = {
        {"bay-1/online", "1", true},
        {"bay-1/boxes/left/status", failed, true},
        {"bay-1/boxes/right/status", gone, true},
        {"bay-1/boxes/mid/status", "{\"step\": ", true},
        {"bay-2/online", "0", true},
        {"bay-3/online", "", true},
        {"bay-1/records", "{}", false},
        {"bay-1/collected", "{}", false},
        {"bay-1/boxes/left", "{}", false},
        {"bay-1/boxes/left/status/more", "{}", false},
        {"bay-1", "1", false},
    };
    for (const auto &m : messages)
        EXPECT_EQ(view.status_message(m.topic, m.payload, std::strlen(m.payload)), m.taken) << m.topic;
    plant_snapshot plant;
    view.snapshot(plant, MIDNIGHT);
    ASSERT_EQ(plant.stations.size(), 3u);
    EXPECT_EQ(plant.stations[0].online, 1);
    EXPECT_EQ(plant.stations[1].online, 0);
    EXPECT_EQ(plant.stations[2].online, -1);
    const std::vector<plant_box> &boxes = plant.stations[0].boxes;
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].box + "|" + boxes[0].step_text + "|" + boxes[0].unit, "left|remove the unit: failed|TV-9");
    EXPECT_TRUE(boxes[0].readable && boxes[0].up);
    // A payload that is no box's status shows the box, and nothing it says.
    EXPECT_EQ(boxes[1].box, "mid");
    EXPECT_FALSE(boxes[1].readable);
    EXPECT_EQ(boxes[2].box + "|" + boxes[2].step + "|" + boxes[2].unit, "right|box gone|");
    EXPECT_FALSE(boxes[2].up);
    // An empty retained message takes the box away; the boxes shown are bounded.
    view.status_message("bay-1/boxes/mid/status", "", 0);
    for (int i = 0; i < PLANT_BOXES_MAX + 5; ++i)
        view.status_message("bay-2/boxes/b" + std::to_string(100 + i) + "/status", gone, sizeof gone - 1);
    view.snapshot(plant, MIDNIGHT);
    EXPECT_EQ(plant.stations[0].boxes.size(), 2u);
    EXPECT_EQ(plant.stations[1].boxes.size(), static_cast<std::size_t>(PLANT_BOXES_MAX));
}

TEST(PlantRefused, WhatCentralRefusedHoldsByStationAndReason)
{
    const std::string path = ::testing::TempDir() + "torvactl_plant_" + std::to_string(getpid()) + ".refused";
    std::ofstream(path) << R"({"time": 1, "topic": "plant/bay-1/records", "reason": "gap", "why": "w", )"
                           R"("bytes": 2, "payload": "{\"x\": \"}"})" "\n"
                        << R"({"time": 2, "topic": "plant/bay-1/records", "reason": "other_station", "why": "w"})" "\n"
                        << R"({"time": 3, "topic": "plant/bay-2/records", "reason": "gap", "why": "w"})" "\n"
                        << "a torn line\n";
    plant_view view("plant", "central.jsonl", "1");
    ASSERT_TRUE(view.read_refused(path));
    view.refused("bay-2", REFUSED_FORK);
    EXPECT_EQ(shown(view, "bay-1", MIDNIGHT).refused[REFUSED_GAP], 1u);
    EXPECT_EQ(shown(view, "bay-1", MIDNIGHT).refused[REFUSED_OTHER_STATION], 1u);
    EXPECT_EQ(shown(view, "bay-2", MIDNIGHT).refused[REFUSED_GAP], 1u);
    EXPECT_EQ(shown(view, "bay-2", MIDNIGHT).refused[REFUSED_FORK], 1u);
    std::remove(path.c_str());
    // A collector that never refused anything has no file.
    EXPECT_TRUE(plant_view("plant", "central.jsonl", "1").read_refused(path));
}

TEST(PlantResources, EverySeriesByItsStationEscapedAndThePageSelfContained)
{
    plant_view view("plant/hall \"2\"", "/var/lib/torva/central.jsonl", "1.2.3");
    const std::string strange = "bay\"\\\n\xe9<b>";
    view.record(strange, record_at(MIDNIGHT + 10, LOG_ERROR, "TV-1"), MIDNIGHT + 10);
    view.record("bay-2", record_at(MIDNIGHT + 20, LOG_PASS, "TV-2"), MIDNIGHT + 20);
    view.confirmed("bay-2", chain_head{1, "ab12ab12ab12ab12"});
    view.status_message("bay-2/online", "1", 1);
    plant_snapshot plant;
    view.snapshot(plant, MIDNIGHT + 30);
    const std::string metrics = plant_metrics(plant);
    const std::string label = "station=\"bay\\\"\\\\\\n\xc3\xa9<b>\"";
    for (const char *result : {"pass", "fail", "interrupted"})
        EXPECT_TRUE(has_line(metrics, "torva_collect_units_total{" + label + ",result=\"" + result + "\"} 0"));
    EXPECT_TRUE(has_line(metrics, "torva_collect_units_total{" + label + ",result=\"error\"} 1")) << metrics;
    EXPECT_TRUE(has_line(metrics, "torva_collect_records_total{station=\"bay-2\"} 1"));
    EXPECT_TRUE(has_line(metrics, "torva_collect_last_record_timestamp_seconds{station=\"bay-2\"} 1797120020"));
    for (const char *reason : {"not_a_record", "other_station", "other_chain", "fork", "gap"})
        EXPECT_TRUE(has_line(metrics, "torva_collect_refused_total{" + label + ",reason=\"" + reason + "\"} 0"));
    // Online only where the station said it.
    EXPECT_TRUE(has_line(metrics, "torva_station_online{station=\"bay-2\"} 1"));
    EXPECT_EQ(metrics.find("torva_station_online{" + label), std::string::npos);
    for (std::size_t at = 0, end; at < metrics.size(); at = end + 1) {
        end = metrics.find('\n', at);
        const std::string line = metrics.substr(at, end - at);
        EXPECT_TRUE(line[0] == '#' || line.find("{station=\"") != std::string::npos) << line;
    }

    const nlohmann::json json = nlohmann::json::parse(plant_json(plant));
    EXPECT_EQ(json["prefix"], "plant/hall \"2\"");
    EXPECT_EQ(json["today"], "2026-12-13");
    ASSERT_EQ(json["stations"].size(), 2u);
    // By name: a quote sorts before a hyphen.
    const nlohmann::json &two = json["stations"][1];
    EXPECT_EQ(two["station"], "bay-2");
    EXPECT_EQ(two["online"], true);
    EXPECT_EQ(two["confirmed"], nlohmann::json({{"seq", 1}, {"head", "ab12ab12ab12ab12"}}));
    EXPECT_EQ(two["today"]["first_pass_yield"], 1.0);
    const nlohmann::json &odd = json["stations"][0];
    EXPECT_EQ(odd["station"], "bay\"\\\n\xc3\xa9<b>");
    EXPECT_TRUE(odd["online"].is_null());
    EXPECT_TRUE(odd["confirmed"].is_null());
    EXPECT_EQ(odd["today"]["errors"], 1);
    EXPECT_EQ(odd["today"]["first_pass_yield"], 0.0);
    EXPECT_EQ(odd["units"]["errors"], 1);

    const std::string page = plant_page(plant);
    EXPECT_NE(page.find("<h1>Plant plant/hall &quot;2&quot;</h1>"), std::string::npos);
    EXPECT_NE(page.find("bay&quot;\\\\\\x0A\\xE9&lt;b&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<b>\""), std::string::npos);
    EXPECT_NE(page.find("seq 1 <code title=\"ab12ab12ab12ab12\">ab12ab12ab12</code>"), std::string::npos);
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"2\">"), std::string::npos);
    for (const char *fetch : {"<script", "src=", "href=", "url(", "@import", "<link"})
        EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
}
