#include "core/startup.h"

#include "core/platform_ops.h"
#include "core/state_machine.h"

void start_line(void)
{
    platform->sleep_ms(RTS_LOW_BEFORE_WAKE_MS);
    platform->set_rts(1);
    wake_controller();
}
