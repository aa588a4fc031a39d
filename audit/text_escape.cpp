/*
 * Escapes bytes of any value for a JSON string or a terminal, walking the text one UTF-8 sequence
 * at a time. A byte that starts no valid sequence is escaped alone and the walk moves on by one
 * byte, so the next byte gets its own check. JSON goes out through a json_sink; terminal text is
 * built in a string together with its column count.
 */
#include "audit/text_escape.h"

#include <cstring>

namespace {

bool is_control(const unsigned char *at, std::size_t length)
{
    // A single byte: C0 controls and DEL.
    if (length == 1)
        return *at < 0x20 || *at == 0x7f;
    // U+0080..U+009F, the C1 controls, some of which terminals act on.
    return length == 2 && at[0] == 0xC2 && at[1] < 0xA0;
}

} // namespace

std::size_t utf8_sequence_length(const unsigned char *text, std::size_t left)
{
    const unsigned char lead = text[0];
    if (lead < 0x80)
        return 1;
    // Leads C0 and C1 would only give over-long two-byte forms and leads past F4 code points
    // beyond U+10FFFF, so neither starts a sequence.
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                                             : lead >= 0xF0 && lead <= 0xF4   ? 4
                                                                                              : 0;
    if (length == 0 || length > left)
        return 0;
    for (std::size_t i = 1; i < length; i++) {
        if ((text[i] & 0xC0) != 0x80)
            return 0;
    }
    // Over-long forms, surrogates and code points past U+10FFFF.
    if ((lead == 0xE0 && text[1] < 0xA0) || (lead == 0xED && text[1] > 0x9F) || (lead == 0xF0 && text[1] < 0x90) ||
        (lead == 0xF4 && text[1] > 0x8F))
        return 0;
    return length;
}

void print_json_string(json_sink out, const char *text)
{
    print_json_bytes(out, text, std::strlen(text));
}

void print_json_bytes(json_sink out, const char *bytes, std::size_t size)
{
    const unsigned char *at = reinterpret_cast<const unsigned char *>(bytes);
    std::size_t left = size;
    out.put('"');
    while (left > 0) {
        const std::size_t length = utf8_sequence_length(at, left);
        // The quote and the backslash are ASCII, so they are one byte long and take a plain
        // backslash.
        if (*at == '"' || *at == '\\') {
            out.put('\\');
            out.put(static_cast<char>(*at));
        } else if (length == 0 || *at < 0x20 || *at == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", *at);
            out.put(escaped);
        } else {
            out.put(reinterpret_cast<const char *>(at), length);
        }
        const std::size_t taken = length == 0 ? 1 : length;
        at += taken;
        left -= taken;
    }
    out.put('"');
}

std::string terminal_text(const char *text, std::size_t *columns)
{
    const unsigned char *at = reinterpret_cast<const unsigned char *>(text);
    std::size_t left = std::strlen(text);
    std::string shown;
    std::size_t characters = 0;
    while (left > 0) {
        const std::size_t length = utf8_sequence_length(at, left);
        const std::size_t taken = length == 0 ? 1 : length;
        // The backslash is doubled so a real \x in the text cannot be read as an escape; it takes
        // two columns.
        if (*at == '\\') {
            shown += "\\\\";
            characters += 2;
        } else if (length == 0 || is_control(at, length)) {
            for (std::size_t i = 0; i < taken; i++) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02X", at[i]);
                shown += escape;
                characters += 4;
            }
        } else {
            shown.append(reinterpret_cast<const char *>(at), length);
            // One column per valid sequence, whatever width the terminal gives the character.
            characters++;
        }
        at += taken;
        left -= taken;
    }
    if (columns)
        *columns = characters;
    return shown;
}
