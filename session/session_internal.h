// What the session's files share among themselves; the rest of torvactl
// uses session.h.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "session/session.h"
#include "core/platform_ops.h"

#if defined(__GNUC__)
__attribute__((format(printf, 4, 5)))
#endif
int session_fail(session &line, std::FILE *err, int code, const char *format, ...);
void session_progress(const session &line, const char *text);
void session_tick(session &line);
// The line moved: its watcher hears of it.
void session_show_life(const session &line);
// An interrupt, the box gone or the trace unwritable: stop after the
// command in flight.
bool session_must_stop(const session &line);
int session_stop_exit(session &line, std::FILE *err);
void session_reset_transcript(session &line);
bool session_reply_is_ok(const transcript_entry &entry);
// "C-N", "direction", ...; null for a command that sets nothing.
const char *session_setting_label(const char *command);
// The seam the core runs over: the port, the controls and the trace.
platform_seam session_platform(session &line);
// One trace line of event with its JSON fields (",\"key\":value..." or "").
void session_trace_event(session &line, const char *event, const char *fields);
bool session_past(double deadline);
double session_deadline_after(double seconds);
