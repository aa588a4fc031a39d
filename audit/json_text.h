// Text as the audit log, `read --json` and the operator's lines write it:
// one JSON string writer with its escaping, the five settings as JSON
// members, and controller text made safe for a terminal.
#pragma once

#include <cstdio>
#include <string>

#include "core/motor_values.h"

// Controller text for a terminal: printable ASCII as it is, a backslash
// doubled, anything else as \xNN.
void print_escaped(std::FILE *out, const char *text);
// Controller text as a JSON string, escaped byte by byte (\u00XX for control
// bytes and bytes from 0x7f), so any reply gives valid JSON.
void print_json_string(std::FILE *out, const char *text);
// The same JSON string, added to out.
void append_json_string(std::string &out, const char *text);
// The five settings' members, without braces: a speed that did not parse as
// its text, a radio that matched nothing as null.
void print_settings_members(std::FILE *out, const motor_reading &reading);
// The five settings alone as one JSON object, no line end: the station's
// before and after.
void print_settings_json(std::FILE *out, const motor_reading &reading);
