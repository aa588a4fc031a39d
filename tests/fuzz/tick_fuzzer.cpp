// Drives the poll tick and the operator actions with arbitrary port bytes,
// field texts, radio checks and command ids, and aborts as soon as the
// program writes anything but a known command or a speed command in range,
// or its receive or protocol state leaves its bounds.
//
// Input: a run of records, each an op byte (taken modulo 8) and its operands.
//   0: one tick with nothing received
//   1 n bytes...: deliver n (mod 24) bytes, then one tick
//   2 n bytes...: deliver n (mod 24) bytes without a tick
//   3 e n bytes...: put n (mod 7) bytes into speed field e (mod 3)
//   4 e n digits...: put n (mod 6) decimal digits into speed field e (mod 3)
//   5 r c: check (c odd) or clear radio button r (mod 6)
//   6 i c: command id 500 + i (mod 20), focus loss when c is 0, else code c
//   7 n: n (mod 16) silent ticks
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/poll_tick.h"
#include "core/state_machine.h"
#include "core/link.h"
#include "tests/unit/fake_platform.h"
#include "core/control_ids.h"
#include "core/operator_actions.h"

#define FUZZ_CHECK(condition)                                                         \
    do {                                                                              \
        if (!(condition)) {                                                           \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                             \
        }                                                                             \
    } while (0)

static const int speed_edits[] = {ID_EDIT_SPEED_NC, ID_EDIT_SPEED_N, ID_EDIT_SPEED_P};
static const int radios[] = {ID_RADIO_CCW,     ID_RADIO_CW,     ID_RADIO_TIMED_NC,
                             ID_RADIO_CONT_N,  ID_RADIO_NOREV,  ID_RADIO_TIMED_N};

static bool is_fixed_command(const std::string &w)
{
    static const char *const known[] = {
        "*3WIR",     "*stop",     "*dir?",     "*rmd?",     "*info",     "*vers",     "*spb?",
        "*spn?",     "*spp?",     "*fdir0000", "*fdir0001", "*rvmd0000", "*rvmd0078", "*rvmd0093",
        "*rvmd0108",
    };
    for (const char *k : known) {
        if (w == k)
            return true;
    }
    return false;
}

static bool is_speed_command(const std::string &w)
{
    if (w.size() != 9)
        return false;
    const std::string prefix = w.substr(0, 5);
    if (prefix != "*ncon" && prefix != "*ntrl" && prefix != "*phse")
        return false;
    int value = 0;
    for (std::size_t i = 5; i < 9; ++i) {
        if (w[i] < '0' || w[i] > '9')
            return false;
        value = value * 10 + (w[i] - '0');
    }
    return value >= 401 && value <= 3000;
}

static void check_invariants(const fake_platform &fake, std::size_t &writes_checked)
{
    for (; writes_checked < fake.writes.size(); ++writes_checked) {
        const std::string &w = fake.writes[writes_checked];
        if (!is_fixed_command(w) && !is_speed_command(w)) {
            std::fprintf(stderr, "unexpected write of %zu bytes\n", w.size());
            std::abort();
        }
    }
    const torva_line &line = fake.line;
    // The 11th character is cut at once, so between bytes the line is never longer than 10.
    FUZZ_CHECK(line.rx_len >= 0 && line.rx_len <= RX_LONGEST_REPLY);
    FUZZ_CHECK(std::memchr(line.rx_line, '\0', sizeof line.rx_line) != nullptr);
    FUZZ_CHECK(std::strlen(line.rx_line) <= RX_LONGEST_REPLY + 1);
    FUZZ_CHECK(line.line_ready == 0 || line.line_ready == 1);
    FUZZ_CHECK(line.comm_state == 0 || is_protocol_state(line.comm_state));
    FUZZ_CHECK(line.stop_retry >= 0 && line.stop_retry < STOP_CADENCE);
    FUZZ_CHECK(line.idle_ticks >= 0 && line.idle_ticks <= RX_SILENT_TICKS);
}

struct input_reader {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at;

    bool more() const { return at < size; }
    std::uint8_t next() { return at < size ? data[at++] : 0; }
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fake_platform &fake = install_fake_platform();
    torva_line &line = fake.line;
    enter_state(line, ST_WAKE);
    std::size_t writes_checked = 0;
    input_reader in = {data, size, 0};
    while (in.more()) {
        const int op = in.next() % 8;
        switch (op) {
        case 0: run_poll_tick(line); break;
        case 1:
        case 2: {
            for (int n = in.next() % 24; n > 0 && in.more(); --n)
                fake.input.push_back(in.next());
            if (op == 1)
                run_poll_tick(line);
            break;
        }
        case 3: {
            const int edit = speed_edits[in.next() % 3];
            std::string text;
            for (int n = in.next() % 7; n > 0 && in.more(); --n) {
                const char c = static_cast<char>(in.next());
                text += c == '\0' ? '0' : c; // an edit control holds no NUL
            }
            fake.edit_text[edit] = text;
            break;
        }
        case 4: {
            const int edit = speed_edits[in.next() % 3];
            std::string text;
            for (int n = in.next() % 6; n > 0 && in.more(); --n)
                text += static_cast<char>('0' + in.next() % 10);
            fake.edit_text[edit] = text;
            break;
        }
        case 5: {
            const int radio = radios[in.next() % 6];
            fake.radio_check[radio] = in.next() & 1;
            break;
        }
        case 6: {
            const int id = 500 + in.next() % 20;
            const int code = in.next();
            on_operator_command(line, id, code == 0 ? NOTIFY_KILLFOCUS : code);
            break;
        }
        default:
            for (int n = in.next() % 16; n > 0; --n)
                run_poll_tick(line);
            break;
        }
        check_invariants(fake, writes_checked);
    }
    return 0;
}
