// Where torvactl writes besides the port: the trace and the audit log. A
// path is looked at before the port is opened, so a trace or log that would
// land on a terminal, a serial line or the port itself never puts text on a
// wire.
#pragma once

#include <cstdio>

// EXIT_USAGE after one line on err when path may not take the output named
// by option ("--trace", "--log"); -1 when it may. A folder is refused here
// only when refuse_folder; otherwise opening it fails as any unopenable file.
int check_output_path(const char *path, const char *option, const char *device, bool refuse_folder,
                      std::FILE *err);
