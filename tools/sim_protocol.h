// The simulated controller's logic, free of I/O: framing of the received byte
// stream, the settings it holds, its replies, and the reply faults it can be
// told to make. The event loop in sim_serving.cpp feeds it bytes and writes out
// what it returns.
//
// The command table here is written independently of core/commands.h on
// purpose: the simulator stands for the device, so a wrong byte in the
// program must show up as an unknown or rejected command, not be agreed with.
#pragma once

#include <map>
#include <random>
#include <string>
#include <vector>

struct motor_state {
    int speed_nc = 1500;
    int speed_n = 1200;
    int speed_p = 900;
    int direction = 1;
    int mode = 0;
    std::string id = "TV-4410";      // the reply to *info
    std::string code = "R2.17";      // the reply to *vers (the window's "Code")
};

// Speeds are stored as sent: any value four digits can carry.
bool valid_speed(int value);
bool valid_direction(int value);
bool valid_mode(int value);
// The commands that read a value back: "*dir?", "*rmd?", "*info", "*vers",
// "*spb?", "*spn?", "*spp?".
bool is_query(const std::string &command);
// Identification and code texts: printable ASCII, at most 64 characters
// (longer than the program accepts, so over-long replies can be tried).
bool valid_text(const std::string &text);

enum class frame_kind {
    command,  // a known command, complete
    rejected, // a setting keyword with a bad or interrupted argument
    unknown,  // starts with "*" but is no known command
    junk,     // bytes outside any frame
};

struct frame_event {
    frame_kind kind;
    std::string bytes; // exactly the received bytes this event accounts for
    std::string reason; // for rejected frames
};

const char *frame_kind_name(frame_kind kind);

// Splits the received byte stream into command frames. Bytes arrive one at a
// time, as the line delivers them; every byte ends up in exactly one event or
// in pending().
class frame_splitter {
public:
    void push(char byte, std::vector<frame_event> &out);
    // Reports the skipped bytes collected so far; the loop calls it when the
    // line goes quiet, so junk is logged without waiting for the next "*".
    void flush_junk(std::vector<frame_event> &out);
    // The start of a frame still waiting for its remaining bytes.
    const std::string &pending() const { return frame_; }
    bool has_junk() const { return !junk_.empty(); }

private:
    void resolve(std::vector<frame_event> &out);

    std::string junk_;
    std::string frame_;
};

struct reply_faults {
    bool silent = false;   // answer nothing
    // Silent from the silent_from_count-th query silent_from_query on, that
    // one unanswered: the unit goes away at an exact step of a read.
    std::string silent_from_query;
    int silent_from_count = 0;
    int drop_in = 0;       // drop the reply this many replies from now; 0: none
    bool long_next = false; // the next reply becomes an over-long line
    int noise_next = 0;    // noise bytes in front of the next reply
    bool upper_ok = false; // "*stop" answered "OK"
    // The next reply to a query (to reply_once_to only, if set) is replaced
    // by reply_once_text and its LF.
    bool reply_once = false;
    std::string reply_once_to;
    std::string reply_once_text;
    // Every reply to these queries is replaced by the text and its LF, as by a
    // unit holding a value that no setting of the program stands for.
    std::map<std::string, std::string> reply_always;
};

// What the controller does with one complete command.
struct command_outcome {
    bool accepted = true; // false: a setting with a value the device refuses
    bool changed_state = false;
    std::string reply;    // the line to send, with its LF; empty: no reply
    std::string reason;   // why it was refused
};

class motor_sim {
public:
    motor_state state;
    reply_faults faults;
    bool setting_reply = true;
    // A setting keyword ("*ntrl") this unit answers "ok" to but does not take,
    // as a faulty unit would; empty: every setting is taken.
    std::string ignored_setting;

    command_outcome execute(const std::string &command);
};

// A reply after the faults have had their say.
struct shaped_reply {
    std::string bytes; // what goes on the line; empty when suppressed
    std::string fault; // the fault that acted on it, or empty
};

// Applies the armed faults to one reply the controller means to send and
// disarms the one-shot ones. Noise bytes never contain "*" or LF and always
// contain a CR.
shaped_reply shape_reply(reply_faults &faults, const std::string &command, const std::string &reply,
                         std::mt19937 &random);

// The over-long line that the "long" fault sends in place of a reply.
std::string over_long_line(const std::string &reply);
