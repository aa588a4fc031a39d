/*
 * Writes the five motor settings as JSON members through a json_sink, and escapes controller text
 * for a terminal. append_escaped does the escaping into a string. print_escaped builds that string
 * and writes it with one fputs. print_settings_json wraps print_settings_members in braces.
 */
#include "audit/json_text.h"

namespace {

// Each radio member opens with its own comma, so it relies on a member coming before it. A radio
// that matched nothing is written as the bare literal null.
void print_json_radio(json_sink out, const char *key, const radio_setting *radio)
{
    out.put(", \"");
    out.put(key);
    out.put("\": ");
    if (radio)
        print_json_string(out, radio->key);
    else
        out.put("null");
}

} // namespace

void append_escaped(std::string &text, const char *controller_text)
{
    for (const char *c = controller_text; *c != '\0'; c++) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        // The backslash is doubled so controller text that holds "\x41" comes out as "\\x41" and
        // cannot pass for an escaped byte.
        if (byte == '\\') {
            text += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7f) {
            text += static_cast<char>(byte);
        } else {
            // Byte 0x1B becomes the four characters \x1B. With its terminating NUL that is five
            // bytes, which fits in eight.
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

void print_settings_members(json_sink out, const motor_reading &reading)
{
    for (int i = 0; i < SPEED_SETTING_COUNT; i++) {
        // Only the first member goes without a leading comma, so the output is a valid member list
        // with no braces.
        out.put(i == 0 ? "\"" : ", \"");
        out.put(speed_settings[i].key);
        out.put("\": ");
        if (reading.speed_valid[i]) {
            char number[16];
            std::snprintf(number, sizeof number, "%d", reading.speed[i]);
            out.put(number);
        } else {
            print_json_string(out, reading.speed_text[i]);
        }
    }
    print_json_radio(out, "direction", reading.direction);
    print_json_radio(out, "reversing", reading.reversing);
}

void print_settings_json(json_sink out, const motor_reading &reading)
{
    out.put('{');
    print_settings_members(out, reading);
    out.put('}');
}
