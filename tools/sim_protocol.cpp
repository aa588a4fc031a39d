/*
 * Models the controller's serial protocol: splitting a byte stream into frames, executing commands
 * against a motor_state, and shaping replies with the armed faults. frame_splitter::push collects
 * bytes, and resolve emits frame_events as soon as a frame is decided. motor_sim::execute turns a
 * command frame into a reply and a state change. shape_reply then applies reply_faults to that
 * reply, using up one-shot faults as it goes. The validators here are shared with the command line
 * and the control channel.
 */
#include "tools/sim_protocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Every command starts with a five-byte head such as "*stop"; a setting adds four digits, for nine
// bytes in all.
const size_t SHORT_FRAME = 5;
const size_t SETTING_FRAME = 9;
// A reply made over-long is padded to at least this many characters before its LF.
const size_t OVER_LONG_CHARS = 15;

const char *const QUERIES[] = {"*dir?", "*rmd?", "*info", "*vers", "*spb?", "*spn?", "*spp?"};
const char *const SETTING_KEYWORDS[] = {"*fdir", "*rvmd", "*ncon", "*ntrl", "*phse"};

bool in_table(const std::string &head, const char *const *table, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (head == table[i])
            return true;
    }
    return false;
}

bool is_plain_command(const std::string &head)
{
    return head == "*3WIR" || head == "*stop" || is_query(head);
}

bool is_setting_keyword(const std::string &head)
{
    return in_table(head, SETTING_KEYWORDS, sizeof SETTING_KEYWORDS / sizeof SETTING_KEYWORDS[0]);
}

bool all_digits(const std::string &text)
{
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return !text.empty();
}

std::string decimal_line(int value)
{
    char line[16];
    std::snprintf(line, sizeof line, "%d\n", value);
    return line;
}

std::string text_line(const std::string &text)
{
    return text + "\n";
}

command_outcome refuse(const char *reason)
{
    command_outcome outcome;
    outcome.accepted = false;
    outcome.reason = reason;
    return outcome;
}

} // namespace

bool valid_speed(int value)
{
    return value >= 0 && value <= 9999;
}

bool valid_direction(int value)
{
    return value == 0 || value == 1;
}

bool valid_mode(int value)
{
    return value == 0 || value == 78 || value == 93 || value == 108;
}

bool is_query(const std::string &command)
{
    return in_table(command, QUERIES, sizeof QUERIES / sizeof QUERIES[0]);
}

bool valid_text(const std::string &text)
{
    // Empty text is valid. The limit counts bytes, and only 0x20..0x7e pass, so tabs and bytes
    // above 127 fail.
    if (text.size() > 64)
        return false;
    for (char c : text) {
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

const char *frame_kind_name(frame_kind kind)
{
    switch (kind) {
    case frame_kind::command:
        return "command";
    case frame_kind::rejected:
        return "rejected";
    case frame_kind::unknown:
        return "unknown";
    case frame_kind::junk:
        return "junk";
    }
    return "?";
}

void frame_splitter::push(char byte, std::vector<frame_event> &out)
{
    // Bytes outside a frame collect as junk until a '*' arrives, and only then are they reported.
    if (frame_.empty() && byte != '*') {
        junk_ += byte;
        return;
    }
    if (frame_.empty())
        flush_junk(out);
    frame_ += byte;
    resolve(out);
}

void frame_splitter::flush_junk(std::vector<frame_event> &out)
{
    if (junk_.empty())
        return;
    out.push_back({frame_kind::junk, junk_, ""});
    junk_.clear();
}

// Decides the frame as soon as its bytes allow. A "*" where an argument digit
// belongs means the sender started over, so the frame is given up there and
// the new one begins at that "*".
void frame_splitter::resolve(std::vector<frame_event> &out)
{
    // Loops because one push can settle more than one frame when an interrupted setting leaves a
    // new '*' in front.
    while (frame_.size() >= SHORT_FRAME) {
        const std::string head = frame_.substr(0, SHORT_FRAME);
        if (is_plain_command(head)) {
            out.push_back({frame_kind::command, head, ""});
            frame_.erase(0, SHORT_FRAME);
        } else if (is_setting_keyword(head)) {
            // For example, "*fdir1*st" gives a rejected "*fdir1" and keeps "*st" to wait for more
            // bytes.
            const size_t restart = frame_.find('*', SHORT_FRAME);
            if (restart != std::string::npos) {
                out.push_back({frame_kind::rejected, frame_.substr(0, restart), "interrupted by *"});
                frame_.erase(0, restart);
                continue;
            }
            // A setting head with fewer than four argument bytes waits for more.
            if (frame_.size() < SETTING_FRAME)
                return;
            const std::string argument = frame_.substr(SHORT_FRAME, SETTING_FRAME - SHORT_FRAME);
            if (all_digits(argument))
                out.push_back({frame_kind::command, frame_.substr(0, SETTING_FRAME), ""});
            else
                out.push_back({frame_kind::rejected, frame_.substr(0, SETTING_FRAME), "argument not 4 digits"});
            frame_.erase(0, SETTING_FRAME);
        } else {
            // An unknown head is cut at the next '*' after its own, or taken whole if there is
            // none. So "*abcd" is emitted as unknown at once, and later bytes other than '*' go to
            // junk.
            size_t restart = frame_.find('*', 1);
            if (restart == std::string::npos)
                restart = frame_.size();
            out.push_back({frame_kind::unknown, frame_.substr(0, restart), ""});
            frame_.erase(0, restart);
        }
    }
}

command_outcome motor_sim::execute(const std::string &command)
{
    command_outcome outcome;
    // *3WIR gets no reply and changes nothing.
    if (command == "*3WIR")
        return outcome;
    if (command == "*stop")
        outcome.reply = "ok\n";
    else if (command == "*dir?")
        outcome.reply = decimal_line(state.direction);
    else if (command == "*rmd?")
        outcome.reply = decimal_line(state.mode);
    else if (command == "*info")
        outcome.reply = text_line(state.id);
    else if (command == "*vers")
        outcome.reply = text_line(state.code);
    else if (command == "*spb?")
        outcome.reply = decimal_line(state.speed_nc);
    else if (command == "*spn?")
        outcome.reply = decimal_line(state.speed_n);
    else if (command == "*spp?")
        outcome.reply = decimal_line(state.speed_p);
    // Every reply set above ends in LF, so it is non-empty even with an empty id or code. That
    // means only setting frames go on.
    if (!outcome.reply.empty())
        return outcome;
    if (command.size() != SETTING_FRAME || !is_setting_keyword(command.substr(0, SHORT_FRAME)))
        return refuse("not a command");
    if (!all_digits(command.substr(SHORT_FRAME)))
        return refuse("argument not 4 digits");

    const std::string keyword = command.substr(0, SHORT_FRAME);
    const int value = std::atoi(command.c_str() + SHORT_FRAME);
    // An ignored keyword is answered like a setting, but its value is neither checked nor applied.
    if (keyword == ignored_setting) {
        if (setting_reply)
            outcome.reply = "ok\n";
        return outcome;
    }
    if (keyword == "*fdir") {
        if (!valid_direction(value))
            return refuse("direction not 0 or 1");
        state.direction = value;
    } else if (keyword == "*rvmd") {
        if (!valid_mode(value))
            return refuse("mode not 0, 78, 93 or 108");
        state.mode = value;
    } else if (keyword == "*ncon") {
        state.speed_nc = value;
    } else if (keyword == "*ntrl") {
        state.speed_n = value;
    } else { // "*phse"
        state.speed_p = value;
    }
    outcome.changed_state = true;
    if (setting_reply)
        outcome.reply = "ok\n";
    return outcome;
}

std::string over_long_line(const std::string &reply)
{
    // Only the first line is kept. "5\n" becomes "5" padded with '#' to 15 characters and then an
    // LF; a longer line keeps its length.
    std::string line = reply.substr(0, reply.find('\n'));
    while (line.size() < OVER_LONG_CHARS)
        line += '#';
    return line + "\n";
}

static std::string noise_bytes(int count, std::mt19937 &random)
{
    std::uniform_int_distribution<int> any_byte(0, 255);
    std::string noise;
    for (int i = 0; i < count; ++i) {
        int value = any_byte(random);
        // '*' and LF are drawn again, so the noise never holds a frame start or a line end.
        while (value == '*' || value == '\n')
            value = any_byte(random);
        noise += static_cast<char>(value);
    }
    // A CR is the classic stray byte on such lines; make sure one is there.
    if (count > 0)
        noise[static_cast<size_t>(count) / 2] = '\r';
    return noise;
}

// The reply faults that put another text in a query's place; returns the
// fault that acted, or nullptr.
static const char *substitute_reply(reply_faults &faults, const std::string &command, std::string &line)
{
    if (!is_query(command))
        return nullptr;
    // An empty target takes the next query of any kind. A one-shot reply waits through non-queries
    // and wins over reply-always.
    if (faults.reply_once && (faults.reply_once_to.empty() || faults.reply_once_to == command)) {
        line = faults.reply_once_text + "\n";
        faults.reply_once = false;
        return "reply";
    }
    const auto always = faults.reply_always.find(command);
    if (always == faults.reply_always.end())
        return nullptr;
    line = always->second + "\n";
    return "reply-always";
}

shaped_reply shape_reply(reply_faults &faults, const std::string &command, const std::string &reply,
                         std::mt19937 &random)
{
    shaped_reply shaped;
    // The countdown runs before the silent check, so the Nth matching query already goes
    // unanswered. With a count of 2, the first *dir? is answered, and the second and every later
    // reply are not.
    if (faults.silent_from_count > 0 && command == faults.silent_from_query && --faults.silent_from_count == 0)
        faults.silent = true;
    if (faults.silent) {
        shaped.fault = "silent";
        return shaped;
    }
    // With drop_in at 2, the first reply brings it to 1 and goes out; the second brings it to 0
    // and is dropped.
    if (faults.drop_in > 0) {
        faults.drop_in--;
        if (faults.drop_in == 0) {
            shaped.fault = "drop";
            return shaped;
        }
    }
    std::string line = reply;
    // Later faults overwrite shaped.fault, so only the last one that acted is reported, while
    // their effects stack: long pads the substituted text, and noise goes in front of it.
    if (const char *substituted = substitute_reply(faults, command, line))
        shaped.fault = substituted;
    if (faults.upper_ok && command == "*stop") {
        line = "OK\n";
        shaped.fault = "upper-ok";
    }
    if (faults.long_next) {
        line = over_long_line(line);
        faults.long_next = false;
        shaped.fault = "long";
    }
    if (faults.noise_next > 0) {
        line = noise_bytes(faults.noise_next, random) + line;
        faults.noise_next = 0;
        shaped.fault = "noise";
    }
    shaped.bytes = line;
    return shaped;
}
