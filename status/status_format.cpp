/*
 * Builds the pieces both status renderers append to a std::string: a bounded printf, JSON strings
 * or null, Prometheus HELP and TYPE lines with escaped label values, and HTML text and the page
 * frame. Page text goes first through terminal_text and then through HTML escaping. Label values
 * are escaped byte by byte so that any input yields valid UTF-8. A page is built by
 * append_page_head, then the caller's body, then append_page_foot, which closes the main, body and
 * html elements the head opened.
 */
#include "status/status_format.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "audit/json_text.h"
#include "audit/text_escape.h"

const char *const STATUS_RESULT_COLOURS[4] = {"#2e7d32", "#c62828", "#ef8f00", "#8a8a8a"};

namespace {

// On narrow screens a table with class stack becomes blocks whose cells show their data-label
// attribute as a label, so a renderer must give each td of such a table a data-label.
const char *const BASE_STYLE = R"(
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; color: #222;
       background: #fff; }
main { max-width: 1100px; margin: 0 auto; padding: 16px; }
h1 { font-size: 1.5em; margin: 0 0 6px; }
h2 { font-size: 1.1em; margin: 0 0 8px; }
section { margin: 0 0 20px; }
.facts { display: flex; flex-wrap: wrap; gap: 4px 22px; margin: 0 0 16px; }
.facts div { display: flex; gap: 6px; }
.facts dt { color: #555; }
.facts dd { margin: 0; font-weight: 600; overflow-wrap: anywhere; }
code { font: 0.95em ui-monospace, "Cascadia Mono", Consolas, monospace; }
table { border-collapse: collapse; width: 100%; font-size: 0.95em; }
th, td { text-align: left; padding: 5px 8px; border-bottom: 1px solid #e4e4e4; vertical-align: top; }
td { overflow-wrap: anywhere; }
td.nw { white-space: nowrap; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }
tbody tr { border-left: 6px solid #e4e4e4; }
.alert { padding: 0 6px; border-radius: 4px; color: #fff; background: #c62828; font-weight: 600; }
.badge { display: inline-block; min-width: 5.5em; padding: 0 6px; border-radius: 4px; color: #fff;
         font-weight: 600; text-align: center; }
.none { color: #555; }
footer { color: #555; font-size: 0.85em; }
@media (max-width: 600px) {
  body { font-size: 14px; }
  main { padding: 10px; }
  /* Each row as a small block of labelled lines: the columns do not fit. */
  table.stack thead { display: none; }
  table.stack tr { display: block; padding: 6px 4px; border-bottom: 1px solid #ddd; }
  table.stack td { display: flex; justify-content: space-between; gap: 16px; padding: 1px 2px; border: 0;
                   text-align: right; }
  table.stack td::before { content: attr(data-label); color: #555; text-align: left; white-space: nowrap; }
  table.stack td:first-child { font-weight: 600; }
  table.stack, table.stack tbody { display: block; }
}
)";

// A multi-byte sequence that utf8_sequence_length accepts is copied whole; a lone byte of 0x80 or
// above is written as the two-byte UTF-8 of its value, so 0xE9 becomes 0xC3 0xA9.
void append_label_value(std::string &out, const char *text)
{
    const std::size_t length = std::strlen(text);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    for (std::size_t i = 0; i < length;) {
        const unsigned char byte = bytes[i];
        const std::size_t sequence = utf8_sequence_length(bytes + i, length - i);
        if (byte == '\\' || byte == '"') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte == '\n') {
            out += "\\n";
        } else if (sequence > 1) {
            out.append(text + i, sequence);
            i += sequence;
            continue;
        } else if (byte >= 0x80) {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        } else {
            out += static_cast<char>(byte);
        }
        ++i;
    }
}

} // namespace

void append_format(std::string &out, const char *format, ...)
{
    // Output longer than 255 bytes is cut there: vsnprintf returns the full length, so n is
    // clamped to what the buffer holds, and a failed or empty result appends nothing.
    char piece[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (n > 0)
        out.append(piece, static_cast<std::size_t>(n) < sizeof piece ? static_cast<std::size_t>(n) : sizeof piece - 1);
}

void append_json_text_or_null(std::string &out, const char *text)
{
    if (text[0] != '\0')
        print_json_string(out, text);
    else
        out += "null";
}

void append_family(std::string &out, const char *name, const char *type, const char *help)
{
    append_format(out, "# HELP %s ", name);
    // Help is appended as it is, not through the format, so a % in it needs no doubling.
    out += help;
    append_format(out, "\n# TYPE %s %s\n", name, type);
}

void append_label(std::string &out, const char *name, const char *value, bool first)
{
    // Only the brace or comma goes before the label; the caller writes the closing brace after the
    // last one.
    out += first ? "{" : ",";
    out += name;
    out += "=\"";
    append_label_value(out, value);
    out += '"';
}

void append_html_text(std::string &out, const char *text, std::size_t length)
{
    // The cut to length happens before terminal_text and escaping, so length counts the text's own
    // bytes, not the escaped output.
    const std::string shown = terminal_text(std::string(text).substr(0, length).c_str());
    for (const char c : shown) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
}

void append_html_text_or_dash(std::string &out, const char *text)
{
    if (text[0] != '\0')
        append_html_text(out, text);
    else
        out += "-";
}

void append_page_head(std::string &out, const std::string &title, const char *own_style)
{
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"refresh\" content=\"2\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    append_html_text(out, title.c_str());
    out += "</title>\n<style>";
    // The page's own style follows the shared one, so its rules win over a base rule of the same
    // specificity.
    out += BASE_STYLE;
    out += own_style;
    out += "</style></head>\n<body><main>\n";
}

void append_page_foot(std::string &out, const char *version)
{
    out += "<footer>torvactl ";
    append_html_text(out, version);
    out += "; this page reloads itself every 2 s.</footer>\n</main></body></html>\n";
}
