#include "tools/sim_log.h"

#include <ctime>
#include <string>

double now_secs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

nlohmann::ordered_json event_log::event(double t, const char *name)
{
    nlohmann::ordered_json line;
    line["t"] = t;
    line["event"] = name;
    return line;
}

// Times come first, written with exactly six decimals (the library's double
// form can show 1402.8577540000001). ensure_ascii: bytes above 127 appear as
// \u0080..\u00ff.
void event_log::write(nlohmann::ordered_json line)
{
    std::string times;
    for (const char *key : {"t", "t_first"}) {
        if (!line.contains(key))
            continue;
        char field[64];
        std::snprintf(field, sizeof field, "\"%s\":%.6f,", key, line[key].get<double>());
        times += field;
        line.erase(key);
    }
    const std::string rest = line.dump(-1, ' ', true);
    std::fprintf(out_, "{%s%s\n", times.c_str(), rest.c_str() + 1);
    std::fflush(out_);
}
