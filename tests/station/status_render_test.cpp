// The station's status without a socket: the tally the boxes keep, the
// snapshot, and the three resources rendered from it, with device paths and
// IDNums that hold anything.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "station/status.h"
#include "station/status_render.h"

namespace {

// Quote, backslash, line feed, a control byte, a byte that is no UTF-8, and markup.
const char STRANGE_DEVICE[] = "/dev/\"box\\1\"\n\x01\xe9<b>&";

// A record on /dev/ttyUSB0 whose before-reading holds only idnum, with the given result and its
// duration in seconds.
unit_record record_of(const char *idnum, unit_result result, double secs)
{
    unit_record record{};
    std::snprintf(record.time, sizeof record.time, "2026-12-12T08:00:00Z");
    std::snprintf(record.device, sizeof record.device, "/dev/ttyUSB0");
    record.has_before = true;
    std::snprintf(record.before.idnum, sizeof record.before.idnum, "%s", idnum);
    record.result = result;
    record.has_secs = true;
    record.secs = secs;
    return record;
}

// Two boxes: the first strange, known by its device, and gone, with a failed
// unit; the second named, waiting, with none yet.
station_status two_boxes()
{
    // Filled by hand, without a screen. Station, order, lot, operator, recipe and head stay empty,
    // and the JSON shows them as null.
    station_status status{};
    std::snprintf(status.started, sizeof status.started, "2026-12-12T07:00:00Z");
    // Printed unchanged by the start-time metric; last_record_time below is printed the same way.
    status.started_at = 1797058800;
    status.box_count = 2;
    box_status &strange = status.boxes[0];
    std::snprintf(strange.box, sizeof strange.box, "%s", STRANGE_DEVICE);
    std::snprintf(strange.device, sizeof strange.device, "%s", STRANGE_DEVICE);
    strange.step = BOX_GONE;
    std::snprintf(strange.step_text, sizeof strange.step_text, "box gone");
    strange.secs = 12.34;
    strange.tally.has_last = true;
    // Markup and a control byte in the last unit, so each renderer's escaping is tested.
    std::snprintf(strange.tally.last_unit, sizeof strange.tally.last_unit, "<TV>\x02");
    strange.tally.last_result = UNIT_FAIL;
    strange.tally.units[UNIT_PASS] = 3;
    strange.tally.units[UNIT_FAIL] = 1;
    // One unit sits in the first duration bucket, two in the third and one past every bound. The
    // metrics add these up cumulatively: le 5 gives 1, le 10 still 1, le 15 gives 3, and +Inf
    // gives 4.
    strange.tally.durations[0] = 1;
    strange.tally.durations[2] = 2;
    strange.tally.durations[DURATION_BOUNDS_COUNT] = 1;
    // Printed with three decimals, as 150.500, in the duration sum.
    strange.tally.duration_sum = 150.5;
    box_status &plain = status.boxes[1];
    std::snprintf(plain.box, sizeof plain.box, "left-2");
    std::snprintf(plain.device, sizeof plain.device, "/dev/ttyUSB1");
    plain.step = BOX_WAITING;
    std::snprintf(plain.step_text, sizeof plain.step_text, "waiting");
    plain.up = true;
    status.totals[UNIT_PASS] = 3;
    status.totals[UNIT_FAIL] = 1;
    // The order's records in the log, kept apart from this run's totals above; the page shows them
    // as 40 passed with 3 this run.
    status.order_totals[UNIT_PASS] = 40;
    status.order_totals[UNIT_FAIL] = 2;
    status.order_totals[UNIT_INTERRUPTED] = 1;
    // Field 1 is speed_n in the metrics' field list, so only that series reads 1.
    status.field_failures[1] = 1;
    status.recent_count = 1;
    // Seq 4, time, device, IDNum, result, and a detail naming the field that differed.
    status.recent[0] = recent_record{4, "2026-12-12T08:00:00Z", "/dev/ttyUSB0", "TV-1", UNIT_FAIL, "C-N"};
    status.log_records = 4;
    status.last_record_time = 1797148800;
    return status;
}

// The line feed added in front lets the first line match. The one required after keeps a longer
// line from matching, so the last line counts only when the text ends in a line feed.
bool has_line(const std::string &text, const std::string &line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

} // namespace

// Drives the tally through a log index and twelve units, then checks the snapshot built from it.
TEST(StatusTally, CountsDurationsFieldsAndTheLastTenNewestFirst)
{
    static station_screen screen;
    station_request request{};
    request.device_count = 2;
    request.devices[0] = "/dev/ttyUSB0";
    request.devices[1] = "/dev/ttyUSB1";
    // Box 1 gets a name; box 0 is known only by its device.
    request.names[1] = "right";
    std::snprintf(request.origin.station, sizeof request.origin.station, "line-3");
    std::snprintf(request.origin.order, sizeof request.origin.order, "WO-2");
    std::snprintf(request.origin.lot, sizeof request.origin.lot, "L7");
    // The log before this run: records of this order and of others.
    unit_index units;
    // Only the three WO-2 records count for the order. Each record counts, so TV-b's fail and its
    // later pass both do, along with the error that has no IDNum.
    units.add("TV-a", "R1", 1, UNIT_PASS, "WO-1");
    units.add("TV-b", "R1", 2, UNIT_FAIL, "WO-2");
    units.add("TV-b", "R1", 3, UNIT_PASS, "WO-2");
    units.add("", "", 4, UNIT_ERROR, "WO-2");
    std::snprintf(request.origin.recipe, sizeof request.origin.recipe, "%s", std::string(64, 'c').c_str());
    screen_start(screen, request);
    // The tally starts from the origin, a head of 64 zeros, 19, and the log's index; the order's
    // totals come from that index.
    tally_start(screen.tally, request.origin, std::string(64, '0').c_str(), 19, &units);
    // Twelve units alternate between the boxes. Units with i % 4 == 1 fail, so TV-1, TV-5 and TV-9
    // fail, all on box 1, and nine pass. Only TV-0 takes 5 s; the rest take 5.01 s.
    for (int i = 0; i < 12; ++i) {
        char idnum[16];
        std::snprintf(idnum, sizeof idnum, "TV-%d", i);
        unit_record record = record_of(idnum, i % 4 == 1 ? UNIT_FAIL : UNIT_PASS, i == 0 ? 5.0 : 5.01);
        // Every unit differs in field 2, but only the three fails count it.
        record.differs[2] = true;
        if (i % 2 == 1)
            std::snprintf(record.box, sizeof record.box, "right");
        tally_unit(screen.tally, i % 2, record);
        // Each record is logged with seq 20 + i, a head of 64 copies of one letter from a to f,
        // and time 1000 + i. For i = 11 that gives seq 31, letter f (11 % 6 = 5) and time 1011.
        const std::string head(64, static_cast<char>('a' + i % 6));
        tally_logged(screen.tally, record, static_cast<std::uint64_t>(20 + i), head.c_str(), 1000 + i);
    }
    // A unit whose record the log did not take counts for its box, but is no record.
    tally_unit(screen.tally, 0, record_of("TV-lost", UNIT_ERROR, 200.0));
    station_status status;
    status_snapshot(screen, status);
    EXPECT_EQ(std::string(status.station) + "|" + status.order + "|" + status.lot + "|" + status.operator_name,
              "line-3|WO-2|L7|");
    // The order's records in the log, beside this run's.
    EXPECT_EQ(std::vector<long>(status.order_totals, status.order_totals + UNIT_RESULTS),
              (std::vector<long>{1, 1, 1, 0}));
    EXPECT_EQ(std::string(status.recipe), std::string(64, 'c'));
    EXPECT_EQ(std::string(status.head), std::string(64, 'f'));
    EXPECT_EQ(status.recent[0].seq, 31u);
    EXPECT_EQ(status.totals[UNIT_ERROR], 1);
    // Nine passes and three fails come from the loop; the one error is TV-lost.
    EXPECT_EQ(status.totals[UNIT_PASS], 9);
    EXPECT_EQ(status.totals[UNIT_FAIL], 3);
    // Only a fail counts what differs.
    EXPECT_EQ(status.field_failures[2], 3);
    EXPECT_EQ(status.boxes[1].tally.units[UNIT_FAIL], 3);
    // 5 s is within the first bucket's bound, 5.01 s beyond it.
    EXPECT_EQ(status.boxes[0].tally.durations[0], 1);
    // Box 0 took the even units: TV-0, at 5 s, lands in the first bucket and the five others in
    // the second.
    EXPECT_EQ(status.boxes[0].tally.durations[1], 5);
    EXPECT_EQ(std::string(status.boxes[1].tally.last_unit), "TV-11");
    // Twelve logged units fill the list, and the newest ten run from TV-11 down to TV-2.
    ASSERT_EQ(status.recent_count, STATUS_RECENT_MAX);
    EXPECT_EQ(std::string(status.recent[0].idnum), "TV-11");
    EXPECT_EQ(std::string(status.recent[9].idnum), "TV-2");
    EXPECT_EQ(std::string(status.recent[0].detail), "");
    // recent[2] is TV-9, a fail whose differing field 2 shows as C-P; recent[0] is a pass and has
    // no detail.
    EXPECT_EQ(std::string(status.recent[2].detail), "C-P");
    // A record's box is its name where it has one.
    EXPECT_EQ(std::string(status.recent[0].box) + "|" + status.recent[1].box, "right|/dev/ttyUSB0");
    // TV-lost counted for box 0 but added no record.
    EXPECT_EQ(status.log_records, 12);
    EXPECT_EQ(status.log_seq, 31u);
    // No publisher: nothing of a broker.
    EXPECT_FALSE(status.publish.publishing);
    EXPECT_EQ(status.last_record_time, 1011);
    // An unnamed box shows its device as its name.
    EXPECT_EQ(std::string(status.boxes[0].box) + "|" + status.boxes[0].device, "/dev/ttyUSB0|/dev/ttyUSB0");
    EXPECT_EQ(std::string(status.boxes[1].box) + "|" + status.boxes[1].device, "right|/dev/ttyUSB1");
    EXPECT_FALSE(status.boxes[0].up);
}

// Station fields left empty come out as null rather than as empty strings.
TEST(StatusJson, KeysNullsAndAnyBytes)
{
    const nlohmann::json json = nlohmann::json::parse(status_json(two_boxes()));
    for (const char *unknown : {"station", "order", "lot", "operator", "recipe", "head"})
        EXPECT_TRUE(json[unknown].is_null()) << unknown;
    EXPECT_EQ(json["started"], "2026-12-12T07:00:00Z");
    ASSERT_EQ(json["boxes"].size(), 2u);
    const nlohmann::json &strange = json["boxes"][0];
    // Each byte its own character, as the audit log writes controller text.
    EXPECT_EQ(strange["device"], "/dev/\"box\\1\"\n\x01\xc3\xa9<b>&");
    EXPECT_EQ(strange["box"], strange["device"]);
    EXPECT_EQ(strange["step"], "box gone");
    EXPECT_TRUE(strange["unit"].is_null());
    // 12.34 s is given to one decimal, 12.3.
    EXPECT_DOUBLE_EQ(strange["secs"].get<double>(), 12.3);
    EXPECT_EQ(strange["up"], false);
    EXPECT_EQ(strange["last_unit"], "<TV>\x02");
    EXPECT_EQ(strange["last_result"], "fail");
    const nlohmann::json &waiting = json["boxes"][1];
    EXPECT_EQ(waiting["box"], "left-2");
    EXPECT_EQ(waiting["device"], "/dev/ttyUSB1");
    EXPECT_EQ(waiting["step"], "waiting");
    EXPECT_EQ(waiting["up"], true);
    EXPECT_TRUE(waiting["last_unit"].is_null());
    EXPECT_TRUE(waiting["last_result"].is_null());
    // Result counts are keyed passed, failed, errors and interrupted.
    EXPECT_EQ(json["totals"], nlohmann::json::parse(R"({"passed": 3, "failed": 1, "errors": 0, "interrupted": 0})"));
    EXPECT_EQ(json["order_totals"],
              nlohmann::json::parse(R"({"passed": 40, "failed": 2, "errors": 0, "interrupted": 1})"));
}

TEST(StatusMetrics, EveryFamilyEscapedAndCumulative)
{
    // The quoted station name brings escaping into every label set.
    station_status status = two_boxes();
    std::snprintf(status.station, sizeof status.station, "line \"3\"");
    const std::string metrics = status_metrics(status, "1.2.3");
    const std::string strange = "station=\"line \\\"3\\\"\",box=\"/dev/\\\"box\\\\1\\\"\\n\x01\xc3\xa9<b>&\"";
    // The waiting box has no units, yet each of the four results gets a series at 0.
    for (const char *result : {"pass", "fail", "error", "interrupted"})
        EXPECT_TRUE(has_line(metrics, "torva_units_total{station=\"line \\\"3\\\"\",box=\"left-2\",result=\"" +
                                          std::string(result) + "\"} 0"))
            << result;
    EXPECT_TRUE(has_line(metrics, "torva_units_total{" + strange + ",result=\"pass\"} 3")) << metrics;
    // Each of the five fields gets a series; speed_n reads 1, from field_failures[1].
    for (const char *field : {"speed_nc", "speed_n", "speed_p", "direction", "reversing"})
        EXPECT_NE(metrics.find("torva_field_failures_total{station=\"line \\\"3\\\"\",field=\"" + std::string(field) +
                               "\"} " + (std::strcmp(field, "speed_n") == 0 ? "1" : "0")),
                  std::string::npos)
            << field;
    EXPECT_TRUE(has_line(metrics, "torva_box_up{" + strange + "} 0"));
    // Buckets are cumulative: 1, then 1 again for the empty second bucket, 3 from the third bucket
    // on, and 4 at +Inf, which equals the count.
    EXPECT_TRUE(has_line(metrics, "torva_unit_duration_seconds_bucket{" + strange + ",le=\"5\"} 1"));
    EXPECT_TRUE(has_line(metrics, "torva_unit_duration_seconds_bucket{" + strange + ",le=\"10\"} 1"));
    EXPECT_TRUE(has_line(metrics, "torva_unit_duration_seconds_bucket{" + strange + ",le=\"15\"} 3"));
    EXPECT_TRUE(has_line(metrics, "torva_unit_duration_seconds_bucket{" + strange + ",le=\"120\"} 3"));
    EXPECT_TRUE(has_line(metrics, "torva_unit_duration_seconds_bucket{" + strange + ",le=\"+Inf\"} 4"));
    EXPECT_TRUE(has_line(metrics, "torva_unit_duration_seconds_sum{" + strange + "} 150.500"));
    EXPECT_TRUE(has_line(metrics, "torva_unit_duration_seconds_count{" + strange + "} 4"));
    const std::string station = "{station=\"line \\\"3\\\"\"";
    EXPECT_TRUE(has_line(metrics, "torva_last_record_timestamp_seconds" + station + "} 1797148800"));
    EXPECT_TRUE(has_line(metrics, "torva_log_records_total" + station + "} 4"));
    EXPECT_TRUE(has_line(metrics, "torva_start_time_seconds" + station + "} 1797058800"));
    // The order label is empty because no order is set; the values are the order's log records, 40
    // passed and no errors.
    EXPECT_TRUE(has_line(metrics, "torva_order_records{station=\"line \\\"3\\\"\",order=\"\",result=\"pass\"} 40"));
    EXPECT_TRUE(has_line(metrics, "torva_order_records{station=\"line \\\"3\\\"\",order=\"\",result=\"error\"} 0"));
    EXPECT_TRUE(has_line(metrics, "torva_build_info" + station + ",version=\"1.2.3\"} 1"));
    // Every series names its station.
    for (std::size_t at = 0, end; at < metrics.size(); at = end + 1) {
        end = metrics.find('\n', at);
        const std::string line = metrics.substr(at, end - at);
        EXPECT_TRUE(line[0] == '#' || line.find(station) != std::string::npos) << line;
    }
    EXPECT_EQ(metrics.back(), '\n');
}

TEST(StatusMetrics, EachBoxInOneStepOfAllAndTheSecondsInIt)
{
    station_status status = two_boxes();
    // A held box is reported in the waiting step, and its 301.26 s is given as 301.3.
    status.boxes[1].step = BOX_HELD;
    status.boxes[1].secs = 301.26;
    const struct {
        const char *box;
        const char *step;
        int value;
    } cases[] = {
        {"left-2", "waiting", 1},    {"left-2", "reading", 0},         {"left-2", "writing", 0},
        {"left-2", "verifying", 0},  {"left-2", "remove the unit", 0}, {"left-2", "box gone", 0},
        {"left-2", "done", 0},       {"/dev/ttyUSB9", "box gone", 1},  {"/dev/ttyUSB9", "waiting", 0},
    };
    // A plain name for box 0 keeps its expected labels free of escapes.
    std::snprintf(status.boxes[0].box, sizeof status.boxes[0].box, "/dev/ttyUSB9");
    const std::string plain = status_metrics(status, "1.2.3");
    for (const auto &c : cases) {
        EXPECT_TRUE(has_line(plain, std::string("torva_box_step{station=\"\",box=\"") + c.box + "\",step=\"" + c.step +
                                        "\"} " + std::to_string(c.value)))
            << c.box << " " << c.step;
    }
    // Seven steps for each box, none of them the terminal's "held (count)".
    std::size_t series = 0;
    // The brace in the search keeps torva_box_step_seconds out of the count.
    for (std::size_t at = plain.find("\ntorva_box_step{"); at != std::string::npos;
         at = plain.find("\ntorva_box_step{", at + 1))
        ++series;
    EXPECT_EQ(series, 14u);
    // No line mentions held at all.
    EXPECT_EQ(plain.find("held"), std::string::npos);
    EXPECT_TRUE(has_line(plain, "torva_box_step_seconds{station=\"\",box=\"left-2\"} 301.3"));
}

TEST(StatusMetrics, ThePublishersWordOnlyForAStationThatPublishes)
{
    station_status status = two_boxes();
    // With publish left zero the station does not publish: there are no broker series, and the
    // JSON's publish object is null.
    for (const char *family : {"torva_broker_up", "torva_publish_backlog_records", "torva_central_mismatch"})
        EXPECT_EQ(status_metrics(status, "1").find(family), std::string::npos) << family;
    EXPECT_TRUE(nlohmann::json::parse(status_json(status))["publish"].is_null());
    // Publishing, broker away, confirmed seq 7, backlog 5 and a central mismatch, as the JSON
    // below reads them back. The head is written afterwards, since the aggregate leaves it empty.
    status.publish = publish_status{true, false, 7, {}, 5, true};
    std::snprintf(status.publish.confirmed_head, sizeof status.publish.confirmed_head, "%s",
                  std::string(64, 'e').c_str());
    const std::string metrics = status_metrics(status, "1");
    EXPECT_TRUE(has_line(metrics, "torva_broker_up{station=\"\"} 0"));
    EXPECT_TRUE(has_line(metrics, "torva_publish_backlog_records{station=\"\"} 5"));
    EXPECT_TRUE(has_line(metrics, "torva_central_mismatch{station=\"\"} 1"));
    EXPECT_EQ(nlohmann::json::parse(status_json(status))["publish"],
              nlohmann::json({{"broker_up", false}, {"confirmed_seq", 7}, {"confirmed_head", std::string(64, 'e')},
                              {"backlog", 5}, {"central_mismatch", true}}));
    // The page shows the broker as away, the backlog as records not yet collected, and the
    // mismatch as an alert.
    const std::string page = status_page(status, "1");
    EXPECT_NE(page.find("<dt>broker</dt><dd>away</dd>"), std::string::npos);
    EXPECT_NE(page.find("<dt>not yet collected</dt><dd>5 records</dd>"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"alert\">central mismatch</span>"), std::string::npos);
    // Nothing confirmed yet: no seq, no head.
    status.publish = publish_status{true, true, 0, {}, 12, false};
    EXPECT_EQ(nlohmann::json::parse(status_json(status))["publish"]["confirmed_seq"], nullptr);
    EXPECT_EQ(status_page(status, "1").find("central mismatch"), std::string::npos);
}

TEST(StatusPage, EscapedRefreshingAndSelfContained)
{
    station_status status = two_boxes();
    // A full 64-character recipe, shown by its first 12 characters with the whole recipe in the
    // tooltip.
    std::snprintf(status.recipe, sizeof status.recipe, "%s", std::string(64, 'a').c_str());
    // Quotes and markup in a recent record's reason, which the page must escape in both the title
    // and the text.
    std::snprintf(status.recent[0].detail, sizeof status.recent[0].detail, "%s", "the box \"b<1>\" went away");
    const std::string page = status_page(status, "1.2.3");
    // A reason cut to one line on the page keeps the whole of it on hover, escaped for its attribute.
    EXPECT_NE(page.find("title=\"the box &quot;b&lt;1&gt;&quot; went away\"><span>the box &quot;b&lt;1&gt;&quot;"),
              std::string::npos);
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"2\">"), std::string::npos);
    // As the operator's terminal shows it, then escaped for HTML.
    EXPECT_NE(page.find("/dev/&quot;box\\\\1&quot;\\x0A\\x01\\xE9&lt;b&gt;&amp;"), std::string::npos);
    EXPECT_NE(page.find("&lt;TV&gt;\\x02"), std::string::npos);
    EXPECT_EQ(page.find("<b>&"), std::string::npos);
    EXPECT_NE(page.find("<code title=\"" + std::string(64, 'a') + "\">" + std::string(12, 'a') + "</code>"),
              std::string::npos);
    // An empty order shows as a dash.
    EXPECT_NE(page.find("<dt>order</dt><dd>-</dd>"), std::string::npos);
    EXPECT_NE(page.find("box gone"), std::string::npos);
    // A named box shows its name, its device in the tooltip.
    EXPECT_NE(page.find("title=\"/dev/ttyUSB1\">left-2</td>"), std::string::npos);
    // The page loads nothing else: no scripts, links, sources, stylesheet imports or url()
    // references.
    for (const char *fetch : {"<script", "src=", "href=", "url(", "@import", "<link"})
        EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
    // The order's records (none given: those with no order), each with this run's.
    EXPECT_NE(page.find("<h2>Records with no order in the log</h2>"), std::string::npos);
    // 40 passed comes from the order's log records, shown beside the 3 of this run.
    EXPECT_NE(page.find("<b>40</b><span>passed</span><span class=\"run\">3 this run</span>"), std::string::npos);
}

TEST(StatusPage, AFailedUnitsStepStandsOut)
{
    station_status status = two_boxes();
    // Markup in the order name, which the heading below must escape.
    std::snprintf(status.order, sizeof status.order, "WO<1>");
    box_status &failed = status.boxes[1];
    failed.step = BOX_REMOVE_UNIT;
    failed.remove = REMOVE_FAILED;
    std::snprintf(failed.step_text, sizeof failed.step_text, "remove the unit: failed");
    box_status &known = status.boxes[0];
    known.step = BOX_REMOVE_UNIT;
    known.remove = REMOVE_ALREADY_PROGRAMMED;
    std::snprintf(known.step_text, sizeof known.step_text, "already programmed (seq 7): remove the unit");
    const std::string page = status_page(status, "1.2.3");
    // Only the failed box's step is an alert; the already-programmed step is plain cell text.
    EXPECT_NE(page.find("<span class=\"alert\">remove the unit: failed</span>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td data-label=\"step\">already programmed (seq 7): remove the unit</td>"),
              std::string::npos);
    EXPECT_EQ(page.find("class=\"alert\">already"), std::string::npos);
    EXPECT_NE(page.find("<h2>Order WO&lt;1&gt; in the log</h2>"), std::string::npos);
    // JSON keeps its fixed set of steps, with the text beside it.
    const nlohmann::json json = nlohmann::json::parse(status_json(status));
    EXPECT_EQ(json["boxes"][1]["step"], "remove the unit");
    EXPECT_EQ(json["boxes"][1]["step_text"], "remove the unit: failed");
    EXPECT_EQ(json["boxes"][0]["step_text"], "already programmed (seq 7): remove the unit");
}

// A device named in UTF-8 keeps its name wherever the station shows it, as
// the log and the terminal keep it; only bytes of no UTF-8 are changed.
TEST(StatusText, UTF8NamesKeptInEveryResource)
{
    station_status status = two_boxes();
    // Valid two-, three- and four-byte UTF-8 sequences, which every resource must pass through
    // unchanged.
    const char utf8_device[] = "/dev/serial/by-id/usb-Caf\xc3\xa9_\xe2\x86\x92_\xf0\x9f\x94\x8c";
    std::snprintf(status.boxes[1].box, sizeof status.boxes[1].box, "%s", utf8_device);
    std::snprintf(status.boxes[1].device, sizeof status.boxes[1].device, "%s", utf8_device);
    std::snprintf(status.station, sizeof status.station, "Linie-\xc3\x9c" "2");
    EXPECT_EQ(nlohmann::json::parse(status_json(status))["boxes"][1]["device"], utf8_device);
    const std::string metrics = status_metrics(status, "1.2.3");
    // The waiting box is up, so its box_up reads 1.
    EXPECT_TRUE(has_line(metrics, std::string("torva_box_up{station=\"Linie-\xc3\x9c" "2\",box=\"") + utf8_device +
                                      "\"} 1"))
        << metrics;
    const std::string page = status_page(status, "1.2.3");
    EXPECT_NE(page.find(utf8_device), std::string::npos);
    EXPECT_NE(page.find("Linie-\xc3\x9c" "2"), std::string::npos);
}

// Each activity maps to one JSON step name; held again reads as waiting.
TEST(StatusJson, EveryStepOneOfTheRowsSteps)
{
    const struct {
        box_activity step;
        const char *name;
    } cases[] = {
        {BOX_WAITING, "waiting"},       {BOX_READING, "reading"}, {BOX_WRITING, "writing"},
        {BOX_VERIFYING, "verifying"},   {BOX_REMOVE_UNIT, "remove the unit"},
        {BOX_GONE, "box gone"},         {BOX_HELD, "waiting"},    {BOX_DONE, "done"},
    };
    for (const auto &c : cases) {
        // A fresh status for each case, with only box 1's step changed.
        station_status status = two_boxes();
        status.boxes[1].step = c.step;
        EXPECT_EQ(nlohmann::json::parse(status_json(status))["boxes"][1]["step"], c.name);
    }
}
