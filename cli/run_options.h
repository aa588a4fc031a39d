// The values the station records of its run, and verify's head, checked
// before anything is opened: each gives false with the message of its
// refusal.
#pragma once

#include <string>

#include "audit/sha256.h"
#include "audit/unit_record.h"

// --station, --order, --lot, --operator: 1 to UNIT_NAME_MAX printable ASCII
// characters. null (not given) leaves name empty.
bool take_name_option(const char *value, const char *option, char (&name)[UNIT_NAME_SIZE], std::string &message);
// --count: a whole number from 1 to CLI_COUNT_MAX; null leaves 0.
bool take_count_option(const char *text, long &count, std::string &message);
// A SHA-256 as 64 hexadecimal digits in either case, kept in lowercase.
bool take_hash_option(const char *text, const char *option, char (&hash)[SHA256_HEX_SIZE], std::string &message);
// The golden file's SHA-256 into recipe; refused when expected (--expect-
// recipe, null when not given) names another, the message giving both.
bool take_recipe(const std::string &golden_bytes, const char *golden_path, const char *expected,
                 char (&recipe)[SHA256_HEX_SIZE], std::string &message);
