// torva_sim's command line: the state it starts with, --version, bad input.
#include <gtest/gtest.h>

#include "tools/tests/sim_harness.h"

namespace {

// All three queries go in one write with no line end between them, and each answer comes back as
// its own line, in the order asked.
TEST(SimCommandLine, StartsWithTheGivenState)
{
    sim_process sim;
    ASSERT_NO_FATAL_FAILURE(sim.start_serving({"--fast", "--id", "TV-9001", "--code", "R3.05", "--speed-p", "1234"}));
    port line(sim.link);
    line.send("*info*vers*spp?");
    EXPECT_EQ(line.read_line(), "TV-9001");
    EXPECT_EQ(line.read_line(), "R3.05");
    EXPECT_EQ(line.read_line(), "1234");
}

// Plain start, not start_serving, so no log, control socket or link is asked for. The version line
// must be the only outcome: exit 0 and nothing on stderr.
TEST(SimCommandLine, VersionPrintsNameAndProjectVersion)
{
    sim_process sim;
    ASSERT_NO_FATAL_FAILURE(sim.start({"--version"}));
    EXPECT_EQ(sim.read_stdout_line(), std::string("torva_sim ") + TORVA_VERSION);
    EXPECT_EQ(sim.wait_exit(), 0);
    EXPECT_EQ(sim.read_errors(), "");
}

struct bad_usage_case {
    const char *name;
    std::vector<std::string> args;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const bad_usage_case &c, std::ostream *os)
{
    *os << c.name;
}

class BadCommandLine : public testing::TestWithParam<bad_usage_case> {};

// read_stdout_line gives "" when stdout closes at exit before any line, so any printed line fails
// the last check.
TEST_P(BadCommandLine, ExitsWithTwoAndSaysWhy)
{
    sim_process sim;
    ASSERT_NO_FATAL_FAILURE(sim.start(GetParam().args));
    EXPECT_EQ(sim.wait_exit(), 2);
    EXPECT_FALSE(sim.read_errors().empty());
    EXPECT_EQ(sim.read_stdout_line(), "");
}

// Each instantiation is named after its case, so names must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLine,
    testing::Values(bad_usage_case{"UnknownOption", {"--colour", "red"}},
                    bad_usage_case{"NotANumber", {"--speed-nc", "fast"}},
                    bad_usage_case{"SpeedOutOfRange", {"--speed-p", "10000"}},
                    bad_usage_case{"ModeNotListed", {"--mode", "5"}},
                    bad_usage_case{"DirectionNotListed", {"--direction", "2"}},
                    bad_usage_case{"IdWithControlByte", {"--id", "a\tb"}},
                    bad_usage_case{"CodeTooLong", {"--code", std::string(65, 'x')}},
                    bad_usage_case{"NoiseTooMany", {"--noise", "500"}},
                    bad_usage_case{"LatencyPastAnAdapters", {"--latency", "256"}},
                    bad_usage_case{"UnwritableLog", {"--log", "/nonexistent-dir/log.jsonl"}}),
    [](const testing::TestParamInfo<bad_usage_case> &param) { return std::string(param.param.name); });

// A file in the way of the link is left alone, never replaced.
TEST(BadCommandLineLink, RefusesToReplaceARegularFile)
{
    sim_process sim;
    const std::string in_the_way = sim.dir + "/notes.txt";
    std::ofstream(in_the_way) << "keep me\n";
    ASSERT_NO_FATAL_FAILURE(sim.start({"--link", in_the_way}));
    EXPECT_EQ(sim.wait_exit(), 2);
    std::ifstream kept(in_the_way);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
    // The destructor removes only the log, control, link and errors paths, so this file must go
    // here or the scratch directory's rmdir fails.
    unlink(in_the_way.c_str());
}

} // namespace
