/*
 * Tests the simulator's protocol pieces. frame_splitter cuts a byte stream into command, rejected,
 * unknown and junk events. motor_sim executes commands and keeps motor state, shape_reply applies
 * reply_faults to a reply, and is_query picks out the reading commands. Frames are fed one byte at
 * a time and then flushed, and an incomplete frame is left in pending(). reply_faults keeps its
 * state from one shape_reply call to the next, so one-shot faults are armed, then used up in the
 * order the calls are made; the random generators have fixed seeds so every run repeats.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tools/sim_protocol.h"

namespace {

// Events written as "kind:bytes", so a case reads like the log would.
std::vector<std::string> split_stream(const std::string &input, frame_splitter &splitter)
{
    // Events gather across all pushes, so the returned list keeps the order in which the splitter
    // decided each frame.
    std::vector<frame_event> events;
    for (char byte : input)
        splitter.push(byte, events);
    // Flushed only after the last byte, so junk trailing the final frame is reported ("*stop\r\n"
    // gives junk:\r\n), while an incomplete frame stays pending.
    splitter.flush_junk(events);
    std::vector<std::string> described;
    for (const frame_event &ev : events)
        described.push_back(std::string(frame_kind_name(ev.kind)) + ":" + ev.bytes);
    return described;
}

// pending is what the splitter still holds after the whole input, for example "*ncon" waiting for
// its four digits.
struct framing_case {
    const char *name;
    std::string input;
    std::vector<std::string> events;
    std::string pending;
};

// Lets gtest name a failing case instead of dumping its raw bytes.
void PrintTo(const framing_case &c, std::ostream *os)
{
    *os << c.name;
}

class Framing : public testing::TestWithParam<framing_case> {};

TEST_P(Framing, SplitsTheStreamByteByByte)
{
    const framing_case &c = GetParam();
    frame_splitter splitter;
    EXPECT_EQ(split_stream(c.input, splitter), c.events);
    EXPECT_EQ(splitter.pending(), c.pending);
}

// The cases fix the frame rules: a star and a four-letter keyword, plus exactly four digits for
// settings. A star inside a frame rejects it and starts a new one, and bytes after a plain command
// ("*stop0001") become junk.
INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    testing::Values(
        framing_case{"Plain", "*stop", {"command:*stop"}, ""},
        framing_case{"Setting", "*ncon1500", {"command:*ncon1500"}, ""},
        framing_case{"BackToBack", "*3WIR*stop*fdir0001*dir?",
                     {"command:*3WIR", "command:*stop", "command:*fdir0001", "command:*dir?"}, ""},
        framing_case{"JunkBeforeStar", "ok\r\n*stop", {"junk:ok\r\n", "command:*stop"}, ""},
        framing_case{"JunkAfterFrameIsFlushed", "*stop\r\n", {"command:*stop", "junk:\r\n"}, ""},
        framing_case{"StarInsideArgument", "*ncon12*stop", {"rejected:*ncon12", "command:*stop"}, ""},
        framing_case{"StarRightAfterKeyword", "*fdir*rvmd0078", {"rejected:*fdir", "command:*rvmd0078"}, ""},
        framing_case{"LetterInArgument", "*ncon12a4*stop", {"rejected:*ncon12a4", "command:*stop"}, ""},
        framing_case{"SpaceInArgument", "*rvmd 078", {"rejected:*rvmd 078"}, ""},
        framing_case{"SignInArgument", "*ntrl-150", {"rejected:*ntrl-150"}, ""},
        framing_case{"UnknownKeyword", "*abcd*dir?", {"unknown:*abcd", "command:*dir?"}, ""},
        framing_case{"CaseMatters", "*STOP", {"unknown:*STOP"}, ""},
        framing_case{"ArgumentOnAPlainCommand", "*stop0001", {"command:*stop", "junk:0001"}, ""},
        framing_case{"ResyncInsideUnknown", "*ab*stop", {"unknown:*ab", "command:*stop"}, ""},
        framing_case{"DoubleStar", "**stop", {"unknown:*", "command:*stop"}, ""},
        framing_case{"IncompleteSettingWaits", "*stop*ncon", {"command:*stop"}, "*ncon"},
        framing_case{"IncompletePlainWaits", "*sp", {}, "*sp"}),
    [](const testing::TestParamInfo<framing_case> &param) { return std::string(param.param.name); });

// Whatever arrives, every byte is reported once: as part of a command, a
// rejected or unknown frame, junk, or the frame still pending. A resync that
// lost or repeated bytes would break this.
TEST(Framing, AccountsForEveryByteOfAnyStream)
{
    // The pieces mix whole frames, bare keywords, stray stars, bad digits and CR/LF, so random
    // joins hit every resync path.
    const char *const pieces[] = {"*", "*stop", "*ncon", "0", "15", "*dir?", "x", "\r", "\n", "*rvmd", "9a"};
    // Seed 7 makes a failing input reproduce; each of 500 rounds joins 12 pieces.
    std::mt19937 random(7);
    // The array's byte size divided by one element's size gives 11, so indexes 0 to 10 are drawn.
    std::uniform_int_distribution<size_t> pick(0, sizeof pieces / sizeof pieces[0] - 1);
    for (int round = 0; round < 500; ++round) {
        std::string input;
        for (int i = 0; i < 12; ++i)
            input += pieces[pick(random)];
        frame_splitter splitter;
        std::vector<frame_event> events;
        for (char byte : input)
            splitter.push(byte, events);
        splitter.flush_junk(events);
        std::string seen;
        for (const frame_event &ev : events) {
            seen += ev.bytes;
            // Only junk may start with something other than a star, since every frame begins at
            // one.
            if (ev.kind != frame_kind::junk) {
                EXPECT_EQ(ev.bytes[0], '*') << input;
            }
            if (ev.kind == frame_kind::command) {
                // A command is either five bytes ("*stop") or nine, with its four-digit argument
                // ("*ncon1500").
                EXPECT_TRUE(ev.bytes.size() == 5 || ev.bytes.size() == 9) << input;
            }
        }
        // Joining the events in order and then pending catches lost, repeated and reordered bytes
        // alike; ASSERT stops at the first bad input.
        ASSERT_EQ(seen + splitter.pending(), input);
    }
}

// after is the state expected once the command has run on a fresh simulator.
struct command_case {
    const char *name;
    std::string command;
    std::string reply;
    bool accepted;
    motor_state after;
};

void PrintTo(const command_case &c, std::ostream *os)
{
    *os << c.name;
}

// Starts from a default motor_state and applies one change; a lambda without captures converts to
// this function pointer.
motor_state with(void (*change)(motor_state &))
{
    motor_state state;
    change(state);
    return state;
}

class Commands : public testing::TestWithParam<command_case> {};

TEST_P(Commands, ReplyAndStateChange)
{
    const command_case &c = GetParam();
    motor_sim sim;
    const command_outcome outcome = sim.execute(c.command);
    EXPECT_EQ(outcome.reply, c.reply);
    EXPECT_EQ(outcome.accepted, c.accepted);
    // Only these five fields are compared, one by one.
    EXPECT_EQ(sim.state.speed_nc, c.after.speed_nc);
    EXPECT_EQ(sim.state.speed_n, c.after.speed_n);
    EXPECT_EQ(sim.state.speed_p, c.after.speed_p);
    EXPECT_EQ(sim.state.direction, c.after.direction);
    EXPECT_EQ(sim.state.mode, c.after.mode);
}

// Queries, rejected commands and the wake command must leave the state equal to a default-built
// one.
const motor_state DEFAULTS;

// The query replies show the defaults: speed_nc 1500, speed_n 1200, speed_p 900, direction 1, mode
// 0. A rejected command replies nothing and changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Commands,
    testing::Values(
        command_case{"Wake", "*3WIR", "", true, DEFAULTS},
        command_case{"Stop", "*stop", "ok\n", true, DEFAULTS},
        command_case{"Direction", "*dir?", "1\n", true, DEFAULTS},
        command_case{"Mode", "*rmd?", "0\n", true, DEFAULTS},
        command_case{"Info", "*info", "TV-4410\n", true, DEFAULTS},
        command_case{"Version", "*vers", "R2.17\n", true, DEFAULTS},
        command_case{"SpeedNc", "*spb?", "1500\n", true, DEFAULTS},
        command_case{"SpeedN", "*spn?", "1200\n", true, DEFAULTS},
        command_case{"SpeedP", "*spp?", "900\n", true, DEFAULTS},
        command_case{"SetCcw", "*fdir0000", "ok\n", true, with([](motor_state &s) { s.direction = 0; })},
        command_case{"SetTimedNc", "*rvmd0108", "ok\n", true, with([](motor_state &s) { s.mode = 108; })},
        command_case{"SetContN", "*rvmd0093", "ok\n", true, with([](motor_state &s) { s.mode = 93; })},
        command_case{"SetSpeedNcPadded", "*ncon0401", "ok\n", true, with([](motor_state &s) { s.speed_nc = 401; })},
        command_case{"SetSpeedN", "*ntrl3000", "ok\n", true, with([](motor_state &s) { s.speed_n = 3000; })},
        command_case{"SetSpeedP", "*phse0750", "ok\n", true, with([](motor_state &s) { s.speed_p = 750; })},
        command_case{"DirectionOutOfSet", "*fdir0002", "", false, DEFAULTS},
        command_case{"ModeOutOfSet", "*rvmd0050", "", false, DEFAULTS},
        command_case{"NotACommand", "*abcd", "", false, DEFAULTS},
        command_case{"QueryWithArgument", "*spb?0001", "", false, DEFAULTS},
        command_case{"ArgumentNotDigits", "*ncon12ab", "", false, DEFAULTS}),
    [](const testing::TestParamInfo<command_case> &param) { return std::string(param.param.name); });

// The reply to a query reflects a setting made before it, without padding.
TEST(Commands, ReadBackAfterSettingShowsNewValue)
{
    // Two settings on one simulator, then queries that must see them.
    motor_sim sim;
    sim.execute("*ncon0401");
    sim.execute("*rvmd0078");
    // Stored as the number 401, so the reply drops the leading zero of "0401".
    EXPECT_EQ(sim.execute("*spb?").reply, "401\n");
    EXPECT_EQ(sim.execute("*rmd?").reply, "78\n");
}

TEST(Commands, SettingsStaySilentWhenToldButStillApply)
{
    motor_sim sim;
    // Mutes only the replies to settings; the change itself still happens, and *stop still answers
    // ok.
    sim.setting_reply = false;
    EXPECT_EQ(sim.execute("*fdir0000").reply, "");
    EXPECT_EQ(sim.state.direction, 0);
    EXPECT_EQ(sim.execute("*stop").reply, "ok\n");
}

// Each test gets fresh faults and a generator seeded with 3; the faults persist across the shape()
// calls within a test.
class ReplyFaults : public testing::Test {
protected:
    // Defaults to *stop and its "ok\n", so most tests shape the same exchange.
    shaped_reply shape(const std::string &command = "*stop", const std::string &reply = "ok\n")
    {
        return shape_reply(faults, command, reply, random);
    }
    reply_faults faults;
    std::mt19937 random{3};
};

TEST_F(ReplyFaults, NoFaultSendsTheReplyAsIs)
{
    const shaped_reply shaped = shape();
    EXPECT_EQ(shaped.bytes, "ok\n");
    EXPECT_EQ(shaped.fault, "");
}

TEST_F(ReplyFaults, SilentSuppressesEveryReplyUntilLifted)
{
    // silent holds for every reply until it is cleared again.
    faults.silent = true;
    EXPECT_EQ(shape().bytes, "");
    EXPECT_EQ(shape("*spb?", "1500\n").fault, "silent");
    faults.silent = false;
    EXPECT_EQ(shape().bytes, "ok\n");
}

TEST_F(ReplyFaults, SilentFromCountsOnlyItsQueryAndStaysSilent)
{
    // Only *info calls count toward 2; on the second *info the replies go silent and stay silent
    // for every command after it.
    faults.silent_from_query = "*info";
    faults.silent_from_count = 2;
    EXPECT_EQ(shape("*info", "TV-1\n").bytes, "TV-1\n");
    EXPECT_EQ(shape("*dir?", "1\n").bytes, "1\n");
    EXPECT_EQ(shape().bytes, "ok\n");
    EXPECT_EQ(shape("*info", "TV-1\n").fault, "silent");
    EXPECT_EQ(shape("*dir?", "1\n").bytes, "");
    EXPECT_EQ(shape().bytes, "");
}

TEST_F(ReplyFaults, DropCountsRepliesFromNow)
{
    // Counts replies from now: the first goes through, the second is dropped, and later replies
    // are untouched.
    faults.drop_in = 2;
    EXPECT_EQ(shape("*dir?", "1\n").bytes, "1\n");
    const shaped_reply dropped = shape("*rmd?", "0\n");
    EXPECT_EQ(dropped.bytes, "");
    EXPECT_EQ(dropped.fault, "drop");
    EXPECT_EQ(shape("*info", "TV-4410\n").bytes, "TV-4410\n");
}

// The program cuts a line at its 11th character, so the long fault must
// exceed that; it acts once.
TEST_F(ReplyFaults, LongIsOneOverLongLine)
{
    // The 16 bytes start with "ok" and end with the newline at index 15, well past the cut at 11;
    // the next reply is normal again.
    faults.long_next = true;
    const std::string line = shape().bytes;
    EXPECT_EQ(line.size(), 16u);
    EXPECT_EQ(line.rfind("ok", 0), 0u);
    EXPECT_EQ(line.find('\n'), 15u);
    EXPECT_EQ(shape().bytes, "ok\n");
}

TEST_F(ReplyFaults, NoiseComesBeforeTheReplyOnce)
{
    // Each count gives count plus three bytes for "ok\n". The noise holds a carriage return but no
    // star or newline, so it cannot start or end a frame or line.
    for (int count : {1, 2, 7, 40}) {
        faults.noise_next = count;
        const std::string bytes = shape().bytes;
        ASSERT_EQ(bytes.size(), static_cast<size_t>(count) + 3) << count;
        const std::string noise = bytes.substr(0, static_cast<size_t>(count));
        EXPECT_EQ(bytes.substr(static_cast<size_t>(count)), "ok\n");
        EXPECT_EQ(noise.find('*'), std::string::npos);
        EXPECT_EQ(noise.find('\n'), std::string::npos);
        EXPECT_NE(noise.find('\r'), std::string::npos);
        EXPECT_EQ(shape().bytes, "ok\n");
    }
}

TEST_F(ReplyFaults, UpperOkOnlyTouchesTheStopReply)
{
    // Only *stop's reply becomes "OK\n"; a setting with the same "ok\n" reply is left alone.
    faults.upper_ok = true;
    EXPECT_EQ(shape("*stop", "ok\n").bytes, "OK\n");
    EXPECT_EQ(shape("*fdir0001", "ok\n").bytes, "ok\n");
    EXPECT_EQ(shape("*dir?", "1\n").bytes, "1\n");
}

TEST_F(ReplyFaults, SilentWinsAndKeepsOneShotFaultsArmed)
{
    // A silent reply uses up neither drop_in nor long_next: once silence lifts, the drop comes
    // first and the long line after it.
    faults.silent = true;
    faults.long_next = true;
    faults.drop_in = 1;
    EXPECT_EQ(shape().bytes, "");
    faults.silent = false;
    EXPECT_EQ(shape().fault, "drop");
    EXPECT_EQ(shape().bytes, over_long_line("ok\n"));
}

// real_reply is the simulator's answer; sent is what shape_reply must turn it into.
struct exchange {
    std::string command;
    std::string real_reply;
    std::string sent; // what goes on the line
};

struct substitution_case {
    const char *name;
    // Arms the faults once, before any exchange runs.
    std::function<void(reply_faults &)> arm;
    std::vector<exchange> exchanges;
};

void PrintTo(const substitution_case &c, std::ostream *os)
{
    *os << c.name;
}

class ReplySubstitution : public testing::TestWithParam<substitution_case> {};

TEST_P(ReplySubstitution, PutsTheTextInTheRightRepliesOnly)
{
    reply_faults faults;
    std::mt19937 random{3};
    // The same faults and generator carry through all the exchanges of a case, in order.
    GetParam().arm(faults);
    for (const exchange &ex : GetParam().exchanges)
        EXPECT_EQ(shape_reply(faults, ex.command, ex.real_reply, random).bytes, ex.sent) << ex.command;
}

// An empty to leaves the substitution for the next query, whichever it is.
void once(reply_faults &f, const std::string &to, const std::string &text)
{
    f.reply_once = true;
    f.reply_once_to = to;
    f.reply_once_text = text;
}

// The substitute text gets a newline added and replaces only a query's reply. Once beats
// reply_always for a single reply, a dropped reply leaves once armed, and long applies to the new
// text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplySubstitution,
    testing::Values(
        substitution_case{"OnceSkipsStopAndSettings",
                          [](reply_faults &f) { once(f, "", "x"); },
                          {{"*stop", "ok\n", "ok\n"}, {"*ncon0401", "ok\n", "ok\n"},
                           {"*spb?", "401\n", "x\n"}, {"*spb?", "401\n", "401\n"}}},
        substitution_case{"OnceMayBeAnEmptyLine", [](reply_faults &f) { once(f, "", ""); },
                          {{"*info", "TV-4410\n", "\n"}}},
        substitution_case{"ToWaitsForItsQuery",
                          [](reply_faults &f) { once(f, "*dir?", "x"); },
                          {{"*rmd?", "0\n", "0\n"}, {"*dir?", "1\n", "x\n"}, {"*dir?", "1\n", "1\n"}}},
        substitution_case{"AlwaysAnswersEveryTimeAndOnceWinsOverIt",
                          [](reply_faults &f) {
                              // A fixed answer for every *rmd? reply; the newline is added when it
                              // is sent.
                              f.reply_always["*rmd?"] = "55";
                              once(f, "*rmd?", "x");
                          },
                          {{"*rmd?", "0\n", "x\n"}, {"*rmd?", "0\n", "55\n"}, {"*rmd?", "0\n", "55\n"},
                           {"*dir?", "1\n", "1\n"}}},
        substitution_case{"ADroppedReplyLeavesOnceArmed",
                          [](reply_faults &f) {
                              f.drop_in = 1;
                              once(f, "", "x");
                          },
                          {{"*dir?", "1\n", ""}, {"*dir?", "1\n", "x\n"}}},
        substitution_case{"LongActsOnTheNewText",
                          [](reply_faults &f) {
                              f.long_next = true;
                              once(f, "", "x");
                          },
                          {{"*vers", "R2.17\n", over_long_line("x\n")}}}),
    [](const testing::TestParamInfo<substitution_case> &param) { return std::string(param.param.name); });

TEST(Queries, AreTheCommandsThatReadAValueBack)
{
    // Exactly the seven reading commands count as queries, *info and *vers included even without
    // '?'; keywords alone, settings and the empty string do not.
    for (const char *query : {"*dir?", "*rmd?", "*info", "*vers", "*spb?", "*spn?", "*spp?"})
        EXPECT_TRUE(is_query(query)) << query;
    for (const char *other : {"*stop", "*3WIR", "*ncon", "*ncon0401", "*dir", ""})
        EXPECT_FALSE(is_query(other)) << other;
}

} // namespace
