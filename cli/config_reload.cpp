#include "cli/config_reload.h"

#include <cstring>
#include <map>
#include <memory>

namespace {

// What a running station takes from a reload; any other change needs a
// restart.
const char *const RELOADED_KEYS[] = {"from", "expect-recipe", "order", "lot", "operator"};

bool is_reloaded(const std::string &key)
{
    for (const char *reloaded : RELOADED_KEYS) {
        if (key == reloaded)
            return true;
    }
    return false;
}

// A key as a refusal names it: the boxes are one setting, however given.
std::string setting_name(const std::string &key)
{
    return key == "device" || key.rfind("boxes.", 0) == 0 ? "boxes" : key;
}

std::map<std::string, std::string> held_settings(const cli_request &request)
{
    std::map<std::string, std::string> held;
    for (const setting_in_force &setting : request.settings) {
        if (!is_reloaded(setting.key))
            held[setting_name(setting.key)] += setting.key + "=" + setting.value + "\n";
    }
    return held;
}

// The settings a running station cannot take that are not as they were,
// by name; "" when none.
std::string changes_needing_restart(const cli_request &running, const cli_request &now)
{
    const std::map<std::string, std::string> was = held_settings(running);
    std::map<std::string, std::string> is = held_settings(now);
    std::string changed;
    const auto add = [&changed](const std::string &name) {
        changed += (changed.empty() ? "" : ", ") + name;
    };
    for (const auto &setting : was) {
        if (is[setting.first] != setting.second)
            add(setting.first);
    }
    for (const auto &setting : is) {
        if (!setting.second.empty() && !was.count(setting.first))
            add(setting.first);
    }
    return changed;
}

} // namespace

bool reload_station_settings(void *context, unit_origin &origin, std::string &why)
{
    const config_reload &reload = *static_cast<const config_reload *>(context);
    if (reload.running->config_path[0] == '\0') {
        why = "the station was started without --config: there is nothing to re-read";
        return false;
    }
    auto now = std::make_unique<cli_request>();
    if (!parse_request(reload.argc, reload.argv, *now, why))
        return false;
    const std::string changed = changes_needing_restart(*reload.running, *now);
    if (!changed.empty()) {
        why = changed + " changed, which a running station cannot take: restart it for that (a reload takes "
                        "order, lot, operator, from and expect-recipe)";
        return false;
    }
    origin = now->origin;
    return true;
}
