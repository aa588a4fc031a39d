// The checks torvactl puts on settings before anything is sent: a speed's
// text, and the --from file in the form that `torvactl read --json` prints.
#pragma once

#include <cstddef>
#include <string>

#include "cli/request.h"
#include "core/ascii.h"

enum { VALUES_FILE_MAX_BYTES = 64 * 1024 };

// True for SPEED_MIN_RPM..SPEED_MAX_RPM written in decimal digits only.
bool parse_rpm_text(const char *text, int &rpm);
bool any_value_given(const motor_values &values);
// Copies every field given in `over` onto `values`.
void overlay_values(motor_values &values, const motor_values &over);
// Fills `values` from the JSON text. On a refusal returns false with a message
// naming file_name and the offending key.
bool parse_values_json(const std::string &text, const char *file_name, motor_values &values, std::string &message);
// A settings file's bytes (the --from file, a config file): a regular file,
// looked at before it is opened, of at most VALUES_FILE_MAX_BYTES.
bool read_settings_bytes(const char *path, std::string &bytes, std::string &message);
// Reads at most VALUES_FILE_MAX_BYTES from the file and parses it as above;
// bytes, when given, gets the file's bytes as read.
bool read_values_file(const char *path, motor_values &values, std::string &message, std::string *bytes = nullptr);
// The text in quotes for a message: non-printable bytes as \xNN, and cut
// short with "..." when long, so a stray argument cannot flood the line.
std::string quote_for_message(const std::string &text, char quote = '"');
