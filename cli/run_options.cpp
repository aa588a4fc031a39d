/*
 * Checks the values the station records of its run, and the recipe pin, before anything is opened.
 * Each function returns false and fills message with the refusal, quoting the bad value through
 * quote_for_message. take_recipe builds on take_hash_option: the pinned SHA-256 is checked for
 * form first, then compared with the golden bytes' own hash.
 */
#include "cli/run_options.h"

#include <cstring>

#include "cli/request.h"
#include "cli/values.h"

// Printable ASCII alone: a value that reads the same on every system (a
// Windows command line is not UTF-8) and in every output the record reaches.
bool take_name_option(const char *value, const char *option, char (&name)[UNIT_NAME_SIZE], std::string &message)
{
    // Cleared first, so a null value or a refusal leaves name empty.
    name[0] = '\0';
    if (!value)
        return true;
    const std::size_t length = std::strlen(value);
    bool printable = length >= 1 && length <= UNIT_NAME_MAX;
    for (std::size_t i = 0; printable && i < length; i++)
        printable = value[i] >= 0x20 && value[i] < 0x7f;
    if (!printable) {
        message = std::string(option) + " must be 1 to " + std::to_string(UNIT_NAME_MAX) +
                  " printable ASCII characters (got " + quote_for_message(value) + ")";
        return false;
    }
    std::memcpy(name, value, length + 1);
    return true;
}

bool take_count_option(const char *text, long &count, std::string &message)
{
    count = 0;
    if (!text)
        return true;
    long value = 0;
    const char *c = text;
    // The loop stops once value passes CLI_COUNT_MAX, so a long run of digits cannot overflow, and
    // the check below refuses it. Example: "12x" stops at 'x' and is refused; "", "+5", "-5" and
    // "0" are refused too.
    for (; is_ascii_digit(*c) && value <= CLI_COUNT_MAX; c++)
        value = value * 10 + (*c - '0');
    if (c == text || *c != '\0' || value < 1 || value > CLI_COUNT_MAX) {
        message = "--count must be a whole number of units from 1 to " + std::to_string(CLI_COUNT_MAX) + " (got " +
                  quote_for_message(text) + ")";
        return false;
    }
    count = value;
    return true;
}

bool take_hash_option(const char *text, const char *option, char (&hash)[SHA256_HEX_SIZE], std::string &message)
{
    const std::size_t length = std::strlen(text);
    // The loop runs only when the length is exactly SHA256_HEX_SIZE - 1, so its writes into hash
    // stay in bounds. On a bad digit, hash[0] = '\0' hides the half-written copy.
    bool hex = length == SHA256_HEX_SIZE - 1;
    for (std::size_t i = 0; hex && i < length; i++) {
        const char c = text[i];
        hex = is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        hash[i] = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    hash[hex ? length : 0] = '\0';
    if (!hex)
        message = std::string(option) + " must be a SHA-256: 64 hexadecimal digits (got " + quote_for_message(text) +
                  ")";
    return hex;
}

bool take_recipe(const std::string &golden_bytes, const char *golden_path, const char *expected,
                 char (&recipe)[SHA256_HEX_SIZE], std::string &message)
{
    char pinned[SHA256_HEX_SIZE] = "";
    // A malformed pin is refused before the golden file is hashed.
    if (expected && !take_hash_option(expected, "--expect-recipe", pinned, message))
        return false;
    if (!sha256_hex(golden_bytes.data(), golden_bytes.size(), recipe)) {
        message = std::string("cannot hash ") + golden_path + ": the system's SHA-256 failed";
        return false;
    }
    if (expected && std::strcmp(pinned, recipe) != 0) {
        message = std::string(golden_path) + ": its SHA-256 is " + recipe + ", not the recipe expected " +
                  "(--expect-recipe " + pinned + "): the golden file was changed, or is another; nothing was sent";
        return false;
    }
    return true;
}
