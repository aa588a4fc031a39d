// The options of the commands that read logs: report and verify.
#include <cstdint>
#include <string>

#include "audit/log_time.h"
#include "cli/request_parsed.h"
#include "cli/run_options.h"
#include "cli/values.h"

namespace {

bool take_time_bound(const char *text, const char *option, bool until, bool &has, std::int64_t &seconds,
                     std::string &message)
{
    // An option that was not given succeeds and leaves has false; until tells parse_time_bound
    // that this bound closes the range.
    has = text != nullptr;
    if (!text || parse_time_bound(text, until, seconds))
        return true;
    message = std::string(option) + " must be a UTC time as the log has it (2026-12-12T20:57:19Z) or a date " +
              "(2026-12-12) (got " + quote_for_message(text) + ")";
    return false;
}

} // namespace

bool take_report_options(const parsed_arguments &parsed, cli_request &request, std::string &message)
{
    report_request &report = request.report;
    report.logs = parsed.logs;
    if (report.logs.empty()) {
        message = std::string("report needs at least one log") + SEE_HELP;
        return false;
    }
    const char *html = value_of(parsed, "--html");
    // Counts the output formats asked for, since at most one may be given.
    const int formats = (request.json ? 1 : 0) + (value_of(parsed, "--csv") ? 1 : 0) + (html ? 1 : 0);
    if (formats > 1) {
        message = std::string("give one of --json, --csv and --html") + SEE_HELP;
        return false;
    }
    // With no format option the report is plain text.
    report.format = request.json ? REPORT_JSON : value_of(parsed, "--csv") ? REPORT_CSV
                                             : html                         ? REPORT_HTML
                                                                            : REPORT_TEXT;
    if (html && !copy_path(html, "--html", report.html_path, sizeof report.html_path, message))
        return false;
    if (!take_time_bound(value_of(parsed, "--since"), "--since", false, report.has_since, report.since, message) ||
        !take_time_bound(value_of(parsed, "--until"), "--until", true, report.has_until, report.until, message))
        return false;
    // Equal bounds are accepted; only a start later than the end is refused.
    if (report.has_since && report.has_until && report.since > report.until) {
        message = "--since is after --until";
        return false;
    }
    // Each is left null when the option is not given.
    report.order = value_of(parsed, "--order");
    report.lot = value_of(parsed, "--lot");
    return true;
}

bool take_verify_options(const parsed_arguments &parsed, cli_request &request, std::string &message)
{
    verify_request &verify = request.verify_logs;
    verify.logs = parsed.logs;
    if (verify.logs.empty()) {
        message = std::string("verify needs at least one log") + SEE_HELP;
        return false;
    }
    const char *head = value_of(parsed, "--head");
    verify.against = value_of(parsed, "--against");
    // --against compares a single station log with a central log, so it refuses both a second log
    // and --head.
    if (verify.against && (verify.logs.size() > 1 || head)) {
        message = "--against looks for one station's log in the central log: give that log alone, without --head";
        return false;
    }
    // An --against given with an empty path is refused here rather than when the file is opened.
    if (verify.against && verify.against[0] == '\0') {
        message = std::string("--against needs the central log's path") + SEE_HELP;
        return false;
    }
    // Without --head, any number of logs is accepted.
    if (!head)
        return true;
    if (verify.logs.size() > 1) {
        message = "--head is the head of one log: give it with that log alone";
        return false;
    }
    // take_hash_option checks the hex text and stores it in verify.head.
    return take_hash_option(head, "--head", verify.head, message);
}

