// `torvactl verify --against CENTRAL LOG`: the records of a station's own log
// looked for in the plant's central log, and those it does not hold whole
// named, in words or as JSON.
#include <string>

#include "audit/json_text.h"
#include "audit/log_compare.h"
#include "audit/text_escape.h"
#include "cli/verify_command.h"
#include "session/console.h"

namespace {

// The record's description comes first, with its station added only when the central log holds
// several stations. The line then says whether the central log has a differing line or none, and
// passes whole through terminal_text.
void print_unmatched_text(std::FILE *out, const char *log, const char *central, bool several_stations,
                          const unmatched_record &record)
{
    char named[CHAIN_RECORD_TEXT_SIZE];
    describe_chain_record(record.id, named);
    std::string text = std::string(log) + ": record " + named;
    if (several_stations)
        text += " of station " + record.station;
    if (record.differs)
        text += " differs from line " + std::to_string(record.central_line) + " of " + central;
    else
        text += std::string(" is missing from ") + central;
    std::fprintf(out, "%s\n", terminal_text(text.c_str()).c_str());
}

// Example: "a.log against c.log: 3 records, 2 in it byte for byte, 1 missing, 0 differ". When
// every record is found, only the short form is printed; lines of no chained record are counted
// after a semicolon.
void print_counts_text(std::FILE *out, const char *log, const char *central, const central_counts &counts)
{
    std::fprintf(out, "%s against %s: %llu %s", terminal_text(log).c_str(), terminal_text(central).c_str(),
                 print_count(counts.records), counts.records == 1 ? "record" : "records");
    if (counts.found == counts.records)
        std::fputs(counts.records == 1 ? ", in it byte for byte" : ", all in it byte for byte", out);
    else
        std::fprintf(out, ", %llu in it byte for byte, %llu missing, %llu %s", print_count(counts.found),
                     print_count(counts.missing), print_count(counts.differing),
                     counts.differing == 1 ? "differs" : "differ");
    if (counts.not_compared > 0)
        std::fprintf(out, "; %lu %s of no chained record not compared", counts.not_compared,
                     counts.not_compared == 1 ? "line" : "lines");
    std::fputc('\n', out);
}

// first suppresses the leading ", " so the array stays valid JSON. idnum and box are null when the
// record has none, and central_line is null for a missing record.
void print_unmatched_json(std::FILE *out, bool first, const unmatched_record &record)
{
    std::fprintf(out, "%s{\"line\": %lu, \"seq\": %llu, \"idnum\": ", first ? "" : ", ", record.id.line,
                 print_count(record.id.seq));
    if (record.id.has_idnum)
        print_json_string(out, record.id.idnum);
    else
        std::fputs("null", out);
    std::fputs(", \"box\": ", out);
    if (record.id.box[0] != '\0')
        print_json_string(out, record.id.box);
    else
        std::fputs("null", out);
    std::fprintf(out, ", \"time\": \"%s\", \"station\": ", record.id.time);
    print_json_string(out, record.station.c_str());
    if (record.differs)
        std::fprintf(out, ", \"differs\": true, \"central_line\": %lu}", record.central_line);
    else
        std::fputs(", \"differs\": false, \"central_line\": null}", out);
}

// Closes the unmatched array that run_verify_against opened, then the object. all_found is true
// only when the log was read through and every record was found.
void print_counts_json(std::FILE *out, const central_counts &counts, bool read)
{
    std::fprintf(out, "], \"read\": %s, \"records\": %llu, \"found\": %llu, \"missing\": %llu, \"differing\": %llu, "
                      "\"not_compared\": %lu, \"all_found\": %s}\n",
                 read ? "true" : "false", print_count(counts.records), print_count(counts.found), print_count(counts.missing),
                 print_count(counts.differing), counts.not_compared,
                 read && counts.found == counts.records ? "true" : "false");
}

} // namespace

int run_verify_against(const cli_request &request)
{
    const char *log = request.verify_logs.logs[0];
    const char *central = request.verify_logs.against;
    central_comparison comparison;
    // A comparison that cannot start ends with EXIT_USAGE before anything reaches stdout.
    if (!comparison.run(log, central, stderr))
        return EXIT_USAGE;
    const central_counts &counts = comparison.counts();
    const bool several_stations = counts.stations > 1;
    bool first = true;
    if (request.json) {
        std::fputs("{\"log\": ", stdout);
        print_json_string(stdout, log);
        std::fputs(", \"central\": ", stdout);
        print_json_string(stdout, central);
        std::fputs(", \"unmatched\": [", stdout);
    }
    // Each unmatched record is printed as it arrives. A false return means the logs were not read
    // through, and text mode then prints no totals.
    const bool read = comparison.for_each_unmatched(
        [&](const unmatched_record &record) {
            if (request.json)
                print_unmatched_json(stdout, first, record);
            else
                print_unmatched_text(stdout, log, central, several_stations, record);
            first = false;
        },
        stderr);
    if (request.json)
        print_counts_json(stdout, counts, read);
    else if (read)
        print_counts_text(stdout, log, central, counts);
    // Exit order: a failed write to stdout comes first, then an unfinished read, then whether
    // every record was found.
    if (!stdout_was_written(stderr))
        return EXIT_FAILED;
    if (!read)
        return EXIT_USAGE;
    return counts.found == counts.records ? EXIT_DONE : EXIT_MISMATCH;
}
