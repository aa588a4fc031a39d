// The station's audit log: one JSON record per line, only ever appended to,
// each record on the disk before the station goes on.
#pragma once

#include <cstdio>

#include "audit/unit_record.h"

struct audit_log {
    std::FILE *file;
    const char *path;
    // The errno of the write or sync that failed; 0 while none has. Once it
    // failed, nothing more is written.
    int error;
};

// Opens for appending, locks the log for this station alone (a log another
// station holds is refused, said on stderr) and syncs once, so a log that
// cannot reach the disk stops the station before any unit. A log whose last
// record was torn (no line feed at its end, as a full disk or a power cut
// leaves it) gets a line feed first, said on stderr, so the next record is a
// line of its own; old lines are never rewritten. A newly made log's folder
// is synced too.
bool audit_log_open(audit_log &log, const char *path);
// Writes the record and syncs it; false, said on stderr with the failed
// call's reason, when that failed now or before.
bool audit_log_append(audit_log &log, const unit_record &record);
bool audit_log_close(audit_log &log);
