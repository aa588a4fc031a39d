// Feeds arbitrary bytes to the whole of torvactl report: they become two logs
// (split at the first NUL byte), which are read, merged and rendered as text,
// JSON, CSV and the HTML page. Aborts when the JSON is not strict JSON, the
// page is not valid UTF-8 or not whole, or when a text of a record, written
// as the station writes its log, does not read back as the same bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "report/shift_report.h"

#define FUZZ_CHECK(condition)                                                  \
    do {                                                                       \
        if (!(condition)) {                                                    \
            std::fprintf(stderr, "report_fuzzer: %s failed\n", #condition);   \
            std::abort();                                                      \
        }                                                                      \
    } while (0)

namespace {

// Output gathered in memory, as the report's writers print to a FILE.
class memory_output {
public:
    memory_output() : file_(open_memstream(&data_, &size_)) { FUZZ_CHECK(file_ != nullptr); }
    ~memory_output()
    {
        if (file_)
            std::fclose(file_);
        std::free(data_);
    }
    memory_output(const memory_output &) = delete;
    memory_output &operator=(const memory_output &) = delete;

    std::FILE *get() const { return file_; }

    std::string text()
    {
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    char *data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE *file_;
};

struct log_files {
    std::string paths[2];

    log_files()
    {
        const char *folder = std::getenv("TMPDIR");
        for (int i = 0; i < 2; i++)
            paths[i] = std::string(folder && *folder ? folder : "/tmp") + "/report_fuzzer_" +
                       std::to_string(getpid()) + "_" + std::to_string(i) + ".jsonl";
    }
    ~log_files()
    {
        for (const std::string &path : paths)
            std::remove(path.c_str());
    }
};

void write_file(const std::string &path, const char *data, std::size_t size)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, file) == size || size == 0);
    FUZZ_CHECK(std::fclose(file) == 0);
}

bool is_valid_utf8(const std::string &text)
{
    const auto *at = reinterpret_cast<const unsigned char *>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        const std::size_t length = utf8_sequence_length(at, left);
        if (length == 0)
            return false;
        at += length;
        left -= length;
    }
    return true;
}

// The texts of a record, written as the station writes them, read back the same.
void check_text_round_trip(const char *line, std::size_t length)
{
    log_record record;
    if (parse_log_record(line, length, record) != nullptr)
        return;
    memory_output written;
    std::fputs("{\"time\": \"2026-12-12T08:00:00Z\", \"result\": \"pass\", \"device\": ", written.get());
    print_json_string(written.get(), record.device);
    std::fputs(", \"idnum\": ", written.get());
    print_json_string(written.get(), record.idnum);
    std::fputs(", \"code\": ", written.get());
    print_json_string(written.get(), record.code);
    std::fputs(", \"why\": ", written.get());
    print_json_string(written.get(), record.why);
    std::fputc('}', written.get());
    const std::string again = written.text();
    FUZZ_CHECK(nlohmann::json::accept(again));
    log_record back;
    FUZZ_CHECK(parse_log_record(again.data(), again.size(), back) == nullptr);
    FUZZ_CHECK(std::strcmp(back.device, record.device) == 0 && std::strcmp(back.idnum, record.idnum) == 0 &&
               std::strcmp(back.code, record.code) == 0 && std::strcmp(back.why, record.why) == 0);
}

void check_outputs(const report_request &request)
{
    shift_stats stats;
    memory_output notes;
    FUZZ_CHECK(read_logs(request, stats, notes.get(), nullptr));
    const shift_summary summary = summarize(stats);

    memory_output text, json, html, csv;
    print_report_text(text.get(), stats, summary);
    print_report_json(json.get(), stats, summary);
    print_report_html(html.get(), stats, summary);
    shift_stats unused;
    FUZZ_CHECK(read_logs(request, unused, notes.get(), csv.get()));

    // accept() is strict: no NaN or Infinity, no invalid UTF-8.
    FUZZ_CHECK(nlohmann::json::accept(json.text()));
    const std::string page = html.text();
    FUZZ_CHECK(is_valid_utf8(page));
    const std::string page_end = "</body></html>\n";
    FUZZ_CHECK(page.size() > page_end.size() &&
               page.compare(page.size() - page_end.size(), page_end.size(), page_end) == 0);
    FUZZ_CHECK(!text.text().empty() && !csv.text().empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const log_files logs;
    const char *bytes = reinterpret_cast<const char *>(data);
    const void *nul = size > 0 ? std::memchr(bytes, '\0', size) : nullptr;
    const std::size_t split = nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - bytes) : size;
    write_file(logs.paths[0], bytes, split);
    write_file(logs.paths[1], bytes + (nul ? split + 1 : split), nul ? size - split - 1 : 0);

    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; i++) {
        if (i == size || bytes[i] == '\n' || bytes[i] == '\0') {
            check_text_round_trip(bytes + start, i - start);
            start = i + 1;
        }
    }
    report_request request{};
    request.logs = {logs.paths[0].c_str(), logs.paths[1].c_str()};
    check_outputs(request);
    return 0;
}
