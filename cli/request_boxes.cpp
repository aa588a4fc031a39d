// The boxes a command names: one --device for every command; a station takes
// one per programming box, each named once, and each with a short name where
// one is given (--device NAME=PATH, or a config file's [boxes]).
#include <cstring>
#include <string>

#include "cli/request_parsed.h"
#include "cli/values.h"

namespace {

// 1 to UNIT_BOX_NAME_MAX letters, digits, '_' or '-': a name that needs no
// escaping on a terminal, in a metric's label or in a broker's topic.
bool is_box_name(const std::string &text)
{
    if (text.empty() || text.size() > UNIT_BOX_NAME_MAX)
        return false;
    for (const char c : text) {
        if (!is_ascii_digit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '_' && c != '-')
            return false;
    }
    return true;
}

const std::string BOX_NAME_RULE = "1 to " + std::to_string(UNIT_BOX_NAME_MAX) + " letters, digits, '_' or '-'";

// How a refusal names the box as it was given.
std::string box_given_as(const parsed_arguments &parsed, const box_argument &box)
{
    if (box.line == 0)
        return "--device " + quote_for_message(box.text, '\'');
    const std::string where = parsed.config_path + ":" + std::to_string(box.line) + ": ";
    if (box.name)
        return where + "boxes." + quote_for_message(box.name, '\'');
    return where + "device " + quote_for_message(box.text, '\'');
}

// The box's name and device. A text with '=' is NAME=PATH, always: a path
// that holds '=' is given with a name before it, never guessed at.
bool split_box(const parsed_arguments &parsed, const box_argument &box, std::string &name, std::string &device,
               std::string &message)
{
    const char *equals = box.name ? nullptr : std::strchr(box.text, '=');
    name = box.name ? box.name : equals ? std::string(box.text, static_cast<std::size_t>(equals - box.text)) : "";
    device = equals ? equals + 1 : box.text;
    if ((box.name || equals) && !is_box_name(name)) {
        message = box_given_as(parsed, box) + ": a box's name is " + BOX_NAME_RULE +
                  (box.name ? "" : " (NAME=PATH; a path with '=' in it is given with a name before it)");
        return false;
    }
    if ((box.name || equals) && device.empty()) {
        message = box_given_as(parsed, box) + ": no device " + (box.name ? "given" : "after the name");
        return false;
    }
    return true;
}

// What the boxes are called must tell them apart: a name used twice, or a
// box without a name whose device reads as another's name, is refused.
bool check_box_called_once(const parsed_arguments &parsed, const cli_request &request, int box, std::string &message)
{
    const box_argument &given = parsed.devices[static_cast<std::size_t>(box)];
    for (int other = 0; other < box; ++other) {
        const char *called = request.box_names[box][0] ? request.box_names[box] : request.devices[box];
        const char *other_called = request.box_names[other][0] ? request.box_names[other] : request.devices[other];
        if (std::strcmp(request.devices[box], request.devices[other]) == 0) {
            message = box_given_as(parsed, given) + ": the device is given twice";
            return false;
        }
        if (std::strcmp(called, other_called) == 0) {
            message = box_given_as(parsed, given) + ": " + quote_for_message(called, '\'') +
                      " already names another box; each box is called by one name";
            return false;
        }
    }
    return true;
}

} // namespace

bool take_devices(const parsed_arguments &parsed, cli_request &request, std::string &message)
{
    const std::size_t count = parsed.devices.size();
    const bool station = request.command == CLI_STATION;
    if (count > 1 && !station) {
        message = std::string("option --device given more than once (only station serves several boxes)") + SEE_HELP;
        return false;
    }
    if (count > STATION_BOXES_MAX) {
        message = "at most " + std::to_string(STATION_BOXES_MAX) + " boxes at one station (got " +
                  std::to_string(count) + ")";
        return false;
    }
    for (std::size_t i = 0; i < count; i++) {
        const box_argument &box = parsed.devices[i];
        std::string name, device = box.text;
        if (station && !split_box(parsed, box, name, device, message))
            return false;
        if (!copy_path(device.c_str(), "--device", request.devices[i], sizeof request.devices[i], message)) {
            if (box.line > 0)
                message = box_given_as(parsed, box) + ": " + message.substr(std::strlen("--device "));
            return false;
        }
        std::memcpy(request.box_names[i], name.c_str(), name.size() + 1);
        if (!check_box_called_once(parsed, request, static_cast<int>(i), message))
            return false;
    }
    request.device_count = static_cast<int>(count);
    if (count > 0)
        std::memcpy(request.device, request.devices[0], sizeof request.device);
    return true;
}
