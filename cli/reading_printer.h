// What torvactl prints about the controller: a read-back as text or JSON, and
// the comparison of what a write asked for with what the controller holds.
#pragma once

#include <cstdio>

#include "cli/request.h"

// One line each: IDNum, Code, the speeds in rpm, direction, reversing. Bytes
// of the controller's text that are not printable show as \xNN.
void print_reading_text(std::FILE *out, const motor_reading &reading);
// One JSON object on one line, in the order of print_reading_text, that --from
// takes back. A speed that did not parse is given as its text, a radio that
// matched nothing as null. Texts are escaped byte by byte (\u00XX for control
// bytes and bytes from 0x7f), so any reply gives valid JSON.
void print_reading_json(std::FILE *out, const motor_reading &reading);
// The table of what was asked beside what is held. Returns true when every
// asked field equals what is held; fields not asked are shown but not compared.
bool print_verify(std::FILE *out, const motor_values &asked, const motor_reading &held);
