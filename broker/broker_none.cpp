// A build without an MQTT client (Debian has none for MinGW-w64): --publish
// and collect are refused before anything starts, so none of this runs.
#include "broker/broker.h"
#include "broker/collector.h"
#include "broker/publisher.h"

bool broker_available()
{
    return false;
}

publisher *publisher_start(const publisher_config &)
{
    return nullptr;
}

bool publisher_connected(const publisher *)
{
    return false;
}

void publisher_stop(publisher *) {}

collect_end run_collect(const collect_request &)
{
    return COLLECT_LOG_FAILED;
}
