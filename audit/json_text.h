// Text as the audit log, `read --json` and the operator's lines write it:
// one JSON string writer with its escaping, the five settings as JSON
// members, and controller text made safe for a terminal.
#pragma once

#include <cstdio>
#include <string>

#include "core/motor_values.h"

// Where JSON text goes: a stream, or the end of a string, for a record whose
// line is built whole, hashed, then written at once. A FILE * converts to
// one, so a caller that prints passes its stream.
class json_sink {
public:
    json_sink(std::FILE *file) : file_(file) {}
    json_sink(std::string &text) : text_(&text) {}

    void put(char c)
    {
        if (text_)
            text_->push_back(c);
        else
            std::fputc(c, file_);
    }
    void put(const char *text)
    {
        if (text_)
            text_->append(text);
        else
            std::fputs(text, file_);
    }

private:
    std::FILE *file_ = nullptr;
    std::string *text_ = nullptr;
};

// Controller text for a terminal: printable ASCII as it is, a backslash
// doubled, anything else as \xNN.
void print_escaped(std::FILE *out, const char *text);
// Controller text as a JSON string, escaped byte by byte (\u00XX for control
// bytes and bytes from 0x7f), so any reply gives valid JSON.
void print_json_string(json_sink out, const char *text);
// The five settings' members, without braces: a speed that did not parse as
// its text, a radio that matched nothing as null.
void print_settings_members(json_sink out, const motor_reading &reading);
// The five settings alone as one JSON object, no line end: the station's
// before and after.
void print_settings_json(json_sink out, const motor_reading &reading);
