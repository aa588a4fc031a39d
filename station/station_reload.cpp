/*
 * Takes a reload through the request's read callback and, when it succeeds, copies the order, lot,
 * operator, recipe and golden settings into origin under the shared lock, keeping copies from
 * before and after. The screen then gets a note listing each changed text, or "nothing changed",
 * or, when the read fails, its reason with origin left untouched.
 */
#include "station/station_reload.h"

#include <cstring>
#include <string>

#include "audit/line_priority.h"
#include "session/console.h"

namespace {

// Enough of a SHA-256 to tell two recipes apart in a line.
const std::size_t SHORT_RECIPE = 12;

// ", lot L-18 (was L-17)": "none" for a text not given.
void add_change(std::string &said, const char *what, const char *now, const char *was, std::size_t shown = 0)
{
    // Equal texts add nothing, so a reload that changes nothing leaves said empty.
    if (std::strcmp(now, was) == 0)
        return;
    // shown 0 keeps the whole text. The recipe is cut to 12 characters only for display, and
    // strcmp above compares it whole, so two recipes alike in their first 12 characters are still
    // listed as changed.
    const auto text = [shown](const char *value) {
        if (value[0] == '\0')
            return std::string("none");
        return shown ? std::string(value).substr(0, shown) : std::string(value);
    };
    // The separator goes only between entries: "order A (was B), lot C (was D)".
    said += said.empty() ? "" : ", ";
    said += std::string(what) + " " + text(now) + " (was " + text(was) + ")";
}

std::string changes(const unit_origin &now, const unit_origin &was)
{
    std::string said;
    add_change(said, "order", now.order, was.order);
    add_change(said, "lot", now.lot, was.lot);
    add_change(said, "operator", now.operator_id, was.operator_id);
    // The recipe is the golden file's SHA-256: other settings, another recipe.
    add_change(said, "recipe", now.recipe, was.recipe, SHORT_RECIPE);
    return said;
}

} // namespace

void take_reload(const station_request &request, station_screen &screen, unit_origin &origin)
{
    if (!request.reload.read)
        return;
    unit_origin read{};
    std::string why;
    if (!request.reload.read(request.reload.context, read, why)) {
        screen_note(screen, LINE_WARNING, ("reload refused: " + why + "; the station goes on as it was").c_str());
        return;
    }
    // Both copies are taken inside the lock, so the comparison after unlocking works on one
    // consistent pair. Golden is not compared: the recipe names it.
    console_lock();
    const unit_origin was = origin;
    std::memcpy(origin.order, read.order, sizeof origin.order);
    std::memcpy(origin.lot, read.lot, sizeof origin.lot);
    std::memcpy(origin.operator_id, read.operator_id, sizeof origin.operator_id);
    std::memcpy(origin.recipe, read.recipe, sizeof origin.recipe);
    origin.golden = read.golden;
    const unit_origin now = origin;
    console_unlock();
    // screen_note takes the shared lock itself, so the text is built and noted only after
    // unlocking.
    const std::string said = changes(now, was);
    if (said.empty())
        screen_note(screen, LINE_NOTE, "reloaded: nothing changed");
    else
        screen_note(screen, LINE_NOTE,
                    ("reloaded: " + said + "; units that start from now on take them, a unit in progress keeps the "
                                           "old").c_str());
}
