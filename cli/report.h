// What torvactl prints about the controller: a read-back as text or JSON, and
// the comparison of what a write asked for with what the controller holds.
#pragma once

#include <cstdio>

#include "cli/request.h"
#include "cli/text_escape.h"

enum { READING_TEXT_SIZE = 100 };

// What a read-back gave: the texts as received, each speed parsed or not.
struct motor_reading {
    char idnum[READING_TEXT_SIZE];
    char code[READING_TEXT_SIZE];
    // As the controller sent it.
    char speed_text[SPEED_SETTING_COUNT][READING_TEXT_SIZE];
    // Valid: parse_speed_reply accepted the text.
    bool speed_valid[SPEED_SETTING_COUNT];
    int speed[SPEED_SETTING_COUNT];
    // null: the reply matched no choice of the group.
    const radio_setting *direction;
    const radio_setting *reversing;
};

// One line each: IDNum, Code, the speeds in rpm, direction, reversing. Bytes
// of the controller's text that are not printable show as \xNN.
void print_reading_text(std::FILE *out, const motor_reading &reading);
// One JSON object on one line, in the order of print_reading_text, that --from
// takes back. A speed that did not parse is given as its text, a radio that
// matched nothing as null. Texts as print_json_string writes them, so any
// reply gives valid JSON.
void print_reading_json(std::FILE *out, const motor_reading &reading);
// The five settings alone as one JSON object, no line end: the station's
// before and after.
void print_settings_json(std::FILE *out, const motor_reading &reading);
// Controller text for a terminal: printable ASCII as it is, a backslash
// doubled, anything else as \xNN.
void print_escaped(std::FILE *out, const char *text);
// The table of what was asked beside what is held. Returns true when every
// asked field equals what is held; fields not asked are shown but not compared.
bool print_verify(std::FILE *out, const motor_values &asked, const motor_reading &held);
// Parses a speed reply: true only for 1 to 9 decimal digits, nothing else.
bool parse_speed_reply(const char *text, int &value);
