// The station's audit log: one JSON record per line, only ever appended to,
// each record on the disk before the station goes on.
#pragma once

#include <cstdint>
#include <cstdio>

#include "audit/unit_record.h"

struct audit_log {
    std::FILE *file;
    const char *path;
    // The errno of the write or sync that failed; 0 while none has. Once it
    // failed, nothing more is written.
    int error;
    // The chain's end: the last record's seq (0: none yet) and the SHA-256 of
    // its line ("" for none), which the next record's prev holds.
    std::uint64_t seq;
    char head[SHA256_HEX_SIZE];
};

// Opens for appending, locks the log for this station alone (a log another
// station holds is refused, said on stderr) and syncs once, so a log that
// cannot reach the disk stops the station before any unit. A log whose last
// record was torn (no line feed at its end, as a full disk or a power cut
// leaves it) gets a line feed first, said on stderr, so the next record is a
// line of its own; old lines are never rewritten. A newly made log's folder
// is synced too. The chain continues from the log's last whole record; a log
// that has none, or was written before records were chained, starts it at
// the next record.
bool audit_log_open(audit_log &log, const char *path);
// Gives the record its place in the chain, writes its line in one write and
// syncs it; false, said on stderr with the failed call's reason, when that
// failed now or before. Callers that share the log hold the shared lock
// around it.
bool audit_log_append(audit_log &log, const unit_record &record);
bool audit_log_close(audit_log &log);
