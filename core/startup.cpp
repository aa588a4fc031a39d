/*
 * Holds RTS low, raises it, then wakes the controller, in that order.
 */
#include "core/startup.h"

#include "core/line.h"
#include "core/state_machine.h"

void start_line(torva_line &line)
{
    line.platform.sleep_ms(RTS_LOW_BEFORE_WAKE_MS);
    line.platform.set_rts(1);
    wake_controller(line);
}
