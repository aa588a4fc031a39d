/*
 * Decides, before the port opens, whether a --trace or --log path may be written: the port itself,
 * a terminal or serial device, or a folder when refuse_folder is set, is refused with one line on
 * err.
 */
#include "cli/outputs.h"

#include <cerrno>
#include <cstring>

#include "audit/disk.h"
#include "cli/request.h"

int check_output_path(const char *path, const char *option, const char *device, bool refuse_folder,
                      std::FILE *err)
{
    const char *refusal = nullptr;
    // An empty device means there is no port to compare with. Otherwise a path is refused when its
    // text equals the device or console_same_file says they match.
    if (device[0] != '\0' && (std::strcmp(path, device) == 0 || console_same_file(path, device)))
        refusal = "it is the programming box's port";
    else switch (console_path_kind_of(path)) {
    case PATH_FOLDER: refusal = refuse_folder ? std::strerror(EISDIR) : nullptr; break;
    case PATH_DEVICE: refusal = "a terminal or serial device, not a file"; break;
    default: break;
    }
    if (!refusal)
        return -1;
    std::fprintf(err, "torvactl: %s %s: %s; nothing was sent\n", option, path, refusal);
    return EXIT_USAGE;
}
