// One protocol step per state: what it sends, where it goes, and what it does
// to the window's controls and texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/state_machine.h"
#include "core/link.h"
#include "tests/unit/fake_platform.h"
#include "core/control_ids.h"

namespace {

// Describes the line before one protocol step (state, ready flag, received line, retry count) and
// what must hold after it.
struct step_case {
    const char *name;
    std::int32_t state;
    int line_ready;
    const char *rx_line;
    std::int32_t stop_retry;
    // Everything the step did, purges left out.
    std::vector<std::string> effects;
    std::int32_t next_state;
    std::int32_t next_stop_retry;
    int next_line_ready;
    // The display text the step fills with the reply, if any.
    const char *filled_text;
};

// Names the case in GoogleTest output instead of dumping its bytes.
void PrintTo(const step_case &c, std::ostream *os)
{
    *os << c.name;
}

// Purges are dropped so that expected effect lists need not say where they fall.
std::vector<std::string> without_purges(const std::vector<std::string> &events)
{
    std::vector<std::string> kept;
    for (const std::string &e : events) {
        if (e != "purge")
            kept.push_back(e);
    }
    return kept;
}

// Maps the case's filled_text name to the line's buffer. A null or unknown name gives nullptr,
// which matches no buffer, so every buffer must stay "old".
const char *filled_buffer(const torva_line &line, const char *name)
{
    const std::string n = name ? name : "";
    if (n == "idnum")
        return line.idnum_text;
    if (n == "code")
        return line.code_text;
    if (n == "nc")
        return line.speed_nc_text;
    if (n == "n")
        return line.speed_n_text;
    if (n == "p")
        return line.speed_p_text;
    return nullptr;
}

class ProtocolStep : public ::testing::TestWithParam<step_case> {};

TEST_P(ProtocolStep, SendsMovesAndFills)
{
    const step_case &c = GetParam();
    fake_platform &fake = install_fake_platform();
    torva_line &line = fake.line;
    // Every display buffer starts as "old", so any text the step writes shows up.
    for (char *text : {line.idnum_text, line.code_text, line.speed_nc_text, line.speed_n_text, line.speed_p_text})
        std::snprintf(text, DISPLAY_TEXT_SIZE, "%s", "old");
    enter_state(line, c.state);
    // These fields are set after enter_state, so the step sees the case's values.
    line.line_ready = c.line_ready;
    std::snprintf(line.rx_line, sizeof line.rx_line, "%s", c.rx_line);
    line.stop_retry = c.stop_retry;

    run_protocol_step(line);

    EXPECT_EQ(without_purges(fake.events), c.effects);
    EXPECT_EQ(line.comm_state, c.next_state);
    EXPECT_EQ(line.stop_retry, c.next_stop_retry);
    EXPECT_EQ(line.line_ready, c.next_line_ready);
    const char *filled = filled_buffer(line, c.filled_text);
    for (const char *text : {line.idnum_text, line.code_text, line.speed_nc_text, line.speed_n_text, line.speed_p_text})
        EXPECT_EQ(std::string(text), text == filled ? std::string(c.rx_line) : "old");
}

const std::vector<std::string> nothing;

// The start of a read clears three texts, unchecks six controls and then sends the first query.
const std::vector<std::string> read_start_effects = {
    "settext 502 ", "settext 504 ", "settext 503 ", "check 507 0", "check 506 0",
    "check 517 0",  "check 510 0",  "check 511 0",  "check 509 0", "write *dir?",
};

// In SYNC, a retry count of 0 sends "*stop" and the count then runs up to 4 and wraps to 0, a
// five-step cycle. Only an exact lowercase "ok" on a ready line moves to SYNCED. SYNCED returns to
// SYNC without touching the count. Each WAIT state does nothing until the line is ready, and an
// unknown direction reply checks nothing.
INSTANTIATE_TEST_SUITE_P(
    Transitions, ProtocolStep,
    ::testing::Values(
        step_case{"wake", ST_WAKE, 0, "", 0, {"write *3WIR"}, ST_SYNC, 0, 0, nullptr},
        step_case{"wake_ignores_ok", ST_WAKE, 1, "ok", 3, {"write *3WIR"}, ST_SYNC, 3, 1, nullptr},
        step_case{"sync_first_step_stops", ST_SYNC, 0, "", 0, {"write *stop"}, ST_SYNC, 1, 0, nullptr},
        // The "*stop" of this step does not hide the "ok" already complete.
        step_case{"sync_stop_and_ok", ST_SYNC, 1, "ok", 0, {"write *stop"}, ST_SYNCED, 1, 1, nullptr},
        step_case{"sync_ok", ST_SYNC, 1, "ok", 1, nothing, ST_SYNCED, 2, 1, nullptr},
        step_case{"sync_wraps_retry", ST_SYNC, 0, "", 4, nothing, ST_SYNC, 0, 0, nullptr},
        step_case{"sync_ok_not_ready", ST_SYNC, 0, "ok", 2, nothing, ST_SYNC, 3, 0, nullptr},
        step_case{"sync_upper_ok", ST_SYNC, 1, "OK", 2, nothing, ST_SYNC, 3, 1, nullptr},
        step_case{"sync_ok_space", ST_SYNC, 1, "ok ", 2, nothing, ST_SYNC, 3, 1, nullptr},
        step_case{"sync_space_ok", ST_SYNC, 1, " ok", 2, nothing, ST_SYNC, 3, 1, nullptr},
        step_case{"sync_o", ST_SYNC, 1, "o", 2, nothing, ST_SYNC, 3, 1, nullptr},
        step_case{"sync_empty", ST_SYNC, 1, "", 2, nothing, ST_SYNC, 3, 1, nullptr},
        step_case{"synced", ST_SYNCED, 1, "ok", 2, nothing, ST_SYNC, 2, 1, nullptr},
        step_case{"stop", ST_STOP, 0, "", 2, {"write *stop"}, ST_SYNCED, 2, 0, nullptr},
        step_case{"read_start", ST_READ_START, 1, "ok", 2, read_start_effects, ST_WAIT_DIR, 2, 0, nullptr},
        step_case{"dir", ST_WAIT_DIR, 1, "1", 0, {"check 506 1", "write *rmd?"}, ST_WAIT_RMD, 0, 0, nullptr},
        step_case{"dir_unknown", ST_WAIT_DIR, 1, "7", 0, {"write *rmd?"}, ST_WAIT_RMD, 0, 0, nullptr},
        step_case{"rmd", ST_WAIT_RMD, 1, "108", 0, {"check 517 1", "write *info"}, ST_WAIT_INFO, 0, 0, nullptr},
        step_case{"info", ST_WAIT_INFO, 1, "T5-0042", 0, {"write *vers"}, ST_WAIT_VERS, 0, 0, "idnum"},
        step_case{"vers", ST_WAIT_VERS, 1, " V1.07 ", 0, {"write *spb?"}, ST_WAIT_SPB, 0, 0, "code"},
        step_case{"spb", ST_WAIT_SPB, 1, "1500", 0, {"settext 502 1500", "write *spn?"}, ST_WAIT_SPN, 0, 0,
                  "nc"},
        // A speed reply is shown as it came, number or not.
        step_case{"spn", ST_WAIT_SPN, 1, "abc", 0, {"settext 504 abc", "write *spp?"}, ST_WAIT_SPP, 0, 0,
                  "n"},
        step_case{"spp", ST_WAIT_SPP, 1, "0900", 0, {"settext 503 0900"}, ST_SYNCED, 0, 0, "p"},
        // The over-length rule can leave 11 characters for a later line feed to complete.
        step_case{"spp_eleven", ST_WAIT_SPP, 1, "0123456789X", 0, {"settext 503 0123456789X"}, ST_SYNCED,
                  0, 0, "p"},
        step_case{"dir_waits", ST_WAIT_DIR, 0, "1", 0, nothing, ST_WAIT_DIR, 0, 0, nullptr},
        step_case{"rmd_waits", ST_WAIT_RMD, 0, "93", 0, nothing, ST_WAIT_RMD, 0, 0, nullptr},
        step_case{"info_waits", ST_WAIT_INFO, 0, "id", 0, nothing, ST_WAIT_INFO, 0, 0, nullptr},
        step_case{"vers_waits", ST_WAIT_VERS, 0, "v", 0, nothing, ST_WAIT_VERS, 0, 0, nullptr},
        step_case{"spb_waits", ST_WAIT_SPB, 0, "1500", 0, nothing, ST_WAIT_SPB, 0, 0, nullptr},
        step_case{"spn_waits", ST_WAIT_SPN, 0, "1500", 0, nothing, ST_WAIT_SPN, 0, 0, nullptr},
        step_case{"spp_waits", ST_WAIT_SPP, 0, "1500", 0, nothing, ST_WAIT_SPP, 0, 0, nullptr}),
    [](const ::testing::TestParamInfo<step_case> &row) { return std::string(row.param.name); });

// Numbers that are not states: the step leaves everything as it is.
class UnknownState : public ::testing::TestWithParam<std::int32_t> {};

// A state that is not a protocol state must send nothing, move nowhere and change neither the
// retry count nor the ready flag.
TEST_P(UnknownState, DoesNothing)
{
    fake_platform &fake = install_fake_platform();
    torva_line &line = fake.line;
    enter_state(line, GetParam());
    line.line_ready = 1;
    std::snprintf(line.rx_line, sizeof line.rx_line, "%s", "ok");
    line.stop_retry = 3;
    run_protocol_step(line);
    EXPECT_TRUE(fake.events.empty());
    EXPECT_EQ(line.comm_state, GetParam());
    EXPECT_EQ(line.stop_retry, 3);
    EXPECT_EQ(line.line_ready, 1);
    EXPECT_FALSE(is_protocol_state(GetParam()));
}

// Includes negative numbers and both int32 extremes.
INSTANTIATE_TEST_SUITE_P(Numbers, UnknownState,
                         ::testing::Values(0, 1, 99, 101, 102, 103, 105, 107, 111, 116, 117, 118, 121, -100,
                                           INT32_MIN, INT32_MAX));

TEST(ProtocolStates, TwelveNamedStatesAreKnown)
{
    // All twelve named states must be recognised by is_protocol_state.
    for (std::int32_t s : {ST_SYNC, ST_WAIT_INFO, ST_SYNCED, ST_WAIT_SPP, ST_WAIT_SPB, ST_WAIT_SPN,
                           ST_READ_START, ST_WAIT_DIR, ST_WAIT_RMD, ST_STOP, ST_WAIT_VERS, ST_WAKE})
        EXPECT_TRUE(is_protocol_state(s)) << s;
}

} // namespace
