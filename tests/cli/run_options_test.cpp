// What a station records of its run, and verify's logs and head, as the
// command line gives them.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "cli/request.h"
#include "tests/cli/command_line_fixture.h"

// A suite of its own: the fixture of command_line_fixture.h is another class in each file.
using StationRunFiles = SettingsFiles;

// Parses a station command that sets every run option and checks that each one lands in the
// request. It then parses a bare command and checks that the run fields come back empty or zero.
// The recipe is the SHA-256 of the --from file, so the settings file alone decides it.
TEST_F(StationRunFiles, StationTakesWhatItsRecordsSayOfTheRun)
{
    const std::string path = write_file("recorded.json", FULL_SETTINGS);
    // FULL_SETTINGS's SHA-256, as sha256sum gives it.
    const std::string recipe = "8a3dfe6eb55f8305ce4f4460a9af0452445487cb43cd3fcd7789cd7ee337472d";
    // The lot is exactly UNIT_NAME_MAX characters long, the top of the accepted length. A count of
    // 1000000 is the top of the 1 to 1000000 range that the refusals test names. The operator's
    // tilde, space and quotes are all printable ASCII, so they are kept as given.
    const parse_outcome outcome =
        parse({"station", "--from", path, "--log", "audit.jsonl", "--station", "bay 4", "--order", "WO-2026/0042",
               "--lot", repeated('L', UNIT_NAME_MAX), "--operator", "~badge \"311\"", "--count", "1000000"});
    // A code of -1 means the parse succeeded and the run may go on. On any other code, err is
    // streamed to show why the parse failed.
    ASSERT_EQ(outcome.code, -1) << outcome.err;
    const unit_origin &origin = outcome.request.origin;
    EXPECT_STREQ(origin.station, "bay 4");
    EXPECT_STREQ(origin.order, "WO-2026/0042");
    EXPECT_EQ(std::string(origin.lot), repeated('L', UNIT_NAME_MAX));
    EXPECT_STREQ(origin.operator_id, "~badge \"311\"");
    EXPECT_EQ(outcome.request.count, 1000000);
    // This speed is not on the command line, so it can only have come from the --from settings
    // file.
    EXPECT_EQ(origin.golden.speed[2], 900);
    // rfind at position 0 is a prefix check: the tool field must start with "torvactl ".
    EXPECT_EQ(std::string(origin.tool).rfind("torvactl ", 0), 0u);
    EXPECT_EQ(origin.recipe, recipe);

    const parse_outcome bare = parse({"station", "--from", path, "--log", "audit.jsonl"});
    ASSERT_EQ(bare.code, -1) << bare.err;
    EXPECT_STREQ(bare.request.origin.order, "");
    EXPECT_STREQ(bare.request.origin.station, "");
    EXPECT_EQ(bare.request.count, 0);
    // The bare run reads the same file, so its recipe must match the full run's recipe even though
    // it has no run options.
    EXPECT_STREQ(bare.request.origin.recipe, origin.recipe);
}

// Each case adds its options to an otherwise valid station command and expects EXIT_USAGE with a
// one-line message. The one exception in the last check is an upper-case recipe, which is
// accepted.
TEST_F(StationRunFiles, StationRefusesRunValuesItCannotRecord)
{
    const std::string path = write_file("golden.json", FULL_SETTINGS);
    const std::string recipe = "8a3dfe6eb55f8305ce4f4460a9af0452445487cb43cd3fcd7789cd7ee337472d";
    // The message is matched as a substring, so short forms such as "--station must be" check only
    // the start. A tab is quoted back as \x09, and "--order=" is quoted back as (got ""). The
    // counts "3.0", "+3" and a 20-digit value are all refused. For --expect-recipe, 63 digits, or
    // 63 digits plus 'g', are refused as malformed. Sixty-four zeros is well formed but differs
    // from the file's hash, so the message names the path and both hashes.
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--order", repeated('W', UNIT_NAME_MAX + 1)}, "--order must be 1 to 64 printable ASCII characters"},
        {{"--order="}, "--order must be 1 to 64 printable ASCII characters (got \"\")"},
        {{"--lot", "L\t7"}, "--lot must be 1 to 64 printable ASCII characters (got \"L\\x097\")"},
        {{"--operator", "M\xC3\xBCller"}, "--operator must be 1 to 64 printable ASCII characters"},
        {{"--station", "bay\x7f"}, "--station must be"},
        {{"--count", "0"}, "--count must be a whole number of units from 1 to 1000000 (got \"0\")"},
        {{"--count", "1000001"}, "--count must be"},
        {{"--count", "3.0"}, "--count must be"},
        {{"--count", "+3"}, "--count must be"},
        {{"--count", "99999999999999999999"}, "--count must be"},
        {{"--expect-recipe", recipe.substr(1)}, "--expect-recipe must be a SHA-256: 64 hexadecimal digits"},
        {{"--expect-recipe", recipe.substr(1) + "g"}, "--expect-recipe must be a SHA-256"},
        {{"--expect-recipe", std::string(64, '0')},
         path + ": its SHA-256 is " + recipe + ", not the recipe expected (--expect-recipe " + std::string(64, '0') +
             ")"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"station", "--from", path, "--log", "audit.jsonl"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const parse_outcome outcome = parse(args);
        // Streaming the first option names the case that failed.
        EXPECT_EQ(outcome.code, EXIT_USAGE) << c.options[0];
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        // The first newline must be the last character, so each refusal is exactly one line ending
        // in a newline.
        EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
    }
    // The same recipe in upper case still parses, so the hex comparison ignores case.
    std::string upper = recipe;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(parse({"station", "--from", path, "--log", "audit.jsonl", "--expect-recipe", upper}).code, -1);
}

TEST(CommandLine, VerifyTakesLogsAndOneHead)
{
    const std::string head(64, 'A');
    const parse_outcome one = parse({"verify", "a.jsonl", "--head", head, "--json"});
    ASSERT_EQ(one.code, -1) << one.err;
    EXPECT_EQ(one.request.command, CLI_VERIFY);
    ASSERT_EQ(one.request.verify_logs.logs.size(), 1u);
    EXPECT_STREQ(one.request.verify_logs.head, std::string(64, 'a').c_str());
    EXPECT_TRUE(one.request.json);
    // Two logs are allowed when there is no --head, and the head then stays empty.
    const parse_outcome two = parse({"verify", "a.jsonl", "b.jsonl"});
    ASSERT_EQ(two.code, -1) << two.err;
    EXPECT_EQ(two.request.verify_logs.logs.size(), 2u);
    EXPECT_STREQ(two.request.verify_logs.head, "");


    // --head is refused with more than one log. Options that belong to other commands are refused
    // with the option and command named, such as --device for verify, or --order for read.
    const struct {
        std::vector<std::string> args;
        const char *message;
    } refusals[] = {
        {{"verify"}, "verify needs at least one log"},
        {{"verify", "a.jsonl", "b.jsonl", "--head", head}, "--head is the head of one log"},
        {{"verify", "a.jsonl", "--head", "abc"}, "--head must be a SHA-256"},
        {{"verify", "a.jsonl", "--device", "COM3"}, "option '--device' does not apply to 'verify'"},
        {{"report", "a.jsonl", "--head", head}, "option '--head' does not apply to 'report'"},
        {{"read", "--order", "WO-1"}, "option '--order' does not apply to 'read'"},
        {{"report", "a.jsonl", "--operator", "ann"}, "option '--operator' does not apply to 'report'"},
    };
    for (const auto &c : refusals) {
        const parse_outcome outcome = parse(c.args);
        EXPECT_EQ(outcome.code, EXIT_USAGE) << c.message;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    }
}
