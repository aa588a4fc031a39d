/*
 * Flushes stdout and, if that fails, reports why on err and returns false.
 */
#include "session/console.h"

#include <cerrno>
#include <cstring>

bool stdout_was_written(std::FILE *err)
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    std::fprintf(err, "torvactl: cannot write the output (%s)\n", std::strerror(errno));
    return false;
}
