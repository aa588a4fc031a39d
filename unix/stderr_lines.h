// How one line of stderr is shaped for where stderr goes (see
// session/service_manager.h); apart from the console so a test can give the
// form and the time.
#pragma once

#include <ctime>
#include <string>

enum stderr_form {
    // A terminal or a pipe: the line as it is, without its priority.
    STDERR_PLAIN,
    // The journal: the line with its priority, an error's when it names none.
    STDERR_JOURNAL,
    // A plain file: the line after its time, without its priority.
    STDERR_TIMED,
};

// line is one line, its line feed included, perhaps starting with "<N>".
std::string shape_stderr_line(stderr_form form, const std::string &line, std::time_t seconds, int milliseconds);
