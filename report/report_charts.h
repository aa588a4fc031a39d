// The report page's charts as inline SVG: drawn to a fixed viewBox that the
// page scales to its width, with no script and nothing loaded.
#pragma once

#include <cstdio>

#include "report/shift_report.h"

// The colours of the results, shared by the charts' bars and the page's legend.
extern const char *const RESULT_COLOURS[LOG_RESULT_COUNT];
// The mark of what counts records after a break in their chain.
extern const char *const AFTER_BREAK_COLOUR;

// Pass, fail, error and interrupted records per hour, stacked; several hours
// to a bar when the span is long; a strip under the hours that hold records
// after a break in their chain. narrow: drawn for a phone's width.
void print_hourly_chart(std::FILE *out, const shift_stats &stats, bool narrow);
// One bar per setting: how many fail records named it.
void print_field_chart(std::FILE *out, const shift_stats &stats);
// Cycle times in 20 bins up to about the 99th percentile; the last bin takes
// the rest.
void print_cycle_histogram(std::FILE *out, const shift_stats &stats);
