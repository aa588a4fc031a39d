#include <cstring>

#include "core/ascii.h"
#include "status/status_server.h"

// The methods cpp-httplib 0.11 parses; the status handler answers each but
// GET and HEAD with 405 itself.
bool http_method_unparsed(const char *method)
{
    for (const char *known : {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"}) {
        if (std::strcmp(method, known) == 0)
            return false;
    }
    const std::size_t length = std::strlen(method);
    bool token = length > 0 && length <= HTTP_METHOD_MAX;
    for (std::size_t i = 0; token && i < length; i++) {
        const char c = method[i];
        token = is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    }
    return token;
}
