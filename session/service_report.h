// What a command that runs for months (the station, the collector) tells the
// service manager that runs it, paced so the manager hears enough and no
// more: READY=1 once, STATUS= when it changed but at most once a second,
// WATCHDOG=1 every half of the watchdog's period while the caller finds all
// alive, STOPPING=1 once. Nothing at all when no manager listens.
#pragma once

#include <string>

struct service_report {
    bool listening;
    bool ready;
    bool stopping;
    // The status last told, and when (the monotonic clock).
    std::string status;
    double status_at;
    // 0: no watchdog.
    double watchdog_seconds;
    double pinged_at;
};

void service_report_start(service_report &report);
// READY=1 with the status, the first time only.
void service_report_ready(service_report &report, const std::string &status);
void service_report_status(service_report &report, const std::string &status);
// WATCHDOG=1 when it is due; only call it when all is alive.
void service_report_alive(service_report &report);
void service_report_stopping(service_report &report);
