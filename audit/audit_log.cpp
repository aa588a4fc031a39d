#include "audit/audit_log.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "audit/disk.h"
#include "audit/log_chain.h"

namespace {

bool fail(const char *what, const char *path)
{
    std::fprintf(stderr, "torvactl: cannot %s the audit log %s (%s)\n", what, path, std::strerror(errno));
    return false;
}

// True when the log is empty or its last byte ends a line.
bool ends_with_line_feed(std::FILE *file)
{
    if (std::fseek(file, 0, SEEK_END) != 0 || std::ftell(file) <= 0)
        return true;
    if (std::fseek(file, -1, SEEK_END) != 0)
        return true;
    const int last = std::fgetc(file);
    // Reading and appending take a seek in between.
    std::fseek(file, 0, SEEK_END);
    return last == '\n' || last == EOF;
}

} // namespace

bool audit_log_open(audit_log &log, const char *path)
{
    log.path = path;
    log.error = 0;
    const bool is_new = console_path_kind_of(path) == PATH_MISSING;
    log.file = std::fopen(path, "a+b");
    if (!log.file)
        return fail("open for appending", path);
    // One station owns the log: records of two would interleave with no
    // single order, and the log is the line's record of what was done.
    const console_file_lock lock = console_lock_file(log.file);
    if (lock != FILE_LOCKED) {
        if (lock == FILE_LOCK_HELD_ELSEWHERE)
            std::fprintf(stderr, "torvactl: the audit log %s is in use by another station; nothing was opened\n",
                         path);
        else
            fail("lock", path);
        std::fclose(log.file);
        log.file = nullptr;
        return false;
    }
    // Unbuffered: a record's line, built whole, goes out in one write.
    std::setvbuf(log.file, nullptr, _IONBF, 0);
    if (!ends_with_line_feed(log.file)) {
        std::fprintf(stderr,
                     "torvactl: the audit log %s ends in a torn record (no line feed); a line feed is added so "
                     "the next record starts a line of its own\n",
                     path);
        std::fputc('\n', log.file);
    }
    // A log that cannot reach the disk would lose units silently: find out
    // before the first unit is written.
    if (!console_sync_file(log.file) || (is_new && !console_sync_folder_of(path))) {
        fail("write to the disk", path);
        std::fclose(log.file);
        log.file = nullptr;
        return false;
    }
    chain_tail tail;
    if (!find_chain_tail(log.file, tail)) {
        fail("read back the last record of", path);
        std::fclose(log.file);
        log.file = nullptr;
        return false;
    }
    log.seq = tail.seq;
    std::memcpy(log.head, tail.head, sizeof log.head);
    return true;
}

bool audit_log_append(audit_log &log, const unit_record &record)
{
    if (log.error == 0) {
        unit_record chained = record;
        chained.seq = log.seq + 1;
        std::memcpy(chained.prev, log.head, sizeof chained.prev);
        std::string line;
        print_unit_json(line, chained);
        char head[SHA256_HEX_SIZE];
        if (!sha256_hex(line.data(), line.size(), head)) {
            std::fprintf(stderr,
                         "torvactl: cannot chain the audit log %s: the system's SHA-256 failed; the station stops\n",
                         log.path);
            return false;
        }
        // The reason is kept from the call that failed: errno belongs to each
        // box's thread, and its last call on its port would say something else.
        errno = 0;
        if (std::fwrite(line.data(), 1, line.size(), log.file) != line.size() || !console_sync_file(log.file))
            log.error = errno != 0 ? errno : EIO;
        if (log.error == 0) {
            log.seq = chained.seq;
            std::memcpy(log.head, head, sizeof log.head);
        }
    }
    if (log.error == 0)
        return true;
    std::fprintf(stderr, "torvactl: cannot write the audit log %s (%s): the station stops\n", log.path,
                 std::strerror(log.error));
    return false;
}

bool audit_log_close(audit_log &log)
{
    if (!log.file)
        return true;
    const bool closed = std::fclose(log.file) == 0;
    log.file = nullptr;
    return closed || fail("close", log.path);
}
