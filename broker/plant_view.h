// What the collector's status server shows of the plant, station by station:
// what the central log holds of it (its records, its units, its last record,
// today's figures), the collector's word to it, what was refused under its
// name, and what it says of itself on the broker (online, each box's status).
// The collector's thread keeps it under a lock of the view's own, held only
// to count or to copy: a request never holds a record's sync or its
// acknowledgement.
//
// "Today" is the UTC day, as the log's times are written and as `report
// --since DAY --until DAY` reads them: a record counts in today's figures
// when its own time falls on the collector's current UTC day. Units are
// IDNums, as the report counts them: a record whose IDNum is null is a record
// and no unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "audit/log_record.h"
#include "broker/collect_chains.h"

enum {
    // Boxes shown per station, and stations known only by their status
    // topics: more are said once and left out.
    PLANT_BOXES_MAX = 64,
    PLANT_STATUS_ONLY_STATIONS_MAX = 256,
    // A box's status is a few hundred bytes; a longer one is no box's.
    PLANT_BOX_STATUS_MAX = 4096,
};

// A box as its station's retained status has it.
struct plant_box {
    // The topic's level: the box's name, or its device made safe.
    std::string box;
    // "" when the status did not say; step_text as the station's table shows it.
    std::string step;
    std::string step_text;
    std::string unit;
    bool up;
    // The status was a box's JSON object; else only its topic is known.
    bool readable;
};

struct plant_station {
    std::string name;
    // The central log's records of the station, and its units by the result
    // of each one's first record there.
    std::uint64_t records;
    std::uint64_t units[LOG_RESULT_COUNT];
    // Its last record's time (seconds since 1970, 0 for none) as written.
    std::int64_t last_record_time;
    std::string last_record_text;
    // Today's records by result, today's units and those whose first record
    // today passed.
    std::uint64_t today[LOG_RESULT_COUNT];
    std::uint64_t today_units;
    std::uint64_t today_first_pass;
    // What the collector tells the station it holds; seq 0 for nothing.
    chain_head confirmed;
    std::uint64_t refused[REFUSED_KIND_COUNT];
    // Its retained online topic: 1, 0, or -1 while none is known.
    int online;
    std::vector<plant_box> boxes;
};

struct plant_snapshot {
    // The broker's prefix, the central log, torvactl's version.
    std::string prefix;
    std::string log_path;
    std::string version;
    // The UTC day today's figures are of: "2026-12-13".
    char today[LOG_TIME_SIZE];
    bool broker_connected;
    // By name.
    std::vector<plant_station> stations;
};

class plant_view {
public:
    plant_view(std::string prefix, std::string log_path, std::string version);

    // The collector's thread. now: seconds since 1970, the collector's clock.
    // A record of station the central log holds: read at the start or filed.
    void record(const std::string &station, const log_record &record, std::int64_t now);
    // A message refused on station's records topic.
    void refused(const std::string &station, collect_refusal reason);
    // Every refusal CENTRAL.refused keeps, read at the start; false when it
    // exists and cannot be read (errno).
    bool read_refused(const std::string &path);
    void confirmed(const std::string &station, const chain_head &head);
    void broker_connected(bool connected);
    // A message on PREFIX/STATION/online or PREFIX/STATION/boxes/BOX/status,
    // given as the topic after "PREFIX/": false for any other topic.
    bool status_message(const std::string &topic, const char *payload, std::size_t length);

    // Any thread: a copy of it all, today's figures as of now.
    void snapshot(plant_snapshot &out, std::int64_t now) const;

private:
    struct station_state {
        plant_station shown{};
        // Today's figures are of this day (days since 1970).
        std::int64_t day = 0;
        // The fingerprints of the IDNums seen at all, and today.
        std::unordered_set<std::uint64_t> units_seen;
        std::unordered_set<std::uint64_t> today_seen;
        bool from_status_only = true;
    };

    // The station, made when first met; null when it is one too many of
    // those known by their status alone.
    station_state *station(const std::string &name, bool from_status);
    void take_box_status(station_state &state, const std::string &box, const char *payload, std::size_t length);

    const std::string prefix_;
    const std::string log_path_;
    const std::string version_;
    mutable std::mutex mutex_;
    std::map<std::string, station_state> stations_;
    int status_only_ = 0;
    bool broker_connected_ = false;
    bool said_too_many_ = false;
};
