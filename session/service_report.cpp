/*
 * Paces what a long-running command tells its service manager, keeping in one service_report what
 * was told and when. service_report_start must run first: it clears the record, asks whether a
 * manager listens and, only then, for the watchdog period, and sets both timestamps to -1e9 so the
 * first status and the first ping are never held back. Each later call returns without sending
 * when no manager listens, when it was already told, or when its pacing interval has not passed.
 */
#include "session/service_report.h"

#include "session/console.h"
#include "session/service_manager.h"

namespace {

// A status that changes with every unit is told at most this often.
const double STATUS_EVERY_SECONDS = 1.0;

void tell_status(service_report &report, const std::string &status, const char *before)
{
    report.status = status;
    report.status_at = console_monotonic_seconds();
    // before is put in front, so READY=1 and its status reach the manager in one datagram.
    service_manager_tell((before + std::string("STATUS=") + status).c_str());
}

} // namespace

void service_report_start(service_report &report)
{
    report = service_report{};
    report.listening = service_manager_listens();
    report.watchdog_seconds = report.listening ? service_watchdog_seconds() : 0.0;
    report.status_at = report.pinged_at = -1e9;
}

void service_report_ready(service_report &report, const std::string &status)
{
    if (!report.listening || report.ready)
        return;
    report.ready = true;
    tell_status(report, status, "READY=1\n");
}

void service_report_status(service_report &report, const std::string &status)
{
    if (report.listening && status != report.status &&
        console_monotonic_seconds() - report.status_at >= STATUS_EVERY_SECONDS)
        tell_status(report, status, "");
}

void service_report_alive(service_report &report)
{
    if (report.watchdog_seconds <= 0.0)
        return;
    const double now = console_monotonic_seconds();
    // Half the period: with a 10 s watchdog, pings go out at most every 5 s, whenever the caller
    // happens to call.
    if (now - report.pinged_at < report.watchdog_seconds / 2)
        return;
    report.pinged_at = now;
    service_manager_tell("WATCHDOG=1");
}

void service_report_stopping(service_report &report)
{
    if (!report.listening || report.stopping)
        return;
    report.stopping = true;
    service_manager_tell("STOPPING=1");
}
