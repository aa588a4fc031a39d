/*
 * Formats a motor_reading for people and for programs: aligned text lines, a one-line JSON object,
 * the five settings alone as JSON, and a table of asked values beside held ones. Each line starts
 * with a label padded to LABEL_WIDTH. The verify table adds asked and held columns of fixed width
 * and then trims trailing spaces. Controller text never goes out raw: print_escaped makes it
 * printable ASCII, and JSON strings go through print_json_string. Each printer checks speed_valid,
 * showing the number when the speed parsed and the controller's text when it did not.
 */
#include "cli/report.h"

#include <cstring>
#include <string>

#include "cli/values.h"

namespace {

// An int because the %-*s width argument is an int; padded takes it as a size_t for the verify
// table.
const int LABEL_WIDTH = 11;
const std::size_t ASKED_WIDTH = 10;
// Wide enough for NOT_RECOGNISED.
const std::size_t HELD_WIDTH = 18;
// Shown where a radio key would go when the reply matched no choice. It is 16 characters, so
// HELD_WIDTH leaves two spaces after it.
const char *const NOT_RECOGNISED = "(not recognised)";

void print_label(std::FILE *out, const char *label)
{
    std::fprintf(out, "%-*s", LABEL_WIDTH, label);
}

void print_radio_line(std::FILE *out, const char *label, const radio_setting *radio)
{
    print_label(out, label);
    std::fprintf(out, "%s\n", radio ? radio->key : NOT_RECOGNISED);
}

void print_json_radio(std::FILE *out, const char *key, const radio_setting *radio)
{
    std::fprintf(out, ", \"%s\": ", key);
    if (radio)
        print_json_string(out, radio->key);
    else
        std::fputs("null", out);
}

// The five settings' members, without braces.
void print_json_settings(std::FILE *out, const motor_reading &reading)
{
    for (int i = 0; i < SPEED_SETTING_COUNT; i++) {
        // The first member gets no leading comma: each caller writes the opening brace or ", "
        // before this function runs.
        std::fprintf(out, "%s\"%s\": ", i == 0 ? "" : ", ", speed_settings[i].key);
        // A parsed speed is an unquoted number and an unparsed one a JSON string, so a reader can
        // tell which it was.
        if (reading.speed_valid[i])
            std::fprintf(out, "%d", reading.speed[i]);
        else
            print_json_string(out, reading.speed_text[i]);
    }
    print_json_radio(out, "direction", reading.direction);
    print_json_radio(out, "reversing", reading.reversing);
}

// A held speed for the verify table: the number, or the reply in quotes.
std::string held_speed_text(const motor_reading &held, int index)
{
    if (held.speed_valid[index])
        return std::to_string(held.speed[index]);
    return quote_for_message(held.speed_text[index]);
}

// The text and at least one space, to the column's width.
std::string padded(const std::string &text, std::size_t width)
{
    // For example, padded("Direction", 11) gives 9 letters and 2 spaces. A 12-character text still
    // gets one space, so columns may shift but never run together.
    return text + std::string(text.size() < width ? width - text.size() : 1, ' ');
}

// One row; asked is null for a field that was not asked for.
void print_verify_row(std::FILE *out, const char *label, const char *asked, const std::string &held, bool same)
{
    // An empty verdict marks a field that was not asked for; any asked field is either "ok" or
    // "DIFFERS".
    const char *verdict = !asked ? "" : same ? "ok" : "DIFFERS";
    std::string row = padded(label, LABEL_WIDTH) + padded(asked ? asked : "-", ASKED_WIDTH) + padded(held, HELD_WIDTH) +
                      verdict;
    // Drops the padding at the end of a row that has no verdict. If the row were all spaces, npos
    // + 1 wraps to 0 and the whole row would be erased.
    row.erase(row.find_last_not_of(' ') + 1);
    std::fprintf(out, "%s\n", row.c_str());
}

bool verify_radio(std::FILE *out, const char *label, const radio_setting *asked, const radio_setting *held)
{
    // Compares pointers, so both must come from the same table of choices. An asked choice against
    // an unrecognised (null) held one differs.
    const bool same = asked == nullptr || asked == held;
    print_verify_row(out, label, asked ? asked->key : nullptr, held ? held->key : NOT_RECOGNISED, same);
    return same;
}

} // namespace

void print_escaped(std::FILE *out, const char *text)
{
    for (const char *c = text; *c != '\0'; c++) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        // The backslash is doubled, so a \xNN in the output always stands for one byte and never
        // for text the controller sent.
        if (byte == '\\')
            std::fputs("\\\\", out);
        else if (byte >= 0x20 && byte < 0x7f)
            std::fputc(byte, out);
        else
            std::fprintf(out, "\\x%02X", byte);
    }
}

bool parse_speed_reply(const char *text, int &value)
{
    const std::size_t length = std::strlen(text);
    // Nine digits always fit an int.
    if (length < 1 || length > 9)
        return false;
    int parsed = 0;
    // No sign, space or point is accepted, but leading zeros are: "007" gives 7 and "0" gives 0.
    for (const char *c = text; *c != '\0'; c++) {
        if (*c < '0' || *c > '9')
            return false;
        parsed = parsed * 10 + (*c - '0');
    }
    // value is written only on success; a refused reply leaves it as it was.
    value = parsed;
    return true;
}

void print_reading_text(std::FILE *out, const motor_reading &reading)
{
    print_label(out, "IDNum");
    print_escaped(out, reading.idnum);
    std::fputc('\n', out);
    print_label(out, "Code");
    print_escaped(out, reading.code);
    std::fputc('\n', out);
    for (int i = 0; i < SPEED_SETTING_COUNT; i++) {
        print_label(out, speed_settings[i].label);
        if (reading.speed_valid[i]) {
            // A parsed speed prints as a number with rpm. An unparsed one prints as its escaped
            // text in quotes, so an empty reply shows as "".
            std::fprintf(out, "%d rpm\n", reading.speed[i]);
        } else {
            std::fputs("\"", out);
            print_escaped(out, reading.speed_text[i]);
            std::fputs("\" (not a number)\n", out);
        }
    }
    print_radio_line(out, "Direction", reading.direction);
    print_radio_line(out, "Reversing", reading.reversing);
}

void print_reading_json(std::FILE *out, const motor_reading &reading)
{
    std::fputs("{\"idnum\": ", out);
    print_json_string(out, reading.idnum);
    std::fputs(", \"code\": ", out);
    print_json_string(out, reading.code);
    std::fputs(", ", out);
    print_json_settings(out, reading);
    std::fputs("}\n", out);
}

// No newline, so the caller can place this object inside a line of its own.
void print_settings_json(std::FILE *out, const motor_reading &reading)
{
    std::fputc('{', out);
    print_json_settings(out, reading);
    std::fputc('}', out);
}

bool print_verify(std::FILE *out, const motor_values &asked, const motor_reading &held)
{
    // The header row has a blank label column, then "asked" padded to ASKED_WIDTH, then "held".
    std::fprintf(out, "%s\n", (padded("", LABEL_WIDTH) + padded("asked", ASKED_WIDTH) + "held").c_str());
    bool all_same = true;
    for (int i = 0; i < SPEED_SETTING_COUNT; i++) {
        // Built for every speed but passed only when has_speed is set; otherwise the row shows
        // "-".
        const std::string asked_text = std::to_string(asked.speed[i]);
        // A speed that was not asked counts as the same. A held speed that did not parse never
        // matches an asked one.
        const bool same = !asked.has_speed[i] || (held.speed_valid[i] && held.speed[i] == asked.speed[i]);
        print_verify_row(out, speed_settings[i].label, asked.has_speed[i] ? asked_text.c_str() : nullptr,
                         held_speed_text(held, i), same);
        all_same = all_same && same;
    }
    // verify_radio is called before && all_same, so both radio rows are printed even after an
    // earlier difference; with the operands swapped, && would skip printing them.
    all_same = verify_radio(out, "Direction", asked.direction, held.direction) && all_same;
    all_same = verify_radio(out, "Reversing", asked.reversing, held.reversing) && all_same;
    return all_same;
}
