// `torvactl verify`: the chain checkers of audit/ over each log named, one
// per station's chain, and their verdicts in words or as JSON.
#include "cli/verify_command.h"

#include <algorithm>
#include <string>
#include <vector>

#include "audit/json_text.h"
#include "audit/station_chains.h"
#include "audit/text_escape.h"
#include "session/console.h"

namespace {

// A log's verdicts, one per station's chain, or why there are none.
struct log_outcome {
    const char *path;
    // False when verify_log could not read the log; print_json then prints only the path.
    bool read;
    // One verdict per station's chain, in the order verify_log fills them.
    std::vector<station_chain> chains;
};

unsigned long long number(std::uint64_t value)
{
    return static_cast<unsigned long long>(value);
}

// A missing head counts only when one was asked for.
bool head_missing(const verify_request &verify, const log_outcome &log)
{
    return verify.head[0] != '\0' && !head_found_in(log.chains);
}

bool all_intact(const log_outcome &log)
{
    for (const station_chain &chain : log.chains) {
        if (chain.verdict.kind != CHAIN_INTACT)
            return false;
    }
    return true;
}

// An unread log is not broken; run_verify counts it separately, as unread.
bool is_broken(const verify_request &verify, const log_outcome &log)
{
    return log.read && (!all_intact(log) || head_missing(verify, log));
}

// "LOG" for a log of one chain, "LOG station NAME" for one of several, and
// "LOG station NAME chain 2 from line 40" for a station that has several (a
// new log after the old one was archived).
std::string chain_name(const log_outcome &log, const station_chain &chain)
{
    std::string name = log.path;
    if (log.chains.size() > 1)
        name += " station " + terminal_text(chain.station.empty() ? "(none)" : chain.station.c_str());
    // count_if counts this chain too, so a count above 1 means its station has several chains, and
    // each is then named by number and first line.
    const bool several = std::count_if(log.chains.begin(), log.chains.end(), [&chain](const station_chain &other) {
                             return other.station == chain.station;
                         }) > 1;
    if (several)
        name += " chain " + std::to_string(chain.number) + " from line " + std::to_string(chain.first_line);
    return name;
}

// "line 6, between record seq 5 (...) and record seq 6 (...)": a line that
// is no record, by the nearest records that are.
std::string line_between(const chain_note &note)
{
    char before[CHAIN_RECORD_TEXT_SIZE], after[CHAIN_RECORD_TEXT_SIZE];
    describe_chain_record(note.before, before);
    describe_chain_record(note.after, after);
    std::string text = "line " + std::to_string(note.line);
    // With neither neighbour known, the text is just "line N".
    if (note.before.known && note.after.known)
        text += std::string(", between record ") + before + " and record " + after;
    else if (note.before.known)
        text += std::string(", after record ") + before;
    else if (note.after.known)
        text += std::string(", before record ") + after;
    return terminal_text(text.c_str());
}

void print_notes_text(std::FILE *out, const char *path, const chain_verdict &verdict)
{
    // Only the first CHAIN_NOTES_MAX notes are held; note_count can be larger, and the rest are
    // summed in one line. For example, three more than are held gives "3 more lines that are no
    // record".
    if (verdict.lines_before > 0)
        std::fprintf(out, "%s: %lu %s before the chain (written before records were chained)\n", path,
                     verdict.lines_before, verdict.lines_before == 1 ? "line" : "lines");
    for (unsigned long i = 0; i < verdict.note_count && i < CHAIN_NOTES_MAX; i++) {
        const chain_note &note = verdict.notes[i];
        std::fprintf(out, "%s: %s: ", path, line_between(note).c_str());
        if (note.torn)
            std::fputs("an unfinished write (a torn record), not part of the chain\n", out);
        else
            std::fprintf(out, "no record (%s), not part of the chain\n", terminal_text(note.why).c_str());
    }
    if (verdict.note_count > CHAIN_NOTES_MAX)
        std::fprintf(out, "%s: %lu more lines that are no record\n", path, verdict.note_count - CHAIN_NOTES_MAX);
}

// Tested in order: a broken chain, then a chain with no head yet, then an intact chain with its
// head.
void print_chain_text(std::FILE *out, const std::string &name, const chain_verdict &verdict)
{
    std::fprintf(out, "%s: %llu %s, ", name.c_str(), number(verdict.records),
                 verdict.records == 1 ? "record" : "records");
    if (verdict.kind != CHAIN_INTACT)
        std::fprintf(out, "chain broken at line %lu: %s\n", verdict.break_line, terminal_text(verdict.detail).c_str());
    else if (!verdict.has_head)
        std::fputs("no chain yet\n", out);
    else
        std::fprintf(out, "chain intact, head %s\n", verdict.head);
}

void print_text(std::FILE *out, const verify_request &verify, const log_outcome &log)
{
    for (const station_chain &chain : log.chains) {
        print_chain_text(out, chain_name(log, chain), chain.verdict);
        print_notes_text(out, log.path, chain.verdict);
    }
    // The head check runs only when a head was given. The first chain that holds it reports it and
    // ends the function; when none does, one line names the log path.
    if (verify.head[0] == '\0')
        return;
    for (const station_chain &chain : log.chains) {
        const chain_verdict &verdict = chain.verdict;
        if (verdict.head_found) {
            std::fprintf(out, "%s: head %s is line %lu, seq %llu; %llu %s after it\n", chain_name(log, chain).c_str(),
                         verify.head, verdict.head_line, number(verdict.head_seq), number(verdict.records_after_head),
                         verdict.records_after_head == 1 ? "record" : "records");
            return;
        }
    }
    std::fprintf(out, "%s: head %s is no record line of this chain: records were removed or rewritten after "
                      "that head\n",
                 log.path, verify.head);
}

// Gathers the held notes of every chain, with torn choosing unfinished writes or other non-record
// lines. The line numbers are sorted so the array reads in file order across chains.
void print_lines_json(std::FILE *out, const log_outcome &log, bool torn)
{
    std::vector<unsigned long> lines;
    for (const station_chain &chain : log.chains) {
        const chain_verdict &verdict = chain.verdict;
        for (unsigned long i = 0; i < verdict.note_count && i < CHAIN_NOTES_MAX; i++) {
            if (verdict.notes[i].torn == torn)
                lines.push_back(verdict.notes[i].line);
        }
    }
    std::sort(lines.begin(), lines.end());
    std::fputc('[', out);
    for (std::size_t i = 0; i < lines.size(); i++)
        std::fprintf(out, "%s%lu", i ? ", " : "", lines[i]);
    std::fputc(']', out);
}

void print_head_json(std::FILE *out, const chain_verdict &verdict)
{
    if (verdict.has_head)
        std::fprintf(out, "\"%s\"", verdict.head);
    else
        std::fputs("null", out);
}

void print_text_or_null_json(std::FILE *out, bool has, const char *text)
{
    if (has)
        print_json_string(out, text);
    else
        std::fputs("null", out);
}

// {"line", "seq", "idnum", "box", "time"}, or null for no record.
void print_record_json(std::FILE *out, const chain_record_id &record)
{
    if (!record.known) {
        std::fputs("null", out);
        return;
    }
    std::fprintf(out, "{\"line\": %lu, \"seq\": ", record.line);
    // A seq of 0 prints as null.
    if (record.seq > 0)
        std::fprintf(out, "%llu", number(record.seq));
    else
        std::fputs("null", out);
    std::fputs(", \"idnum\": ", out);
    print_text_or_null_json(out, record.has_idnum, record.idnum);
    std::fputs(", \"box\": ", out);
    print_text_or_null_json(out, record.box[0] != '\0', record.box);
    std::fprintf(out, ", \"time\": \"%s\"}", record.time);
}

void print_break_json(std::FILE *out, const chain_verdict *broken)
{
    if (!broken) {
        std::fputs("null", out);
        return;
    }
    // kind indexes CHAIN_BREAK_KEYS; callers pass nullptr for intact chains, so only break kinds
    // reach here.
    std::fprintf(out, "{\"line\": %lu, \"kind\": \"%s\", \"detail\": ", broken->break_line,
                 CHAIN_BREAK_KEYS[broken->kind]);
    print_json_string(out, broken->detail);
    std::fputs(", \"record\": ", out);
    print_record_json(out, broken->break_record);
    std::fputs(", \"before\": ", out);
    print_record_json(out, broken->break_before);
    std::fputs(", \"after\": ", out);
    print_record_json(out, broken->break_after);
    std::fputc('}', out);
}

// The lines that are no record, each with the records either side of it.
void print_unread_lines_json(std::FILE *out, const log_outcome &log)
{
    // Notes of all chains are merged and sorted by line, each with the records on either side.
    std::vector<const chain_note *> notes;
    for (const station_chain &chain : log.chains) {
        for (unsigned long i = 0; i < chain.verdict.note_count && i < CHAIN_NOTES_MAX; i++)
            notes.push_back(&chain.verdict.notes[i]);
    }
    std::sort(notes.begin(), notes.end(), [](const chain_note *a, const chain_note *b) { return a->line < b->line; });
    std::fputc('[', out);
    for (std::size_t i = 0; i < notes.size(); i++) {
        std::fprintf(out, "%s{\"line\": %lu, \"unfinished\": %s, \"why\": ", i ? ", " : "", notes[i]->line,
                     notes[i]->torn ? "true" : "false");
        print_json_string(out, notes[i]->why);
        std::fputs(", \"before\": ", out);
        print_record_json(out, notes[i]->before);
        std::fputs(", \"after\": ", out);
        print_record_json(out, notes[i]->after);
        std::fputc('}', out);
    }
    std::fputc(']', out);
}

// Each station's chain: its records, verdict and head.
void print_stations_json(std::FILE *out, const log_outcome &log)
{
    std::fputc('[', out);
    for (std::size_t i = 0; i < log.chains.size(); i++) {
        const station_chain &chain = log.chains[i];
        const chain_verdict &verdict = chain.verdict;
        // A chain with no station name prints station null. chain is the station's chain number
        // and first_line is where that chain starts.
        std::fputs(i ? ", {\"station\": " : "{\"station\": ", out);
        if (chain.station.empty())
            std::fputs("null", out);
        else
            print_json_string(out, chain.station.c_str());
        std::fprintf(out, ", \"chain\": %u, \"first_line\": %lu, \"records\": %llu, \"intact\": %s, \"head\": ",
                     chain.number, chain.first_line, number(verdict.records),
                     verdict.kind == CHAIN_INTACT ? "true" : "false");
        print_head_json(out, verdict);
        std::fputs(", \"break\": ", out);
        print_break_json(out, verdict.kind == CHAIN_INTACT ? nullptr : &verdict);
        std::fputc('}', out);
    }
    std::fputc(']', out);
}

// null when no head was asked for; otherwise the first chain that found it gives the line and seq.
void print_given_head_json(std::FILE *out, const verify_request &verify, const log_outcome &log)
{
    if (verify.head[0] == '\0') {
        std::fputs("null", out);
        return;
    }
    for (const station_chain &chain : log.chains) {
        if (chain.verdict.head_found) {
            std::fprintf(out, "{\"head\": \"%s\", \"found\": true, \"line\": %lu, \"seq\": %llu}", verify.head,
                         chain.verdict.head_line, number(chain.verdict.head_seq));
            return;
        }
    }
    std::fprintf(out, "{\"head\": \"%s\", \"found\": false, \"line\": null, \"seq\": null}", verify.head);
}

// The log as a whole: its records, intact when every chain is, its head when
// it holds one chain, its first break; then each station's chain.
void print_json(std::FILE *out, const verify_request &verify, const log_outcome &log)
{
    std::fputs("{\"log\": ", out);
    print_json_string(out, log.path);
    // An unread log prints only its path and read false.
    if (!log.read) {
        std::fputs(", \"read\": false}", out);
        return;
    }
    std::uint64_t records = 0;
    const chain_verdict *first_break = nullptr;
    // records sums every chain. first_break is the break at the lowest line over all chains, so
    // the log's break is the earliest one in the file.
    for (const station_chain &chain : log.chains) {
        records += chain.verdict.records;
        if (chain.verdict.kind != CHAIN_INTACT && (!first_break || chain.verdict.break_line < first_break->break_line))
            first_break = &chain.verdict;
    }
    std::fprintf(out, ", \"read\": true, \"records\": %llu, \"intact\": %s, \"head\": ", number(records),
                 first_break ? "false" : "true");
    // A log of several chains has no single head, so head is null.
    if (log.chains.size() == 1)
        print_head_json(out, log.chains[0].verdict);
    else
        std::fputs("null", out);
    // Taken from the first chain, so a read log is expected to hold at least one chain.
    std::fprintf(out, ", \"lines_before_chain\": %lu, \"break\": ", log.chains[0].verdict.lines_before);
    print_break_json(out, first_break);
    std::fputs(", \"unfinished_lines\": ", out);
    print_lines_json(out, log, true);
    std::fputs(", \"other_lines\": ", out);
    print_lines_json(out, log, false);
    std::fputs(", \"unread_lines\": ", out);
    print_unread_lines_json(out, log);
    std::fputs(", \"given_head\": ", out);
    print_given_head_json(out, verify, log);
    std::fputs(", \"stations\": ", out);
    print_stations_json(out, log);
    std::fputc('}', out);
}

} // namespace

int run_verify(const cli_request &request)
{
    const verify_request &verify = request.verify_logs;
    // With --against, run_verify_against handles the whole command.
    if (verify.against)
        return run_verify_against(request);
    // wanted is null when no head was given, so verify_log looks for no head.
    const char *wanted = verify.head[0] != '\0' ? verify.head : nullptr;
    bool any_broken = false, any_unread = false, all_intact = true;
    if (request.json)
        std::fputs("{\"logs\": [", stdout);
    for (std::size_t i = 0; i < verify.logs.size(); i++) {
        static log_outcome log;
        // The outcome is reset for each log, so no chain of an earlier log carries over.
        log = log_outcome{};
        log.path = verify.logs[i];
        log.read = verify_log(log.path, wanted, log.chains, stderr);
        const bool broken = is_broken(verify, log);
        any_broken = any_broken || broken;
        any_unread = any_unread || !log.read;
        // all_intact needs every log read and unbroken; it becomes the top-level JSON "intact".
        all_intact = all_intact && log.read && !broken;
        if (request.json) {
            std::fputs(i ? ", " : "", stdout);
            print_json(stdout, verify, log);
        } else if (log.read) {
            // In text mode, only logs that were read print anything on stdout.
            print_text(stdout, verify, log);
        }
    }
    if (request.json)
        std::fprintf(stdout, "], \"intact\": %s}\n", all_intact ? "true" : "false");
    if (!stdout_was_written(stderr))
        return EXIT_FAILED;
    // Exit order: a failed stdout write comes first, then any broken log, then any unread log,
    // else EXIT_DONE; a broken log outranks an unread one.
    return any_broken ? EXIT_MISMATCH : any_unread ? EXIT_USAGE : EXIT_DONE;
}
