// torvactl ports: the candidates, the default first. The plain form is what
// scripts have read from the start; the details come only when asked, on
// lines of their own under each port.
#include <cstdio>

#include "core/serial_port.h"
#include "session/session.h"

namespace {

void print_links(std::FILE *out, const char *label, const char (*links)[PORT_LINK_SIZE], int count)
{
    if (count == 0)
        std::fprintf(out, "      %-14s none\n", label);
    for (int i = 0; i < count; ++i)
        std::fprintf(out, "      %-14s %s\n", label, links[i]);
}

void print_details(std::FILE *out, const char *device)
{
    port_details details;
    if (!serial_port_details(device, details)) {
        std::fprintf(out, "      %s\n", "the system tells nothing more of it");
        return;
    }
    print_links(out, "by-path", details.by_path, details.by_path_count);
    print_links(out, "by-id", details.by_id, details.by_id_count);
    if (details.serial[0] != '\0')
        std::fprintf(out, "      %-14s %s\n", "serial number", details.serial);
    else
        std::fprintf(out, "      %-14s %s\n", "serial number", "none: name the box by its by-path link");
    if (details.latency_ms < 0)
        std::fprintf(out, "      %-14s %s\n", "latency timer", "none (its driver keeps none)");
    else if (details.latency_ms > SESSION_LATENCY_LIMIT_MS)
        std::fprintf(out, "      %-14s %d ms, over %d: lower it to 1 (man torvactl, USB ADAPTERS)\n", "latency timer",
                     details.latency_ms, static_cast<int>(SESSION_LATENCY_LIMIT_MS));
    else
        std::fprintf(out, "      %-14s %d ms\n", "latency timer", details.latency_ms);
}

} // namespace

int session_list_ports(std::FILE *out, std::FILE *err, bool details)
{
    port_candidate candidates[PORT_CANDIDATES_MAX];
    int count = serial_port_candidates(candidates, PORT_CANDIDATES_MAX);
    std::fprintf(out, "Looked for: %s\n\n", serial_port_search_rule());
    if (count == 0) {
        std::fprintf(err, "torvactl: no programming box found: plug it in, or name its port with --device\n");
        return EXIT_FAILED;
    }
    for (int i = 0; i < count; ++i) {
        std::fprintf(out, "%s %s  %s\n", i == 0 ? "*" : " ", candidates[i].device, candidates[i].note);
        if (details)
            print_details(out, candidates[i].device);
    }
    std::fprintf(out, "\ndefault: %s\n", candidates[0].device);
    return EXIT_DONE;
}
