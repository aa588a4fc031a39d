/*
 * Checks how command-line arguments become a request: which are refused, which are taken, and how
 * settings files given with --from are loaded and merged. parse, write_file, repeated,
 * FULL_SETTINGS and the SettingsFiles fixture come from the shared command-line fixture. parse
 * returns a parse_outcome holding an exit code, the stdout and stderr text and the request. A code
 * of -1 means the line was accepted and the command goes on, EXIT_USAGE marks a refusal, and
 * EXIT_DONE a help or version reply. Refusals and acceptances are table-driven through
 * parameterised suites.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/request.h"
#include "tests/cli/command_line_fixture.h"

// One command line that must be refused, with the error text it must produce.
struct refusal_case {
    std::vector<std::string> args;
    // The whole message when it ends with "\n", otherwise a part of it.
    std::string message;
};

// Lets gtest name a failing case by its arguments joined with spaces.
void PrintTo(const refusal_case &c, std::ostream *os)
{
    for (const std::string &arg : c.args)
        *os << arg << ' ';
}

class CommandLineRefusal : public ::testing::TestWithParam<refusal_case> {};

// Every refusal exits 2 with one line on stderr and nothing on stdout.
TEST_P(CommandLineRefusal, ExitsTwoWithOneLineNamingTheFault)
{
    const refusal_case &c = GetParam();
    const parse_outcome outcome = parse(c.args);
    EXPECT_EQ(outcome.code, EXIT_USAGE);
    EXPECT_EQ(outcome.out, "");
    ASSERT_FALSE(outcome.err.empty());
    // The only newline must be the last character, which proves the message is exactly one line.
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
    if (c.message.back() == '\n')
        EXPECT_EQ(outcome.err, c.message);
    else
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
}

// Speeds must be plain decimal digits from 401 to 3000. Signs, spaces, hex, decimals, exponents,
// empty text and an empty = value are refused, and the refused text is quoted back with control
// bytes as \xNN, so a tab shows as \x09. 4294968296 is 2^32 + 1000, so a parser that wrapped at 32
// bits would wrongly take it as an in-range 1000.
INSTANTIATE_TEST_SUITE_P(
    Speeds, CommandLineRefusal,
    ::testing::Values(
        refusal_case{{"write", "--speed-nc", "400"},
                     "torvactl: --speed-nc must be a whole number of rpm from 401 to 3000 (got \"400\")\n"},
        refusal_case{{"write", "--speed-n", "3001"}, "--speed-n must be a whole number of rpm from 401 to 3000"},
        refusal_case{{"write", "--speed-p", "1e3"}, "--speed-p must be a whole number of rpm from 401 to 3000"},
        refusal_case{{"write", "--speed-nc", " 500"}, "(got \" 500\")"},
        refusal_case{{"write", "--speed-nc", "500 "}, "(got \"500 \")"},
        refusal_case{{"write", "--speed-nc", "+500"}, "(got \"+500\")"},
        refusal_case{{"write", "--speed-nc", "-500"}, "(got \"-500\")"},
        refusal_case{{"write", "--speed-nc", "0x1f"}, "(got \"0x1f\")"},
        refusal_case{{"write", "--speed-nc", ""}, "(got \"\")"},
        refusal_case{{"write", "--speed-nc=", "--speed-n", "500"}, "--speed-nc must be"},
        refusal_case{{"write", "--speed-nc", "15.0"}, "(got \"15.0\")"},
        refusal_case{{"write", "--speed-nc", "4294968296"}, "(got \"4294968296\")"},
        refusal_case{{"write", "--speed-nc", "99999999999999999999999999999999"}, "--speed-nc must be"},
        refusal_case{{"write", "--speed-nc", "1500", "--speed-p", "0"}, "--speed-p must be"},
        refusal_case{{"write", "--speed-nc", "15\t00"}, "(got \"15\\x0900\")"}));

// Choices match exactly, so CW is refused for cw, and the message lists every accepted key.
INSTANTIATE_TEST_SUITE_P(
    Choices, CommandLineRefusal,
    ::testing::Values(
        refusal_case{{"write", "--direction", "up"},
                     "torvactl: --direction must be one of ccw, cw (got \"up\")\n"},
        refusal_case{{"write", "--direction", "CW"}, "--direction must be one of ccw, cw"},
        refusal_case{{"write", "--reversing", "timed"},
                     "--reversing must be one of timed-nc, cont-n, disabled, timed-n (got \"timed\")"},
        refusal_case{{"write", "--reversing", ""}, "--reversing must be one of"}));

INSTANTIATE_TEST_SUITE_P(
    CommonOptions, CommandLineRefusal,
    ::testing::Values(
        refusal_case{{"read", "--timeout", "0"}, "--timeout must be a number of seconds above 0 and at most 3600"},
        refusal_case{{"read", "--timeout", "0.000"}, "--timeout must be"},
        refusal_case{{"read", "--timeout", "-1"}, "--timeout must be"},
        refusal_case{{"read", "--timeout", "3600.5"}, "--timeout must be"},
        refusal_case{{"read", "--timeout", "99999999999999999999999"}, "--timeout must be"},
        refusal_case{{"read", "--timeout", "1e3"}, "--timeout must be"},
        refusal_case{{"read", "--timeout", "inf"}, "--timeout must be"},
        refusal_case{{"read", "--timeout", "nan"}, "--timeout must be"},
        refusal_case{{"read", "--timeout", " 5"}, "--timeout must be"},
        refusal_case{{"read", "--timeout", "5."}, "--timeout must be"},
        refusal_case{{"read", "--timeout", "."}, "--timeout must be"},
        refusal_case{{"read", "--timeout", "0x10"}, "--timeout must be"},
        refusal_case{{"read", "--timeout", ""}, "--timeout must be"},
        refusal_case{{"read", "--device", repeated('d', PORT_PATH_SIZE)}, "--device is too long (at most 127"},
        refusal_case{{"read", "--device", ""}, "--device needs a non-empty value"},
        refusal_case{{"read", "--trace", repeated('t', CLI_PATH_SIZE)}, "--trace is too long"}));

// Unknown options are named without their =value part. Common options may come before the command,
// but an option tied to one command is refused for another wherever it stands, as --json before
// write shows. A following argument that starts with -- is not taken as a value, and flags refuse
// =value. An option given twice is refused, and a write with no setting is refused even when
// common options are given. station's message names whichever of --from and --log is missing.
INSTANTIATE_TEST_SUITE_P(
    Grammar, CommandLineRefusal,
    ::testing::Values(
        refusal_case{{"write", "--sped-nc", "500"},
                     "torvactl: unknown option '--sped-nc' (see 'torvactl --help')\n"},
        refusal_case{{"write", "--sped-nc=500"}, "unknown option '--sped-nc'"},
        refusal_case{{"read", "-j"}, "unknown option '-j'"},
        refusal_case{{"raed"}, "torvactl: 'raed' is not a torvactl command (see 'torvactl --help')\n"},
        refusal_case{{}, "torvactl: no command given (see 'torvactl --help')\n"},
        refusal_case{{"--device", "/dev/ttyUSB0"}, "no command given"},
        refusal_case{{"read", "again"}, "unexpected argument 'again'"},
        refusal_case{{"write", "read"}, "unexpected argument 'read'"},
        refusal_case{{"read", "--device"}, "torvactl: option '--device' needs a value (see 'torvactl --help')\n"},
        refusal_case{{"write", "--speed-nc", "--direction", "cw"}, "option '--speed-nc' needs a value"},
        refusal_case{{"read", "--trace", "--quiet"}, "option '--trace' needs a value"},
        refusal_case{{"read", "--quiet=yes"}, "option '--quiet' takes no value"},
        refusal_case{{"write", "--speed-nc", "500", "--speed-nc", "600"}, "option '--speed-nc' given more than once"},
        refusal_case{{"read", "--speed-nc", "500"}, "option '--speed-nc' does not apply to 'read'"},
        refusal_case{{"--json", "write", "--speed-nc", "500"}, "option '--json' does not apply to 'write'"},
        refusal_case{{"ports", "--from", "x.json"}, "option '--from' does not apply to 'ports'"},
        refusal_case{{"station", "--no-verify"}, "option '--no-verify' does not apply to 'station'"},
        refusal_case{{"write"}, "nothing to write"},
        refusal_case{{"write", "--no-verify", "--device", "COM3"}, "nothing to write"},
        refusal_case{{"station", "--log", "audit.jsonl"}, "station needs --from"},
        refusal_case{{"station"}, "station needs --from and --log"}));

// One command line that must be accepted, with the command, device and timeout the request must
// hold.
struct accepted_case {
    std::vector<std::string> args;
    cli_command command;
    std::string device;
    double timeout_seconds;
};

void PrintTo(const accepted_case &c, std::ostream *os)
{
    for (const std::string &arg : c.args)
        *os << arg << ' ';
}

class CommandLineAccepted : public ::testing::TestWithParam<accepted_case> {};

TEST_P(CommandLineAccepted, GoesOnWithTheCommandAndCommonOptions)
{
    const accepted_case &c = GetParam();
    const parse_outcome outcome = parse(c.args);
    // -1 with nothing printed means parse refused nothing and left the command to go on.
    EXPECT_EQ(outcome.code, -1) << outcome.err;
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(outcome.request.command, c.command);
    EXPECT_EQ(std::string(outcome.request.device), c.device);
    EXPECT_DOUBLE_EQ(outcome.request.timeout_seconds, c.timeout_seconds);
}

// Without --timeout the request gets 5 seconds and an empty device; the longest device taken is
// PORT_PATH_SIZE - 1 characters.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandLineAccepted,
    ::testing::Values(accepted_case{{"read"}, CLI_READ, "", 5},
                      accepted_case{{"ports"}, CLI_PORTS, "", 5},
                      accepted_case{{"--device", "COM3", "read"}, CLI_READ, "COM3", 5},
                      accepted_case{{"read", "--device=/dev/ttyUSB0"}, CLI_READ, "/dev/ttyUSB0", 5},
                      accepted_case{{"read", "--device", repeated('d', PORT_PATH_SIZE - 1)}, CLI_READ,
                                    repeated('d', PORT_PATH_SIZE - 1), 5},
                      accepted_case{{"ports", "--timeout", "0.5"}, CLI_PORTS, "", 0.5},
                      accepted_case{{"ports", "--timeout", ".25"}, CLI_PORTS, "", 0.25},
                      accepted_case{{"ports", "--timeout=3600"}, CLI_PORTS, "", 3600},
                      accepted_case{{"--timeout", "12", "write", "--direction", "cw"}, CLI_WRITE, "", 12}));

TEST(CommandLine, FlagsAndPathsReachTheRequest)
{
    // With no options the request has JSON and quiet off, verify on, and an empty trace path.
    const parse_outcome plain = parse({"read"});
    EXPECT_FALSE(plain.request.json);
    EXPECT_FALSE(plain.request.quiet);
    EXPECT_TRUE(plain.request.verify);
    EXPECT_STREQ(plain.request.trace_path, "");

    const parse_outcome read = parse({"read", "--json", "--quiet", "--trace", "wire.log"});
    ASSERT_EQ(read.code, -1) << read.err;
    EXPECT_TRUE(read.request.json);
    EXPECT_TRUE(read.request.quiet);
    EXPECT_STREQ(read.request.trace_path, "wire.log");

    const parse_outcome write = parse({"write", "--speed-n", "700", "--no-verify"});
    ASSERT_EQ(write.code, -1) << write.err;
    EXPECT_FALSE(write.request.verify);
}

TEST(CommandLine, WriteTakesEachSettingGivenAndMarksTheRest)
{
    // Speeds may be given as separate or = values in any order, and leading zeros read as decimal,
    // so 0700 becomes 700; a choice not given stays null.
    const parse_outcome outcome =
        parse({"write", "--speed-nc", "401", "--speed-p=3000", "--reversing", "timed-nc", "--speed-n", "0700"});
    ASSERT_EQ(outcome.code, -1) << outcome.err;
    const motor_values &values = outcome.request.values;
    EXPECT_TRUE(values.has_speed[0] && values.has_speed[1] && values.has_speed[2]);
    EXPECT_EQ(values.speed[0], 401);
    EXPECT_EQ(values.speed[1], 700);
    EXPECT_EQ(values.speed[2], 3000);
    EXPECT_EQ(values.direction, nullptr);
    ASSERT_NE(values.reversing, nullptr);
    EXPECT_STREQ(values.reversing->key, "timed-nc");

    const parse_outcome one = parse({"write", "--direction", "ccw"});
    ASSERT_EQ(one.code, -1) << one.err;
    // A write giving only a choice leaves has_speed false for all three speeds.
    EXPECT_FALSE(one.request.values.has_speed[0] || one.request.values.has_speed[1] || one.request.values.has_speed[2]);
    EXPECT_EQ(one.request.values.direction, radio_for_key(GROUP_DIRECTION, "ccw"));
}

TEST(CommandLineHelp, ListsCommandsOptionsAndEveryExitCode)
{
    const parse_outcome outcome = parse({"--help"});
    EXPECT_EQ(outcome.code, EXIT_DONE);
    EXPECT_EQ(outcome.err, "");
    // Each command and option must appear, and choices must be shown as key lists joined by |.
    for (const char *word : {"read", "write", "ports", "station", "--json", "--speed-nc", "--speed-n", "--speed-p",
                             "--direction ccw|cw", "--reversing timed-nc|cont-n|disabled|timed-n", "--from",
                             "--no-verify", "--log", "--device", "--timeout", "--trace", "--quiet", "--version"})
        EXPECT_NE(outcome.out.find(word), std::string::npos) << word;
    // Each exit code must start a line after two spaces of indent, so a number elsewhere in the
    // text cannot pass.
    for (const char *code : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  130 "})
        EXPECT_NE(outcome.out.find(code), std::string::npos) << "exit code line" << code;
}

TEST(CommandLineHelp, HelpAndVersionWinOverAnythingElseOnTheLine)
{
    // -h and --help win even over a bad speed or an unknown option on the same line: usage goes to
    // stdout and nothing to stderr.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-h"},
                                                 {"write", "--speed-nc", "400", "--help"},
                                                 {"--sped-nc", "-h"}}) {
        const parse_outcome outcome = parse(args);
        EXPECT_EQ(outcome.code, EXIT_DONE);
        EXPECT_EQ(outcome.out.rfind("usage: torvactl", 0), 0u);
        EXPECT_EQ(outcome.err, "");
    }
    // --version likewise wins when it follows a command.
    const parse_outcome version = parse({"read", "--version"});
    EXPECT_EQ(version.code, EXIT_DONE);
    EXPECT_EQ(version.out.rfind("torvactl ", 0), 0u);
}

TEST_F(SettingsFiles, WriteTakesTheFileAndTheCommandLineOverridesIt)
{
    const std::string path = write_file("override.json", FULL_SETTINGS);
    // The command line replaces speed_nc and direction, the other settings keep the file's values,
    // and from_path records the path as given.
    const parse_outcome outcome = parse({"write", "--from", path, "--speed-nc", "2000", "--direction", "ccw"});
    ASSERT_EQ(outcome.code, -1) << outcome.err;
    const motor_values &values = outcome.request.values;
    EXPECT_EQ(values.speed[0], 2000);
    EXPECT_EQ(values.speed[1], 1200);
    EXPECT_EQ(values.speed[2], 900);
    EXPECT_EQ(values.direction, radio_for_key(GROUP_DIRECTION, "ccw"));
    EXPECT_EQ(values.reversing, radio_for_key(GROUP_REVERSING, "disabled"));
    EXPECT_EQ(std::string(outcome.request.from_path), path);
}

TEST_F(SettingsFiles, CommandLineValuesAreCheckedEvenWhenTheFileGivesThem)
{
    const std::string path = write_file("checked.json", FULL_SETTINGS);
    // The file's own speed_nc does not cover a bad command-line one, so 400 is still refused.
    EXPECT_EQ(parse({"write", "--from", path, "--speed-nc", "400"}).code, EXIT_USAGE);
}

TEST_F(SettingsFiles, AFileThatGivesNothingLeavesNothingToWrite)
{
    // idnum and code are not settings, so a file with only those leaves nothing to write.
    const std::string path = write_file("empty.json", R"({"idnum": "TV-1", "code": "R2.17"})");
    const parse_outcome outcome = parse({"write", "--from", path});
    EXPECT_EQ(outcome.code, EXIT_USAGE);
    EXPECT_NE(outcome.err.find("nothing to write"), std::string::npos) << outcome.err;
}

// A copy whose reference motor held a value no choice stands for would
// otherwise report success with that setting never written.
TEST_F(SettingsFiles, ANullSettingIsRefusedUnlessTheCommandLineGivesIt)
{
    const std::string path = write_file("copy.json", R"({"speed_nc": 1600, "direction": null, "reversing": null})");
    // Overriding reversing is not enough: the null direction still refuses the file, and the
    // message names the key.
    const parse_outcome refused = parse({"write", "--from", path, "--reversing", "cont-n"});
    EXPECT_EQ(refused.code, EXIT_USAGE);
    EXPECT_NE(refused.err.find("\"direction\" is null"), std::string::npos) << refused.err;
    const parse_outcome given = parse({"write", "--from", path, "--direction", "cw", "--reversing", "cont-n"});
    ASSERT_EQ(given.code, -1) << given.err;
    EXPECT_EQ(given.request.values.direction, radio_for_key(GROUP_DIRECTION, "cw"));
}

TEST_F(SettingsFiles, StationTakesACompleteGoldenFileAndItsLog)
{
    const std::string path = write_file("golden.json", FULL_SETTINGS);
    // The golden file fills the request as with write, and log_path records --log.
    const parse_outcome outcome = parse({"station", "--from", path, "--log", "audit.jsonl", "--device", "COM4"});
    ASSERT_EQ(outcome.code, -1) << outcome.err;
    EXPECT_EQ(outcome.request.command, CLI_STATION);
    EXPECT_STREQ(outcome.request.log_path, "audit.jsonl");
    EXPECT_EQ(outcome.request.values.speed[2], 900);
    EXPECT_EQ(outcome.request.values.reversing, radio_for_key(GROUP_REVERSING, "disabled"));
}

TEST_F(SettingsFiles, StationRefusesAGoldenFileThatLeavesSettingsOpen)
{
    const std::string path = write_file("partial.json", R"({"speed_nc": 1500, "speed_p": 900, "direction": null})");
    const parse_outcome outcome = parse({"station", "--from", path, "--log", "audit.jsonl"});
    EXPECT_EQ(outcome.code, EXIT_USAGE);
    // One message lists every missing or null setting after the file's path, in the order speed_n,
    // direction, reversing.
    EXPECT_NE(outcome.err.find(path + ": a golden file must give every setting; missing or null: speed_n, "
                                      "direction, reversing"),
              std::string::npos)
        << outcome.err;
}

TEST_F(SettingsFiles, StationAsksForBothFilesBeforeReadingEither)
{
    const std::string broken = write_file("broken.json", "{");
    // With --log missing, the refusal comes before the broken file is parsed, so the message is
    // about --log and not the JSON.
    const parse_outcome outcome = parse({"station", "--from", broken});
    EXPECT_EQ(outcome.err, "torvactl: station needs --log (see 'torvactl --help')\n");
}

TEST_F(SettingsFiles, FilesThatCannotBeReadAreRefusedByName)
{
    const std::string missing = ::testing::TempDir() + "torvactl_no_such_file.json";
    const parse_outcome gone = parse({"write", "--from", missing});
    EXPECT_EQ(gone.code, EXIT_USAGE);
    // Only the prefix up to the path is checked; the reason text after it is not.
    EXPECT_EQ(gone.err.rfind("torvactl: cannot read " + missing + ": ", 0), 0u) << gone.err;

    // Devices, pipes and folders are refused before being opened.
    for (const std::string &path : {std::string("/dev/null"), ::testing::TempDir()}) {
        // /dev/null is a device and TempDir is a folder, and both get the same refusal.
        const parse_outcome odd = parse({"write", "--from", path});
        EXPECT_EQ(odd.code, EXIT_USAGE);
        EXPECT_NE(odd.err.find(path + ": not a regular file"), std::string::npos) << odd.err;
    }

    // Valid JSON, but past the bound: a wrong path to a big file is not loaded.
    const std::string big = write_file("big.json", FULL_SETTINGS + repeated(' ', 64 * 1024));
    // FULL_SETTINGS plus 65536 spaces is over 64 KiB whatever the settings' length, so size alone
    // refuses it although it is valid JSON.
    const parse_outcome huge = parse({"write", "--from", big});
    EXPECT_EQ(huge.code, EXIT_USAGE);
    EXPECT_NE(huge.err.find(big + ": larger than 64 KiB"), std::string::npos) << huge.err;

    const std::string fits = write_file("fits.json", FULL_SETTINGS + repeated(' ', 64 * 1024 - 200));
    // FULL_SETTINGS plus 65536 - 200 spaces stays within 64 KiB while the settings text is under
    // 200 bytes, and the trailing whitespace does not stop it being taken.
    EXPECT_EQ(parse({"write", "--from", fits}).code, -1);
}
