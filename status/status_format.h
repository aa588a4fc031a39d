// What the station's and the collector's status resources share: a bounded
// printf onto a string; JSON text or null; Prometheus' text format (a
// family's head, labels escaped as it reads them); and the page's pieces
// (text escaped for HTML, the look common to both pages, its head and foot).
#pragma once

#include <cstddef>
#include <string>

// A bounded printf onto out, for the renderers' own formats (never a peer's
// or a device's text).
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void append_format(std::string &out, const char *format, ...);

// text as a JSON string, or null when it is "".
void append_json_text_or_null(std::string &out, const char *text);

// "# HELP name help" and "# TYPE name type".
void append_family(std::string &out, const char *name, const char *type, const char *help);
// ',name="value"', or '{name="value"' for the first label: backslash, quote
// and line feed escaped; valid UTF-8 as it is, and a byte of no UTF-8 as the
// character of its value, as the log's JSON reads to a generic reader, so
// any label gives valid UTF-8.
void append_label(std::string &out, const char *name, const char *value, bool first = false);

// At most length bytes of text, as the operator's terminal shows it (UTF-8
// as it is, a backslash doubled, any other byte as \xNN), then escaped for
// HTML.
void append_html_text(std::string &out, const char *text, std::size_t length = std::string::npos);
// The same, or "-" for "".
void append_html_text_or_dash(std::string &out, const char *text);

// The colours of the results (pass, fail, error, interrupted), as torvactl
// report's charts have them.
extern const char *const STATUS_RESULT_COLOURS[4];

// A page that reloads itself every 2 s, with no script and nothing fetched:
// its head up to <main>, with the look both pages share and the page's own
// style after it.
void append_page_head(std::string &out, const std::string &title, const char *own_style);
// Its footer naming torvactl's version, and the end.
void append_page_foot(std::string &out, const char *version);
