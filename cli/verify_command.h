#pragma once

#include "cli/request.h"

// torvactl verify: checks each log's chain and prints a verdict per log, as
// text or (--json) one JSON object. Exit codes: 0 every chain intact (and the
// head given found), 1 a chain broken or the head not found, 2 a log that
// cannot be read (a broken chain outranks it), 3 the output not written.
int run_verify(const cli_request &request);

// torvactl verify --against CENTRAL LOG: that every record of LOG is in
// CENTRAL byte for byte. Exit codes: 0 all are, 1 one is missing or differs,
// 2 a log that cannot be read, 3 the output not written.
int run_verify_against(const cli_request &request);
