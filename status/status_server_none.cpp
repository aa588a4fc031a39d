// The status server where the HTTP library is missing: torvactl.exe. Debian
// ships cpp-httplib's code as a Linux library alone (its header holds only
// declarations), so the Windows build has none to link.
#include "status/status_server.h"

#include <cstdio>

struct status_server {};

status_server *status_server_open(const status_address &, char *why, std::size_t size)
{
    std::snprintf(why, size, "%s", status_server_missing());
    return nullptr;
}

bool status_server_start(status_server &, const status_site &)
{
    return false;
}

void status_server_close(status_server *server)
{
    delete server;
}
