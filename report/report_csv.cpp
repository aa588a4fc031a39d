// One CSV row per record, RFC 4180: comma-separated, CRLF line ends, a
// field in double quotes when it holds a comma, a quote or a line end, its
// quotes doubled. A text cell that a spreadsheet would take for a formula
// (starting with = + - @, a tab or a CR) gets a leading apostrophe; numbers
// never do.
#include <cstring>

#include "report/shift_report.h"

namespace {

bool looks_like_formula(const char *text)
{
    return text[0] != '\0' && std::strchr("=+-@\t\r", text[0]) != nullptr;
}

void print_cell(std::FILE *out, const char *text, bool is_text)
{
    const bool guard = is_text && looks_like_formula(text);
    if (!guard && std::strpbrk(text, ",\"\r\n") == nullptr) {
        std::fputs(text, out);
        return;
    }
    std::fputc('"', out);
    if (guard)
        std::fputc('\'', out);
    for (const char *c = text; *c; c++) {
        if (*c == '"')
            std::fputc('"', out);
        std::fputc(*c, out);
    }
    std::fputc('"', out);
}

// A setting's value: a number as it is, anything else is controller text.
void print_value_cell(std::FILE *out, const char *value)
{
    const bool number = value[0] >= '0' && value[0] <= '9';
    print_cell(out, value, !number);
}

} // namespace

void print_csv_header(std::FILE *out)
{
    std::fputs("time,device,idnum,code,result,differs,why,secs", out);
    for (const char *side : {"before_", "after_"}) {
        for (const char *key : LOG_FIELD_KEYS)
            std::fprintf(out, ",%s%s", side, key);
    }
    // box last: a plant's tools that read the columns by place still find theirs.
    std::fputs(",seq,station,order,lot,operator,recipe,box\r\n", out);
}

void print_csv_row(std::FILE *out, const log_record &record)
{
    std::fputs(record.time_text, out);
    std::fputc(',', out);
    print_cell(out, record.device, true);
    std::fputc(',', out);
    print_cell(out, record.idnum, true);
    std::fputc(',', out);
    print_cell(out, record.code, true);
    std::fprintf(out, ",%s,", LOG_RESULT_NAMES[record.result]);
    const char *separator = "";
    for (int i = 0; i < LOG_FIELD_COUNT; i++) {
        if (record.differs & (1u << i)) {
            std::fprintf(out, "%s%s", separator, LOG_FIELD_KEYS[i]);
            separator = ";";
        }
    }
    std::fputc(',', out);
    print_cell(out, record.why, true);
    std::fputc(',', out);
    if (record.has_secs)
        std::fputs(record.secs_text, out);
    for (const auto *side : {&record.before, &record.after}) {
        for (const char *value : *side) {
            std::fputc(',', out);
            print_value_cell(out, value);
        }
    }
    // Empty for a record written before records were chained.
    if (record.seq > 0)
        std::fprintf(out, ",%llu,", static_cast<unsigned long long>(record.seq));
    else
        std::fputs(",,", out);
    for (const char *text : {record.station, record.order, record.lot, record.operator_id}) {
        print_cell(out, text, true);
        std::fputc(',', out);
    }
    print_cell(out, record.recipe, true);
    std::fputc(',', out);
    print_cell(out, record.box, true);
    std::fputs("\r\n", out);
}
