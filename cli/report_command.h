#pragma once

#include "cli/request.h"

// Reads request.report.logs and prints. Exit codes as the other commands: 0
// done, 2 a log or the page's file cannot be opened, 3 the output could not
// be written.
int run_report(const cli_request &request);
