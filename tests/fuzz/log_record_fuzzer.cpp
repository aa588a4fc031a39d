// Feeds arbitrary bytes to the audit log reader of torvactl report, one line
// at a time, and aborts when a record it accepts breaks its own bounds: texts
// unterminated or past their buffers, a time it cannot print back, a result
// or a setting bit out of range, a prev that is no whole hash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audit/log_record.h"

#define FUZZ_CHECK(condition)                                                     \
    do {                                                                          \
        if (!(condition)) {                                                       \
            std::fprintf(stderr, "log_record_fuzzer: %s failed\n", #condition); \
            std::abort();                                                         \
        }                                                                         \
    } while (0)

namespace {

template <std::size_t N> void check_text(const char (&text)[N])
{
    FUZZ_CHECK(std::memchr(text, '\0', N) != nullptr);
}

void check_line(const char *line, std::size_t length)
{
    log_record record;
    if (parse_log_record(line, length, record) != nullptr)
        return;
    check_text(record.time_text);
    check_text(record.device);
    check_text(record.box);
    check_text(record.idnum);
    check_text(record.code);
    check_text(record.why);
    check_text(record.secs_text);
    for (int i = 0; i < LOG_FIELD_COUNT; i++) {
        check_text(record.before[i]);
        check_text(record.after[i]);
        check_text(record.golden[i]);
    }
    check_text(record.prev);
    check_text(record.recipe);
    check_text(record.station);
    check_text(record.order);
    check_text(record.lot);
    check_text(record.operator_id);
    check_text(record.tool);
    // A record's prev is a whole hash, and only a chained record has one.
    FUZZ_CHECK(record.prev[0] == '\0' || (std::strlen(record.prev) == LOG_HASH_SIZE - 1 && record.seq > 0));
    FUZZ_CHECK(record.result >= LOG_PASS && record.result < LOG_RESULT_COUNT);
    FUZZ_CHECK(record.differs < (1u << LOG_FIELD_COUNT));
    FUZZ_CHECK(!record.has_secs || record.secs >= 0);
    char back[LOG_TIME_SIZE];
    format_log_time(record.time, back);
    FUZZ_CHECK(std::strcmp(back, record.time_text) == 0 || std::strstr(record.time_text, ":60Z"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; i++) {
        if (i == size || text[i] == '\n') {
            check_line(text + start, i - start);
            start = i + 1;
        }
    }
    return 0;
}
