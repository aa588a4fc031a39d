// `torvactl verify`: the chain checker of audit/ over each log named, and its
// verdicts in words or as JSON.
#include "cli/verify_command.h"

#include "audit/json_text.h"
#include "audit/log_chain.h"
#include "session/console.h"

namespace {

// A log's verdict, or why there is none.
struct log_outcome {
    const char *path;
    bool read;
    chain_verdict verdict;
};

unsigned long long number(std::uint64_t value)
{
    return static_cast<unsigned long long>(value);
}

bool head_missing(const verify_request &verify, const chain_verdict &verdict)
{
    return verify.head[0] != '\0' && !verdict.head_found;
}

bool is_broken(const verify_request &verify, const log_outcome &log)
{
    return log.read && (log.verdict.kind != CHAIN_INTACT || head_missing(verify, log.verdict));
}

void print_notes_text(std::FILE *out, const log_outcome &log)
{
    const chain_verdict &verdict = log.verdict;
    if (verdict.lines_before > 0)
        std::fprintf(out, "%s: %lu %s before the chain (written before records were chained)\n", log.path,
                     verdict.lines_before, verdict.lines_before == 1 ? "line" : "lines");
    for (unsigned long i = 0; i < verdict.note_count && i < CHAIN_NOTES_MAX; i++) {
        const chain_note &note = verdict.notes[i];
        std::fprintf(out, "%s: line %lu: ", log.path, note.line);
        if (note.torn)
            std::fputs("an unfinished write (a torn record), not part of the chain\n", out);
        else
            std::fprintf(out, "no record (%s), not part of the chain\n", note.why);
    }
    if (verdict.note_count > CHAIN_NOTES_MAX)
        std::fprintf(out, "%s: %lu more lines that are no record\n", log.path, verdict.note_count - CHAIN_NOTES_MAX);
}

void print_text(std::FILE *out, const verify_request &verify, const log_outcome &log)
{
    const chain_verdict &verdict = log.verdict;
    std::fprintf(out, "%s: %llu %s, ", log.path, number(verdict.records), verdict.records == 1 ? "record" : "records");
    if (verdict.kind != CHAIN_INTACT)
        std::fprintf(out, "chain broken at line %lu: %s\n", verdict.break_line, verdict.detail);
    else if (!verdict.has_head)
        std::fputs("no chain yet\n", out);
    else
        std::fprintf(out, "chain intact, head %s\n", verdict.head);
    print_notes_text(out, log);
    if (verify.head[0] == '\0')
        return;
    if (verdict.head_found)
        std::fprintf(out, "%s: head %s is line %lu, seq %llu; %llu %s after it\n", log.path, verify.head,
                     verdict.head_line, number(verdict.head_seq), number(verdict.records_after_head),
                     verdict.records_after_head == 1 ? "record" : "records");
    else
        std::fprintf(out, "%s: head %s is no record line of this chain: records were removed or rewritten after "
                          "that head\n",
                     log.path, verify.head);
}

void print_lines_json(std::FILE *out, const chain_verdict &verdict, bool torn)
{
    std::fputc('[', out);
    const char *separator = "";
    for (unsigned long i = 0; i < verdict.note_count && i < CHAIN_NOTES_MAX; i++) {
        if (verdict.notes[i].torn == torn) {
            std::fprintf(out, "%s%lu", separator, verdict.notes[i].line);
            separator = ", ";
        }
    }
    std::fputc(']', out);
}

void print_json(std::FILE *out, const verify_request &verify, const log_outcome &log)
{
    const chain_verdict &verdict = log.verdict;
    std::fputs("{\"log\": ", out);
    print_json_string(out, log.path);
    if (!log.read) {
        std::fputs(", \"read\": false}", out);
        return;
    }
    std::fprintf(out, ", \"read\": true, \"records\": %llu, \"intact\": %s, \"head\": ", number(verdict.records),
                 verdict.kind == CHAIN_INTACT ? "true" : "false");
    if (verdict.has_head)
        std::fprintf(out, "\"%s\"", verdict.head);
    else
        std::fputs("null", out);
    std::fprintf(out, ", \"lines_before_chain\": %lu, \"break\": ", verdict.lines_before);
    if (verdict.kind == CHAIN_INTACT) {
        std::fputs("null", out);
    } else {
        std::fprintf(out, "{\"line\": %lu, \"kind\": \"%s\", \"detail\": ", verdict.break_line,
                     CHAIN_BREAK_KEYS[verdict.kind]);
        print_json_string(out, verdict.detail);
        std::fputc('}', out);
    }
    std::fputs(", \"unfinished_lines\": ", out);
    print_lines_json(out, verdict, true);
    std::fputs(", \"other_lines\": ", out);
    print_lines_json(out, verdict, false);
    std::fputs(", \"given_head\": ", out);
    if (verify.head[0] == '\0')
        std::fputs("null", out);
    else if (verdict.head_found)
        std::fprintf(out, "{\"head\": \"%s\", \"found\": true, \"line\": %lu, \"seq\": %llu}", verify.head,
                     verdict.head_line, number(verdict.head_seq));
    else
        std::fprintf(out, "{\"head\": \"%s\", \"found\": false, \"line\": null, \"seq\": null}", verify.head);
    std::fputc('}', out);
}

} // namespace

int run_verify(const cli_request &request)
{
    const verify_request &verify = request.verify_logs;
    const char *wanted = verify.head[0] != '\0' ? verify.head : nullptr;
    bool any_broken = false, any_unread = false, all_intact = true;
    if (request.json)
        std::fputs("{\"logs\": [", stdout);
    for (std::size_t i = 0; i < verify.logs.size(); i++) {
        static log_outcome log;
        log = log_outcome{};
        log.path = verify.logs[i];
        log.read = verify_log(log.path, wanted, log.verdict, stderr);
        const bool broken = is_broken(verify, log);
        any_broken = any_broken || broken;
        any_unread = any_unread || !log.read;
        all_intact = all_intact && log.read && !broken;
        if (request.json) {
            std::fputs(i ? ", " : "", stdout);
            print_json(stdout, verify, log);
        } else if (log.read) {
            print_text(stdout, verify, log);
        }
    }
    if (request.json)
        std::fprintf(stdout, "], \"intact\": %s}\n", all_intact ? "true" : "false");
    if (!stdout_was_written(stderr))
        return EXIT_FAILED;
    return any_broken ? EXIT_MISMATCH : any_unread ? EXIT_USAGE : EXIT_DONE;
}
