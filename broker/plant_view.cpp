/*
 * Keeps per-station figures for the status server; the collector's thread feeds them, and requests
 * copy them out. Each public mutator takes the view's mutex, finds or makes the station through
 * station(), and updates its plant_station in place. snapshot copies all stations under the same
 * lock. Units are counted by 64-bit IDNum fingerprints in two sets per station: one for all time,
 * and one that is emptied when the UTC day changes. Status topics are parsed level by level, and
 * box statuses are parsed from JSON into a capped list sorted by name.
 */
#include "broker/plant_view.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "audit/line_priority.h"
#include "audit/log_json.h"

namespace {

const std::int64_t DAY_SECONDS = 86400;

std::int64_t day_of(std::int64_t seconds)
{
    // Rounds down toward minus infinity, so times before 1970 fall on the right day: -1 gives
    // (-1-86400+1)/86400 = -1, 0 gives 0 and 86399 gives 0.
    return seconds >= 0 ? seconds / DAY_SECONDS : (seconds - DAY_SECONDS + 1) / DAY_SECONDS;
}

// FNV-1a: an IDNum's fingerprint; two IDNums alike in 64 bits are one unit.
std::uint64_t fingerprint(const char *text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; ++c)
        hash = (hash ^ *c) * 1099511628211ull;
    return hash;
}

// The level of topic from at up to the next '/', and where the rest starts.
std::string level_at(const std::string &topic, std::size_t at, std::size_t &next)
{
    // For "st/boxes/b/status" read from 0, it returns "st" with next at 3. When no further '/'
    // exists, it returns the rest and leaves next at npos, which callers test to learn that the
    // topic ended.
    next = topic.find('/', at);
    const std::size_t end = next == std::string::npos ? topic.size() : next;
    if (next != std::string::npos)
        ++next;
    return topic.substr(at, end - at);
}

// A box's status object, each member as the station writes it; false when
// it is none.
bool read_box_status(const char *payload, std::size_t length, plant_box &box)
{
    json_cursor json(payload, length);
    // An empty object is valid: the box is readable, and every field keeps the value the caller
    // set.
    if (!json.take('{'))
        return false;
    if (json.take('}'))
        return json.at_end();
    char key[LOG_VALUE_SIZE];
    char text[LOG_TEXT_SIZE];
    do {
        if (!json.take_string(key, sizeof key) || !json.take(':'))
            return false;
        std::string *field = std::strcmp(key, "step") == 0        ? &box.step
                             : std::strcmp(key, "step_text") == 0 ? &box.step_text
                             : std::strcmp(key, "unit") == 0      ? &box.unit
                                                                  : nullptr;
        // Only string values fill step, step_text and unit; any other value for them, and any
        // unknown key, is skipped.
        if (field && json.peek() == '"') {
            if (!json.take_string(text, sizeof text))
                return false;
            *field = text;
        } else if (std::strcmp(key, "up") == 0 && (json.peek() == 't' || json.peek() == 'f')) {
            // If "true" does not match, "false" must, or the whole status is unreadable.
            box.up = json.take_literal("true");
            if (!box.up && !json.take_literal("false"))
                return false;
        } else if (!json.skip_value(1)) {
            return false;
        }
    } while (json.take(','));
    // Bytes after the closing brace make the status unreadable.
    return json.take('}') && json.at_end();
}

// The station a refused message's topic names: the level before "/records".
std::string station_of_records_topic(const std::string &topic)
{
    const std::string suffix = "/records";
    // At least one byte must come before "/records": "p/st/records" and "st/records" both give
    // "st", while "/records" or any other ending gives "".
    if (topic.size() <= suffix.size() || topic.compare(topic.size() - suffix.size(), suffix.size(), suffix) != 0)
        return "";
    const std::string rest = topic.substr(0, topic.size() - suffix.size());
    const std::size_t slash = rest.rfind('/');
    return slash == std::string::npos ? rest : rest.substr(slash + 1);
}

// A line of CENTRAL.refused: its topic and reason.
bool read_refusal(const std::string &line, std::string &topic, int &reason)
{
    json_cursor json(line.data(), line.size());
    // Sized to the whole line, so any string in it fits.
    std::vector<char> text(line.size() + 1);
    char key[LOG_VALUE_SIZE];
    reason = -1;
    if (!json.take('{'))
        return false;
    do {
        if (!json.take_string(key, sizeof key) || !json.take(':'))
            return false;
        const bool wanted = std::strcmp(key, "topic") == 0 || std::strcmp(key, "reason") == 0;
        if (wanted && json.peek() == '"') {
            if (!json.take_string(text.data(), text.size()))
                return false;
            if (key[0] == 't')
                topic = text.data();
            // A reason string that is not among REFUSAL_KEYS leaves reason at -1.
            for (int i = 0; key[0] == 'r' && i < REFUSED_KIND_COUNT; i++)
                reason = std::strcmp(text.data(), REFUSAL_KEYS[i]) == 0 ? i : reason;
        } else if (!json.skip_value(1)) {
            return false;
        }
    } while (json.take(','));
    // Succeeds only once a known reason was read; the closing brace is not checked.
    return reason >= 0;
}

} // namespace

plant_view::plant_view(std::string prefix, std::string log_path, std::string version)
    : prefix_(std::move(prefix)), log_path_(std::move(log_path)), version_(std::move(version))
{
}

plant_view::station_state *plant_view::station(const std::string &name, bool from_status)
{
    auto found = stations_.find(name);
    if (found != stations_.end()) {
        // A station first met on its status topics and later seen in the log leaves the
        // status-only count, which frees room under the cap.
        if (!from_status && found->second.from_status_only) {
            found->second.from_status_only = false;
            --status_only_;
        }
        return &found->second;
    }
    // The cap applies only when making a new status-only station; stations met through the log are
    // always made.
    if (from_status && status_only_ >= PLANT_STATUS_ONLY_STATIONS_MAX) {
        if (!said_too_many_)
            std::fprintf(stderr, LINE_WARNING "torvactl: more than %d stations publish a status but have no record in "
                                              "the central log; the status page leaves the others out\n",
                         static_cast<int>(PLANT_STATUS_ONLY_STATIONS_MAX));
        said_too_many_ = true;
        return nullptr;
    }
    station_state &made = stations_[name];
    made.shown.name = name;
    // Stays -1 until a retained online message says 1 or 0.
    made.shown.online = -1;
    made.from_status_only = from_status;
    status_only_ += from_status ? 1 : 0;
    return &made;
}

void plant_view::record(const std::string &name, const log_record &record, std::int64_t now)
{
    std::lock_guard<std::mutex> held(mutex_);
    station_state &state = *station(name, false);
    plant_station &shown = state.shown;
    shown.records++;
    // The record filed last wins, whatever its time compared with earlier records.
    shown.last_record_time = record.time;
    shown.last_record_text = record.time_text;
    // A missing or empty IDNum makes a record but not a unit; its fingerprint stays 0 and is never
    // inserted.
    const bool unit = record.has_idnum && record.idnum[0] != '\0';
    const std::uint64_t id = unit ? fingerprint(record.idnum) : 0;
    // Only the first record of each unit counts, under that record's result; record.result must be
    // below LOG_RESULT_COUNT.
    if (unit && state.units_seen.insert(id).second)
        shown.units[record.result]++;
    const std::int64_t today = day_of(now);
    // Today's figures reset when the collector's clock has reached a new UTC day, judged by now
    // and not by the record's time.
    if (state.day != today) {
        state.day = today;
        std::memset(shown.today, 0, sizeof shown.today);
        shown.today_units = shown.today_first_pass = 0;
        state.today_seen.clear();
    }
    // A record timed on another day still counts in the totals above, but not in today's figures.
    if (day_of(record.time) != today)
        return;
    shown.today[record.result]++;
    if (unit && state.today_seen.insert(id).second) {
        shown.today_units++;
        // A unit's first record today decides whether the unit passed first time.
        shown.today_first_pass += record.result == LOG_PASS ? 1 : 0;
    }
}

void plant_view::refused(const std::string &name, collect_refusal reason)
{
    std::lock_guard<std::mutex> held(mutex_);
    station(name, false)->shown.refused[reason]++;
}

bool plant_view::read_refused(const std::string &path)
{
    // errno is cleared so a failed open can be told apart: a missing file (ENOENT) means no
    // refusals and counts as success.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return errno == ENOENT;
    std::string line, topic;
    int reason = 0;
    while (std::getline(file, line)) {
        // Lines that do not parse, or that name no known reason, are passed over; refused() takes
        // the lock once per line.
        if (read_refusal(line, topic, reason))
            refused(station_of_records_topic(topic), static_cast<collect_refusal>(reason));
    }
    // Reaching the end of the file sets failbit, not badbit, so only a read error returns false.
    return !file.bad();
}

void plant_view::confirmed(const std::string &name, const chain_head &head)
{
    std::lock_guard<std::mutex> held(mutex_);
    station(name, false)->shown.confirmed = head;
}

void plant_view::broker_connected(bool connected)
{
    std::lock_guard<std::mutex> held(mutex_);
    broker_connected_ = connected;
}

bool plant_view::status_message(const std::string &topic, const char *payload, std::size_t length)
{
    std::size_t next = 0;
    const std::string name = level_at(topic, 0, next);
    // The station's level must be followed by '/'; a bare name is not a status topic.
    if (name.empty() || next == std::string::npos)
        return false;
    const std::string kind = level_at(topic, next, next);
    // online must be the last level, so "st/online/x" is rejected.
    const bool online = kind == "online" && next == std::string::npos;
    std::string box;
    if (kind == "boxes" && next != std::string::npos) {
        box = level_at(topic, next, next);
        // After the box's level, the rest must be exactly "status".
        if (box.empty() || next == std::string::npos || topic.compare(next, std::string::npos, "status") != 0)
            return false;
    } else if (!online) {
        return false;
    }
    std::lock_guard<std::mutex> held(mutex_);
    station_state *state = station(name, true);
    if (!state)
        return true;
    if (online)
        state->shown.online = length == 1 && (payload[0] == '1' || payload[0] == '0') ? payload[0] - '0' : -1;
    else
        take_box_status(*state, box, payload, length);
    return true;
}

void plant_view::take_box_status(station_state &state, const std::string &name, const char *payload,
                                 std::size_t length)
{
    std::vector<plant_box> &boxes = state.shown.boxes;
    auto at = boxes.begin();
    // Boxes stay sorted by name, so one linear scan finds either the box or the place where it
    // belongs.
    while (at != boxes.end() && at->box < name)
        ++at;
    const bool known = at != boxes.end() && at->box == name;
    // An empty retained message takes the box's status away.
    if (length == 0) {
        if (known)
            boxes.erase(at);
        return;
    }
    // The cap stops only new boxes; a known box is always updated.
    if (!known && boxes.size() >= PLANT_BOXES_MAX)
        return;
    plant_box box{name, "", "", "", false, false};
    box.readable = length <= PLANT_BOX_STATUS_MAX && read_box_status(payload, length, box);
    if (!box.readable)
        box = plant_box{name, "", "", "", false, false};
    if (known)
        *at = box;
    else
        boxes.insert(at, box);
}

void plant_view::snapshot(plant_snapshot &out, std::int64_t now) const
{
    out.prefix = prefix_;
    out.log_path = log_path_;
    out.version = version_;
    char time[LOG_TIME_SIZE];
    // The day's midnight is formatted before the lock is taken; "%.10s" keeps its first ten
    // characters, the date.
    format_log_time(day_of(now) * DAY_SECONDS, time);
    std::snprintf(out.today, sizeof out.today, "%.10s", time);
    std::lock_guard<std::mutex> held(mutex_);
    out.broker_connected = broker_connected_;
    out.stations.clear();
    out.stations.reserve(stations_.size());
    for (const auto &each : stations_) {
        out.stations.push_back(each.second.shown);
        plant_station &copy = out.stations.back();
        // A station that has not been touched since its day passed still holds that day's figures.
        // The copy shows them as zero, and the stored state keeps them until its next record
        // resets them.
        if (each.second.day != day_of(now)) {
            std::memset(copy.today, 0, sizeof copy.today);
            copy.today_units = copy.today_first_pass = 0;
        }
    }
}
