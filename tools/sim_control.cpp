/*
 * Turns one line of the control language into changes to a motor_sim and a control_result for the
 * event loop. run_control splits off the first word and dispatches on it. Most commands arm or
 * clear fields of sim.faults. "set" goes through set_state_field to the motor state, and "ignore"
 * sets the setting keyword that execute answers without applying. Commands that need the loop
 * (stale, unplug, vanish, state, quit) only flag the result. state_json and bytes_json give the
 * JSON forms used in control answers and the log.
 */
#include "tools/sim_control.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Upper bound for the noise command, the same cap that the --noise option checks.
const int MAX_NOISE = 100;
// Upper bound, in seconds, for both unplug and vanish.
const double MAX_UNPLUG_SECS = 3600;

// A whole non-negative decimal number, nothing around it.
bool parse_count(const std::string &text, int &value)
{
    // At most 9 digits keeps the value below 1,000,000,000, so atoi cannot overflow an int; signs,
    // spaces and empty text are refused.
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    value = std::atoi(text.c_str());
    return true;
}

bool parse_seconds(const std::string &text, double &value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    // errno is cleared first so that only strtod's own ERANGE can fail the check below.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // Trailing text fails the end test ("5s" stops at "s"), and a NaN fails both comparisons; 0,
    // negatives and anything past 3600 are refused, so true means 0 < value <= 3600.
    return errno == 0 && *end == '\0' && value > 0 && value <= MAX_UNPLUG_SECS;
}

bool parse_switch(const std::string &text, bool &value)
{
    if (text == "on" || text == "off") {
        value = (text == "on");
        return true;
    }
    return false;
}

// Splits "word rest of line" at the first space.
void split_word(const std::string &line, std::string &word, std::string &rest)
{
    const size_t space = line.find(' ');
    word = line.substr(0, space);
    // Without a space the rest is empty, so "drop" gives word "drop" and rest "". Only the first
    // space splits, so "reply-to *dir? a b" keeps "*dir? a b" as the rest.
    rest = (space == std::string::npos) ? "" : line.substr(space + 1);
}

control_result answer(const std::string &text)
{
    control_result result;
    result.answer = text;
    return result;
}

control_result error(const std::string &text)
{
    return answer("error: " + text);
}

control_result set_command(const std::string &argument, motor_sim &sim)
{
    std::string field, value, why;
    split_word(argument, field, value);
    // The field's own error text from set_state_field becomes the answer after "error: ".
    if (!set_state_field(sim.state, field, value, why))
        return error(why);
    return answer("ok");
}

} // namespace

bool set_state_field(motor_state &state, const std::string &field, const std::string &value,
                     std::string &error)
{
    // "version" is the code text's older name, still taken.
    if (field == "id" || field == "code" || field == "version") {
        if (!valid_text(value)) {
            error = field + " must be printable ASCII, at most 64 characters";
            return false;
        }
        (field == "id" ? state.id : state.code) = value;
        return true;
    }
    int *target = nullptr;
    // Each numeric field pairs its target with the protocol's range check, so one parse path
    // serves all five.
    bool (*valid)(int) = nullptr;
    if (field == "speed-nc") {
        target = &state.speed_nc;
        valid = valid_speed;
    } else if (field == "speed-n") {
        target = &state.speed_n;
        valid = valid_speed;
    } else if (field == "speed-p") {
        target = &state.speed_p;
        valid = valid_speed;
    } else if (field == "direction") {
        target = &state.direction;
        valid = valid_direction;
    } else if (field == "mode") {
        target = &state.mode;
        valid = valid_mode;
    } else {
        error = "unknown field '" + field + "' (speed-nc, speed-n, speed-p, direction, mode, id, code)";
        return false;
    }
    int number = 0;
    // Digits only, then the field's check: "mode 78" is stored, while "mode 79" and "speed-n -1"
    // are refused and leave the state as it was.
    if (!parse_count(value, number) || !valid(number)) {
        error = "bad value '" + value + "' for " + field;
        return false;
    }
    *target = number;
    return true;
}

// "ignore FIELD": answer that field's setting commands but keep the value;
// "ignore none" takes every setting again.
static control_result ignore_command(const std::string &field, motor_sim &sim)
{
    // Control names map to the protocol's setting keywords. "none" maps to an empty text, which
    // never equals a five-byte keyword in execute, so nothing is ignored.
    static const std::pair<const char *, const char *> keywords[] = {
        {"speed-nc", "*ncon"}, {"speed-n", "*ntrl"}, {"speed-p", "*phse"},
        {"direction", "*fdir"}, {"mode", "*rvmd"}, {"none", ""},
    };
    for (const auto &entry : keywords) {
        if (field == entry.first) {
            sim.ignored_setting = entry.second;
            return answer("ok");
        }
    }
    return error("ignore takes speed-nc, speed-n, speed-p, direction, mode or none");
}

// "reply TEXT", "reply-to QUERY TEXT", "reply-always QUERY TEXT" and
// "reply-always QUERY" (off again).
static control_result reply_command(const std::string &command, const std::string &argument, reply_faults &faults)
{
    std::string query, text = argument;
    // Plain "reply" leaves query empty, which substitute_reply takes as the next query of any
    // kind.
    if (command != "reply") {
        split_word(argument, query, text);
        if (!is_query(query))
            return error(command + " takes a query: *dir?, *rmd?, *info, *vers, *spb?, *spn? or *spp?");
    }
    if (!valid_text(text))
        return error("reply text must be printable ASCII, at most 64 characters");
    if (command == "reply-always") {
        // An empty text switches reply-always off for that query. For reply and reply-to an empty
        // text is still armed and gives a bare LF.
        if (text.empty())
            faults.reply_always.erase(query);
        else
            faults.reply_always[query] = text;
        return answer("ok");
    }
    // Only one one-shot reply is held; arming again replaces the earlier one.
    faults.reply_once = true;
    faults.reply_once_to = query;
    faults.reply_once_text = text;
    return answer("ok");
}

control_result run_control(const std::string &line, motor_sim &sim)
{
    std::string command, argument;
    split_word(line, command, argument);
    reply_faults &faults = sim.faults;

    if (command == "silent" || command == "upper-ok") {
        bool on = false;
        if (!parse_switch(argument, on))
            return error(command + " takes on or off");
        (command == "silent" ? faults.silent : faults.upper_ok) = on;
        return answer("ok");
    }
    if (command == "silent-from") {
        std::string query, count_text;
        int count = 0;
        split_word(argument, query, count_text);
        // A count of 0 is refused because shape_reply only counts down while the count is above 0.
        if (!is_query(query) || !parse_count(count_text, count) || count == 0)
            return error("silent-from takes a query and a count from 1");
        faults.silent_from_query = query;
        faults.silent_from_count = count;
        return answer("ok");
    }
    if (command == "drop" || command == "noise") {
        int count = 0;
        // "drop 0" is accepted and disarms the drop; only noise has the 100 cap.
        if (!parse_count(argument, count) || (command == "noise" && count > MAX_NOISE))
            return error(command + " takes a count" + (command == "noise" ? " up to 100" : ""));
        (command == "drop" ? faults.drop_in : faults.noise_next) = count;
        return answer("ok");
    }
    // Commands without an argument match only when none is given, so "long 3" ends as an unknown
    // command.
    if (command == "long" && argument.empty()) {
        faults.long_next = true;
        return answer("ok");
    }
    if (command == "clear" && argument.empty()) {
        // Resets every reply fault and the ignored keyword, but leaves the motor state and
        // setting_reply alone.
        faults = reply_faults();
        sim.ignored_setting.clear();
        return answer("ok");
    }
    if (command == "stale") {
        if (!valid_text(argument))
            return error("stale text must be printable ASCII, at most 64 characters");
        control_result result = answer("ok");
        result.send_stale = true;
        // The LF is added here so the loop can queue the line as it is; an empty argument sends a
        // bare LF.
        result.stale = argument + "\n";
        return result;
    }
    if (command == "reply" || command == "reply-to" || command == "reply-always")
        return reply_command(command, argument, faults);
    if (command == "unplug" || command == "vanish") {
        control_result result = answer("ok");
        // The seconds land in this command's field. The other field stays 0, which the loop reads
        // as not asked.
        if (!parse_seconds(argument, command == "unplug" ? result.unplug_secs : result.vanish_secs))
            return error(command + " takes seconds, more than 0 and at most 3600");
        return result;
    }
    if (command == "set")
        return set_command(argument, sim);
    if (command == "ignore")
        return ignore_command(argument, sim);
    if (command == "state" && argument.empty()) {
        // Because state_query is set, the socket code rebuilds this answer with the line's status
        // added.
        control_result result = answer(state_json(sim).dump());
        result.state_query = true;
        return result;
    }
    if (command == "quit" && argument.empty()) {
        control_result result = answer("ok");
        result.quit = true;
        return result;
    }
    return error("unknown command '" + line + "'");
}

nlohmann::json state_json(const motor_sim &sim)
{
    const motor_state &s = sim.state;
    const reply_faults &f = sim.faults;
    // silent_from and reply are null while not armed, so a reader can tell them from a real value.
    return {
        {"speed_nc", s.speed_nc},
        {"speed_n", s.speed_n},
        {"speed_p", s.speed_p},
        {"direction", s.direction},
        {"mode", s.mode},
        {"id", s.id},
        {"version", s.code}, // the code text, under its older key
        {"setting_reply", sim.setting_reply},
        {"ignored_setting", sim.ignored_setting},
        {"faults",
         {{"silent", f.silent},
          {"silent_from", f.silent_from_count > 0 ? nlohmann::json{{"query", f.silent_from_query},
                                                                    {"count", f.silent_from_count}}
                                                  : nlohmann::json()},
          {"drop_in", f.drop_in},
          {"long", f.long_next},
          {"noise", f.noise_next},
          {"upper_ok", f.upper_ok},
          {"reply", f.reply_once ? nlohmann::json{{"to", f.reply_once_to}, {"text", f.reply_once_text}}
                                 : nlohmann::json()},
          {"reply_always", f.reply_always}}},
    };
}

nlohmann::json bytes_json(const std::string &bytes)
{
    std::string utf8;
    for (char c : bytes) {
        const unsigned value = static_cast<unsigned char>(c);
        // ASCII bytes pass through. A byte of 128 or above becomes the two-byte UTF-8 form of the
        // code point with that value: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
        if (value < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (value >> 6));
            utf8 += static_cast<char>(0x80 | (value & 0x3F));
        }
    }
    return utf8;
}
