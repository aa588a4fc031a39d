// The audit log reader under torvactl report (one line, its times, the lines
// of a file), the report's command line, and its CSV and HTML outputs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audit/log_stream.h"
#include "cli/request.h"
#include "report/shift_report.h"
#include "tests/unit/captured_file.h"

namespace {

// Returns the idnum that parse_log_record reads from one line, "(null)" when the record stands but
// has no idnum text, and "no record: " plus the reason when the parser refuses the line. One
// string can then be compared for every outcome.
std::string parsed_idnum(const std::string &line)
{
    log_record record;
    // parse_log_record returns nullptr when the line is a record and a reason text otherwise.
    const char *why = parse_log_record(line.data(), line.size(), record);
    return why ? std::string("no record: ") + why : record.has_idnum ? record.idnum : "(null)";
}

// Builds a record line with a fixed time and a pass result around the idnum's JSON text, taken as
// given. rest goes in just before the closing brace, so a case can add a field or break the syntax
// after the idnum.
std::string idnum_line(const std::string &idnum_json, const std::string &rest = "")
{
    return R"({"time": "2026-12-12T08:00:00Z", "idnum": )" + idnum_json + R"(, "result": "pass")" + rest + "}";
}

} // namespace

TEST(LogRecord, TextsAreDecodedAndBounded)
{
    // Each case names itself in what, gives a whole line, and gives the text parsed_idnum must
    // return for it.
    const struct {
        const char *what;
        std::string line;
        std::string idnum;
    } cases[] = {
        {"plain", idnum_line(R"("TV-4410")"), "TV-4410"},
        {"null", idnum_line("null"), "(null)"},
        {"byte escapes as the station writes them", idnum_line(R"("TV\u00e9\u0001\"\\")"), "TV\xe9\x01\"\\"},
        {"raw UTF-8 and escapes past U+00FF", idnum_line("\"M\xc3\xbc\\u0100\\u20ac\""),
         "M\xc3\xbc\xc4\x80\xe2\x82\xac"},
        {"surrogate pair", idnum_line(R"("\ud83d\ude00")"), "\xf0\x9f\x98\x80"},
        {"lone surrogate", idnum_line(R"("\ud83dx")"), "\xef\xbf\xbdx"},
        {"cut to its buffer", idnum_line("\"" + std::string(500, 'x') + "\""), std::string(LOG_TEXT_SIZE - 1, 'x')},
        {"a number is no text", idnum_line("4410"), "(null)"},
        {"bad escape", idnum_line(R"("TV\q")"), "no record: not valid JSON (torn?)"},
        {"raw control byte", idnum_line("\"TV\x01\""), "no record: not valid JSON (torn?)"},
        {"short unicode escape", idnum_line(R"("\u12")"), "no record: not valid JSON (torn?)"},
        {"bad number", idnum_line("null", R"(, "secs": 01)"), "no record: not valid JSON (torn?)"},
        {"nested past the bound", idnum_line("null", ", \"x\": " + std::string(100, '[') + std::string(100, ']')),
         "no record: not valid JSON (torn?)"},
        {"nested within the bound", idnum_line("null", ", \"x\": " + std::string(40, '[') + std::string(40, ']')),
         "(null)"},
        {"a second value", idnum_line("null") + " {}", "no record: more than one JSON value"},
        {"not an object", "[" + idnum_line("null") + "]", "no record: not a JSON object"},
    };
    // The case's what is streamed into each failure so a failing row can be told apart.
    for (const auto &c : cases)
        EXPECT_EQ(parsed_idnum(c.line), c.idnum) << c.what;
}

// The five settings in before and after are kept as texts in the order speed_nc, speed_n, speed_p,
// direction, reversing, whatever their JSON type. differs becomes a bit mask indexed by that same
// order.
TEST(LogRecord, SettingsDiffersAndSecsAreRead)
{
    const std::string line =
        R"({"time": "2026-12-12T20:58:05Z", "device": "/dev/ttyUSB0", "idnum": "TV-6003", "code": "R2.17", )"
        R"("before": {"speed_nc": 1600, "speed_n": "2x00", "speed_p": 1800, "direction": null, "reversing": "timed-n"}, )"
        R"("after": null, "result": "fail", "differs": ["speed_n", "reversing"], "why": null, "secs": 22.75})";
    log_record record;
    // A null reason means the line parsed as a record.
    ASSERT_EQ(parse_log_record(line.data(), line.size(), record), nullptr);
    // The time text is read as a whole count of seconds.
    EXPECT_EQ(record.time, 1797109085);
    EXPECT_STREQ(record.device, "/dev/ttyUSB0");
    EXPECT_STREQ(record.code, "R2.17");
    EXPECT_TRUE(record.has_before);
    // A number is kept as its JSON text, so 1600 reads back as "1600".
    EXPECT_STREQ(record.before[0], "1600");
    // A string that is no number, such as "2x00", is kept as written.
    EXPECT_STREQ(record.before[1], "2x00");
    // A JSON null setting leaves an empty text.
    EXPECT_STREQ(record.before[3], "");
    EXPECT_STREQ(record.before[4], "timed-n");
    // "after": null leaves has_after false, so no after settings are shown.
    EXPECT_FALSE(record.has_after);
    EXPECT_EQ(record.result, LOG_FAIL);
    // differs lists speed_n (index 1) and reversing (index 4), so the mask is 2 + 16 = 18.
    EXPECT_EQ(record.differs, (1u << 1) | (1u << 4));
    EXPECT_TRUE(record.has_secs);
    EXPECT_DOUBLE_EQ(record.secs, 22.75);
}

// A secs field counts only when it is a JSON number from 0 to 86400 inclusive, exponent forms
// included (864e2 is 86400). Anything else leaves has_secs false and secs 0: a value above a day,
// a negative, a value too large or too small for a double, a string, null or an array. The record
// itself still parses in every case.
TEST(LogRecord, ASecsOfNoNumberFromZeroToADayIsAbsentAndTheRecordStands)
{
    const struct {
        const char *secs;
        bool has_secs;
        double value;
    } cases[] = {
        {"22.75", true, 22.75}, {"0", true, 0},          {"86400", true, 86400},   {"864e2", true, 86400},
        {"86400.1", false, 0},  {"86401", false, 0},     {"-1", false, 0},         {"-0.1", false, 0},
        {"1e39", false, 0},     {"1e-400", false, 0},    {"1e999999999", false, 0}, {"\"12\"", false, 0},
        {"null", false, 0},     {"[1]", false, 0},
    };
    for (const auto &c : cases) {
        const std::string line = idnum_line(R"("TV-1")", std::string(", \"secs\": ") + c.secs);
        log_record record;
        // The whole line must still be a record, whatever secs holds.
        ASSERT_EQ(parse_log_record(line.data(), line.size(), record), nullptr) << c.secs;
        EXPECT_EQ(record.has_secs, c.has_secs) << c.secs;
        // Exact comparison of doubles holds here because each expected value is exactly the parsed
        // one, or 0.
        EXPECT_EQ(record.secs, c.value) << c.secs;
    }
}

// parse_utc_time accepts only YYYY-MM-DDTHH:MM:SSZ with two-digit fields and a date and hour that
// exist. A leap day passes only in a leap year, and hour 24 fails. A space separator, a missing Z,
// a numeric offset, a one-digit month or fractional seconds each fail.
TEST(LogTime, OnlyTheStationsFormAndRealDatesAreTimes)
{
    const struct {
        const char *text;
        bool valid;
    } cases[] = {
        {"2026-12-12T20:57:19Z", true},  {"2024-02-29T00:00:00Z", true},  {"2025-02-29T00:00:00Z", false},
        {"2026-12-12T24:00:00Z", false}, {"2026-12-12 20:57:19Z", false}, {"2026-12-12T20:57:19", false},
        {"2026-12-12T20:57:19+00:00", false}, {"2026-1-12T20:57:19Z", false}, {"2026-12-12T20:57:19.5Z", false},
    };
    for (const auto &c : cases) {
        std::int64_t seconds = 0;
        EXPECT_EQ(parse_utc_time(c.text, std::strlen(c.text), seconds), c.valid) << c.text;
        if (c.valid) {
            char back[LOG_TIME_SIZE];
            // Each accepted time formats back through format_log_time into the same text, so
            // parsing and formatting are inverses for this form.
            format_log_time(seconds, back);
            EXPECT_STREQ(back, c.text);
        }
    }
    // parse_time_bound also takes a bare date. With its second argument false it gives the first
    // second of that day, with true the last, 86399 seconds later, so an until date covers its
    // whole day. A year and month alone, or a word, is refused.
    std::int64_t since = 0, until = 0, exact = 0;
    ASSERT_TRUE(parse_time_bound("2026-12-12", false, since));
    ASSERT_TRUE(parse_time_bound("2026-12-12", true, until));
    ASSERT_TRUE(parse_time_bound("2026-12-12T00:00:00Z", false, exact));
    EXPECT_EQ(since, exact);
    EXPECT_EQ(until, exact + 86399);
    EXPECT_FALSE(parse_time_bound("2026-12", false, since));
    EXPECT_FALSE(parse_time_bound("yesterday", true, until));
}

// log_line_reader strips the CR of a CRLF ending and returns an empty line as an empty line. A
// line longer than LOG_LINE_MAX is reported once with too_long set, however long it runs, instead
// of being split. A last line with no line feed is still returned.
TEST(LogLines, LineEndsAnOverLongLineAndATornLastLine)
{
    captured_file file;
    // Ten bytes past LOG_LINE_MAX; the second overlong line is two of these run together, over
    // twice the limit.
    const std::string long_line(LOG_LINE_MAX + 10, 'x');
    std::fputs(("first\r\n\n" + long_line + "\nafter long\n" + long_line + long_line + "\ntorn").c_str(), file.get());
    // Rewinding sends the reader back to the start of what fputs just wrote.
    std::rewind(file.get());
    log_line_reader reader(file.get());
    std::vector<std::string> lines;
    const char *line;
    std::size_t length;
    bool too_long;
    while (reader.next(line, length, too_long))
        lines.push_back(too_long ? "(too long)" : std::string(line, std::min<std::size_t>(length, 20)));
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "", "(too long)", "after long", "(too long)", "torn"}));
    // line_number counts every line read, overlong ones included, so it ends at 6.
    EXPECT_EQ(reader.line_number(), 6u);
}

namespace {

// One command line to parse, without the program name, which the test puts first.
struct command_case {
    std::vector<std::string> args;
    // "" when accepted, else a part of the one line on stderr.
    std::string refusal;
};

} // namespace

// parse_command_line returns -1 and fills the request when it accepts a report line. It returns
// EXIT_USAGE with a line on stderr when it refuses one: no log, more than one output format, a
// time in another form, --since after --until, or an option that belongs to another command.
TEST(ReportCommandLine, TakesLogsBoundsAndOneFormat)
{
    const command_case cases[] = {
        {{"report", "a.jsonl", "b.jsonl", "--since", "2026-12-12", "--device", "/dev/ttyUSB1", "--csv"}, ""},
        {{"report", "a.jsonl", "--html", "page.html", "--until", "2026-12-12T20:57:19Z"}, ""},
        {{"report"}, "report needs at least one log"},
        {{"report", "a.jsonl", "--json", "--csv"}, "give one of --json, --csv and --html"},
        {{"report", "a.jsonl", "--csv", "--html", "x.html"}, "give one of --json, --csv and --html"},
        {{"report", "a.jsonl", "--since", "12/12/2026"}, "--since must be a UTC time"},
        {{"report", "a.jsonl", "--until", "2026-12-12T20:57Z"}, "--until must be a UTC time"},
        {{"report", "a.jsonl", "--since", "2026-12-13", "--until", "2026-12-12"}, "--since is after --until"},
        {{"report", "a.jsonl", "--timeout", "5"}, "option '--timeout' does not apply to 'report'"},
        {{"read", "--csv"}, "option '--csv' does not apply to 'read'"},
    };
    for (const command_case &c : cases) {
        std::vector<const char *> argv = {"torvactl"};
        for (const std::string &arg : c.args)
            argv.push_back(arg.c_str());
        // Being static, one request object serves every case; each accepted case checks the
        // command its own parse set.
        static cli_request request;
        captured_file out, err;
        // out and err are kept apart so the refusal is looked for in stderr alone.
        const int code = parse_command_line(static_cast<int>(argv.size()), argv.data(), request, out.get(), err.get());
        if (c.refusal.empty()) {
            EXPECT_EQ(code, -1) << err.text();
            EXPECT_EQ(request.command, CLI_REPORT);
        } else {
            // The last argument labels a failing case.
            EXPECT_EQ(code, EXIT_USAGE) << c.args.back();
            EXPECT_NE(err.text().find(c.refusal), std::string::npos) << err.text();
        }
    }
    // An accepted line checked field by field: the logs in order, the output format with its
    // --html path, and which bounds were given.
    const char *const argv[] = {"torvactl", "report", "a.jsonl", "b.jsonl", "--html", "p.html", "--since",
                                "2026-12-12"};
    static cli_request request;
    captured_file out;
    // Both streams go to one capture, since nothing is looked for in them.
    ASSERT_EQ(parse_command_line(8, argv, request, out.get(), out.get()), -1);
    // The vectors hold pointers and compare as pointers, so the request keeps argv's own strings
    // for the logs rather than copies.
    EXPECT_EQ(request.report.logs, (std::vector<const char *>{argv[2], argv[3]}));
    EXPECT_EQ(request.report.format, REPORT_HTML);
    EXPECT_STREQ(request.report.html_path, "p.html");
    EXPECT_TRUE(request.report.has_since);
    EXPECT_FALSE(request.report.has_until);
}

namespace {

// Parses a line, expecting it to be a record, and returns only the CSV row print_csv_row writes
// for it, with no header.
std::string csv_row_of(const std::string &line)
{
    log_record record;
    EXPECT_EQ(parse_log_record(line.data(), line.size(), record), nullptr) << line;
    captured_file out;
    print_csv_row(out.get(), record);
    return out.text();
}

} // namespace

// Twenty-five columns in a fixed order: eight for the record, five settings each for before and
// after, and seven for the fields of a chained record. The line ends with CRLF, as RFC 4180 writes
// it.
TEST(ReportCsv, HeaderNamesEveryColumnOnce)
{
    captured_file out;
    print_csv_header(out.get());
    EXPECT_EQ(out.text(), "time,device,idnum,code,result,differs,why,secs,"
                          "before_speed_nc,before_speed_n,before_speed_p,before_direction,before_reversing,"
                          "after_speed_nc,after_speed_n,after_speed_p,after_direction,after_reversing,"
                          "seq,station,order,lot,operator,recipe,box\r\n");
}

// A cell holding a comma, quote, line feed or carriage return is put in quotes, with each quote
// doubled. A cell that starts with =, @ or - gets a leading apostrophe and is always quoted, even
// with nothing else to quote. A null idnum gives an empty cell and differs are joined by ";". A
// null why, absent secs, a null after and the seven chained columns each leave empty cells.
TEST(ReportCsv, CellsAreQuotedAsRfc4180AndFormulasDefused)
{
    // speed_n is "-1", so defusing is checked in a settings column too: it comes out as "'-1" in
    // quotes.
    const std::string settings =
        R"({"speed_nc": 1600, "speed_n": "-1", "speed_p": 1800, "direction": "ccw", "reversing": "timed-n"})";
    const struct {
        const char *what;
        std::string idnum_json;
        std::string idnum_cell;
    } cases[] = {
        {"plain", R"("TV-1")", "TV-1"},
        {"comma", R"("TV,1")", "\"TV,1\""},
        {"quote", R"("TV\"1")", "\"TV\"\"1\""},
        {"line feed", R"("TV\n1")", "\"TV\n1\""},
        {"carriage return", R"("TV\r1")", "\"TV\r1\""},
        {"formula", R"j("=HYPERLINK(\"x\")")j", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"at sign", R"j("@SUM(A1)")j", "\"'@SUM(A1)\""},
        {"null", "null", ""},
    };
    for (const auto &c : cases) {
        const std::string line = R"({"time": "2026-12-12T08:00:00Z", "device": "/dev/ttyUSB0", "idnum": )" +
                                 c.idnum_json + R"(, "code": "R2.17", "before": )" + settings +
                                 R"(, "after": null, "result": "fail", "differs": ["speed_n", "speed_p"], "why": null})";
        EXPECT_EQ(csv_row_of(line), "2026-12-12T08:00:00Z,/dev/ttyUSB0," + c.idnum_cell +
                                        ",R2.17,fail,speed_n;speed_p,,,1600,\"'-1\",1800,ccw,timed-n,,,,,,,,,,,,\r\n")
            << c.what;
    }
}

// The seven chained columns come from seq, station, order, lot, operator, recipe and box; prev and
// tool have no column. A comma in station quotes it, an order starting with = is defused, a null
// lot leaves an empty cell, and the 64-byte recipe is written whole. An empty differs list and a
// record without secs or settings give empty cells.
TEST(ReportCsv, AChainedRecordGivesItsPlaceStationOrderLotOperatorRecipeAndBox)
{
    const std::string recipe(64, 'c');
    const std::string line = R"({"seq": 12, "prev": ")" + std::string(64, 'a') +
                             R"(", "time": "2026-12-12T08:00:00Z", "device": "COM3", "idnum": "TV-1", "code": "R2.17",)"
                             R"( "before": null, "after": null, "result": "error", "differs": [], "why": "gone",)"
                             R"( "recipe": ")" + recipe + R"(", "station": "line 2, bay 4", "order": "=WO-7",)"
                             R"( "lot": null, "operator": "ann", "tool": "torvactl 1.0.0", "box": "left"})";
    EXPECT_EQ(csv_row_of(line), "2026-12-12T08:00:00Z,COM3,TV-1,R2.17,error,,gone,,,,,,,,,,,,12,\"line 2, bay 4\","
                                "\"'=WO-7\",,ann," + recipe + ",left\r\n");
}

// With a CSV stream, read_logs writes one row per record in time order across all logs. Records of
// the same second keep the order in which the logs were given. Log b is listed first, so B1
// precedes A1 and B3 precedes A2.
TEST(ReportCsv, EqualTimesKeepTheOrderOfTheLogsGiven)
{
    // The process id in each name keeps simultaneous runs of this test from sharing files.
    const std::string path_a = ::testing::TempDir() + "torvactl_csv_a_" + std::to_string(getpid()) + ".jsonl";
    const std::string path_b = ::testing::TempDir() + "torvactl_csv_b_" + std::to_string(getpid()) + ".jsonl";
    const auto write = [](const std::string &path, const std::string &content) {
        std::FILE *file = std::fopen(path.c_str(), "wb");
        std::fputs(content.c_str(), file);
        std::fclose(file);
    };
    const auto line = [](const char *time, const char *idnum) {
        return std::string(R"({"time": ")") + time + R"(", "idnum": ")" + idnum + R"(", "result": "pass"})" + "\n";
    };
    write(path_a, line("2026-12-12T08:00:00Z", "A1") + line("2026-12-12T08:00:02Z", "A2"));
    write(path_b, line("2026-12-12T08:00:00Z", "B1") + line("2026-12-12T08:00:01Z", "B2") +
                      line("2026-12-12T08:00:02Z", "B3"));
    cli_request request{};
    // b is listed before a, the reverse of their names, so the tie order cannot come from the
    // paths.
    request.report.logs = {path_b.c_str(), path_a.c_str()};
    shift_stats stats;
    captured_file notes, csv;
    // read_logs returns false when a log cannot be opened; notes takes its messages and csv the
    // rows.
    ASSERT_TRUE(read_logs(request.report, stats, notes.get(), csv.get()));
    std::vector<std::string> idnums;
    const std::string text = csv.text();
    // Starting after the header's CRLF, each row's idnum is the two bytes after its second comma.
    // The loop stops once only the final CRLF is left.
    for (std::size_t at = text.find("\r\n"); at + 2 < text.size(); at = text.find("\r\n", at + 2))
        idnums.push_back(text.substr(text.find(',', text.find(',', at + 2) + 1) + 1, 2));
    EXPECT_EQ(idnums, (std::vector<std::string>{"B1", "A1", "B2", "B3", "A2"}));
    std::remove(path_a.c_str());
    std::remove(path_b.c_str());
}

// Every text from a log reaches the page escaped: <, >, &, ' and " become entities. An invalid
// UTF-8 byte and a control character each become &#65533;, while valid UTF-8 is kept. The page
// also loads nothing else: no src, href, url( or @import, though it carries a viewport meta tag
// and print rules.
TEST(ReportHtml, LogTextIsEscapedAndThePageStandsAlone)
{
    shift_stats stats;
    const std::string line =
        R"({"time": "2026-12-12T08:00:00Z", "device": "<b>box</b>", "idnum": "<script>alert('x')</script>&amp;",)"
        R"( "result": "error", "why": "\"no\" <answer> )" "\xc3\xbf\xff" R"(\u0001", "secs": 3})";
    log_record record;
    ASSERT_EQ(parse_log_record(line.data(), line.size(), record), nullptr);
    // add_record folds one record into the stats, which summarize then reduces for the printer.
    add_record(stats, record);
    captured_file out;
    print_report_html(out.get(), stats, summarize(stats));
    const std::string page = out.text();
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<b>box"), std::string::npos);
    EXPECT_EQ(page.find("<answer>"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;amp;"), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;box&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(page.find("&quot;no&quot; &lt;answer&gt; \xc3\xbf&#65533;&#65533;"), std::string::npos);
    EXPECT_NE(page.find("<meta name=\"viewport\""), std::string::npos);
    EXPECT_NE(page.find("@media print"), std::string::npos);
    for (const char *fetch : {"src=", "href=", "url(", "@import"})
        EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
}

// Each log's chain gets a paragraph after the first heading and before the cards, in the order of
// the logs. An intact chain gets class "chain" and its record count. A broken one gets class
// "chain broken", shown white on red, with the line of the break and the verdict's detail. Log
// names and details are escaped.
TEST(ReportHtml, ABrokenChainIsSaidFirstInRedAndAnIntactOneQuietly)
{
    shift_stats stats;
    // Zero-initialized, the verdicts leave every field unset except those filled below.
    chain_verdict broken{};
    broken.kind = CHAIN_MISSING;
    broken.break_line = 57;
    std::snprintf(broken.detail, sizeof broken.detail, "%s", "records missing: seq 57 <is> not here");
    chain_verdict intact{};
    intact.records = 12;
    intact.has_head = true;
    std::snprintf(intact.head, sizeof intact.head, "%s", std::string(64, 'a').c_str());
    // Each entry begins with the log's name and ends with its verdict; a is listed first, so its
    // quiet line comes before b's red one.
    stats.chains = {{"a<1>.jsonl", "", false, 1, false, intact}, {"b.jsonl", "", false, 1, false, broken}};
    captured_file out;
    print_report_html(out.get(), stats, summarize(stats));
    const std::string page = out.text();
    const std::size_t first_heading = page.find("<h1>");
    const std::size_t red = page.find("<p class=\"chain broken\">The chain of b.jsonl is broken at line 57: "
                                      "records missing: seq 57 &lt;is&gt; not here.");
    const std::size_t quiet = page.find("<p class=\"chain\">The chain of a&lt;1&gt;.jsonl is intact: 12 records");
    ASSERT_NE(red, std::string::npos) << page;
    ASSERT_NE(quiet, std::string::npos) << page;
    EXPECT_LT(first_heading, quiet);
    EXPECT_LT(quiet, red);
    EXPECT_LT(red, page.find("class=\"cards\""));
    EXPECT_NE(page.find(".chain.broken { color: #fff; background: #c62828;"), std::string::npos);
}
