#include "audit/json_text.h"

namespace {

void print_json_radio(std::FILE *out, const char *key, const radio_setting *radio)
{
    std::fprintf(out, ", \"%s\": ", key);
    if (radio)
        print_json_string(out, radio->key);
    else
        std::fputs("null", out);
}

} // namespace

void print_escaped(std::FILE *out, const char *text)
{
    for (const char *c = text; *c != '\0'; c++) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte == '\\')
            std::fputs("\\\\", out);
        else if (byte >= 0x20 && byte < 0x7f)
            std::fputc(byte, out);
        else
            std::fprintf(out, "\\x%02X", byte);
    }
}

// Each byte its own character (U+0000..U+00FF), since the controller's text
// has no declared encoding and need not be UTF-8.
void append_json_string(std::string &out, const char *text)
{
    out += '"';
    for (const char *c = text; *c != '\0'; c++) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            out += escaped;
        }
    }
    out += '"';
}

void print_json_string(std::FILE *out, const char *text)
{
    std::string json;
    append_json_string(json, text);
    std::fputs(json.c_str(), out);
}

void print_settings_members(std::FILE *out, const motor_reading &reading)
{
    for (int i = 0; i < SPEED_SETTING_COUNT; i++) {
        std::fprintf(out, "%s\"%s\": ", i == 0 ? "" : ", ", speed_settings[i].key);
        if (reading.speed_valid[i])
            std::fprintf(out, "%d", reading.speed[i]);
        else
            print_json_string(out, reading.speed_text[i]);
    }
    print_json_radio(out, "direction", reading.direction);
    print_json_radio(out, "reversing", reading.reversing);
}

void print_settings_json(std::FILE *out, const motor_reading &reading)
{
    std::fputc('{', out);
    print_settings_members(out, reading);
    std::fputc('}', out);
}
