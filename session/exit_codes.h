// The exit codes every torvactl command ends with; a script tells the
// outcomes apart by them.
#pragma once

enum { EXIT_DONE = 0, EXIT_MISMATCH = 1, EXIT_USAGE = 2, EXIT_FAILED = 3, EXIT_INTERRUPTED = 130 };
