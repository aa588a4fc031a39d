// `torvactl report`: the shift's figures from the logs named, printed where
// the command line asks.
#include "cli/report_command.h"

#include <cerrno>
#include <cstring>

#include "report/shift_report.h"

int run_report(const cli_request &request)
{
    const report_request &report = request.report;
    std::FILE *out = stdout;
    // Only the HTML page goes to a named file, opened in binary mode; text, JSON and CSV go to
    // stdout.
    if (report.format == REPORT_HTML) {
        out = std::fopen(report.html_path, "wb");
        if (!out) {
            std::fprintf(stderr, "torvactl: cannot write the page %s: %s\n", report.html_path, std::strerror(errno));
            return EXIT_USAGE;
        }
    }
    // Large writes: a million CSV rows are most of the run otherwise.
    static char out_buffer[1 << 16];
    // setvbuf must run before anything is written to out. The buffer is static so that it outlives
    // the stream, including stdout, which stays open after return.
    std::setvbuf(out, out_buffer, _IOFBF, sizeof out_buffer);

    shift_stats stats;
    // CSV rows are written while the logs are read, so out is passed only for CSV; the other
    // formats print after summarize.
    bool written = read_logs(report, stats, stderr, report.format == REPORT_CSV ? out : nullptr);
    if (!written) {
        if (out != stdout)
            std::fclose(out);
        return EXIT_USAGE;
    }
    if (report.format != REPORT_CSV) {
        const shift_summary summary = summarize(stats);
        if (report.format == REPORT_JSON)
            print_report_json(out, stats, summary);
        else if (report.format == REPORT_HTML)
            print_report_html(out, stats, summary);
        else
            print_report_text(out, stats, summary);
    }
    // A write error can show only at flush or close, so both are checked; a full disk gives
    // EXIT_FAILED, not EXIT_DONE.
    written = std::fflush(out) == 0 && !std::ferror(out);
    if (out != stdout)
        written = std::fclose(out) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "torvactl: the report could not be written whole\n");
        return EXIT_FAILED;
    }
    return EXIT_DONE;
}
