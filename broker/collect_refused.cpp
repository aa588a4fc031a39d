#include "broker/collect_refused.h"

#include <cerrno>

#include "audit/disk.h"
#include "audit/log_time.h"
#include "audit/text_escape.h"

std::string refused_path_of(const char *log_path)
{
    return std::string(log_path) + ".refused";
}

std::string refused_line(long long time, const char *topic, const char *reason, const std::string &why,
                         const char *payload, std::size_t length)
{
    std::string line;
    char when[LOG_TIME_SIZE];
    format_log_time(time, when);
    line += "{\"time\": \"";
    line += when;
    line += "\", \"topic\": ";
    print_json_string(line, topic);
    line += ", \"reason\": \"";
    line += reason;
    line += "\", \"why\": ";
    print_json_string(line, why.c_str());
    line += ", \"bytes\": " + std::to_string(length) + ", \"payload\": ";
    print_json_bytes(line, payload, length < REFUSED_PAYLOAD_MAX ? length : std::size_t(REFUSED_PAYLOAD_MAX));
    line += "}";
    return line;
}

bool refused_append(refused_file &refused, const std::string &line)
{
    if (refused.error != 0)
        return false;
    if (!refused.file) {
        const bool is_new = console_path_kind_of(refused.path.c_str()) == PATH_MISSING;
        errno = 0;
        refused.file = std::fopen(refused.path.c_str(), "ab");
        if (!refused.file || (is_new && !console_sync_folder_of(refused.path.c_str()))) {
            refused.error = errno != 0 ? errno : EIO;
            return false;
        }
        // A line, built whole, goes out in one write.
        std::setvbuf(refused.file, nullptr, _IONBF, 0);
    }
    const std::string whole = line + "\n";
    errno = 0;
    if (std::fwrite(whole.data(), 1, whole.size(), refused.file) != whole.size()) {
        refused.error = errno != 0 ? errno : EIO;
        return false;
    }
    refused.unsynced = true;
    return true;
}

bool refused_sync(refused_file &refused)
{
    if (refused.error != 0)
        return false;
    if (!refused.unsynced)
        return true;
    errno = 0;
    if (!console_sync_file(refused.file)) {
        refused.error = errno != 0 ? errno : EIO;
        return false;
    }
    refused.unsynced = false;
    return true;
}

void refused_close(refused_file &refused)
{
    if (refused.file)
        std::fclose(refused.file);
    refused.file = nullptr;
}
