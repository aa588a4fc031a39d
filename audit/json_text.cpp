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

void append_escaped(std::string &text, const char *controller_text)
{
    for (const char *c = controller_text; *c != '\0'; c++) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte == '\\') {
            text += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7f) {
            text += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
}

void print_escaped(std::FILE *out, const char *text)
{
    std::string escaped;
    append_escaped(escaped, text);
    std::fputs(escaped.c_str(), out);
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
