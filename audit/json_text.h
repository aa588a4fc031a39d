// Text as the audit log, `read --json` and the operator's lines write it:
// the JSON string writer with its escaping (text_escape.h), the five
// settings as JSON members, and controller text made safe for a terminal.
#pragma once

#include <cstdio>
#include <string>

#include "audit/text_escape.h"
#include "core/motor_values.h"

// Where JSON text goes: a stream, or the end of a string, for a record whose
// line is built whole, hashed, then written at once. A FILE * converts to
// one, so a caller that prints passes its stream.
// Controller text for a terminal: printable ASCII as it is, a backslash
// doubled, anything else as \xNN.
void print_escaped(std::FILE *out, const char *text);
// The same, added to text.
void append_escaped(std::string &text, const char *controller_text);
// The five settings' members, without braces: a speed that did not parse as
// its text, a radio that matched nothing as null.
void print_settings_members(json_sink out, const motor_reading &reading);
// The five settings alone as one JSON object, no line end: the station's
// before and after.
void print_settings_json(json_sink out, const motor_reading &reading);
