#include "core/poll_tick.h"

#include "core/state_machine.h"
#include "core/link.h"
#include "core/operator_actions.h"

void run_poll_tick(void)
{
    // The speed check runs after the receive so a reply completed in this
    // tick still reaches the protocol step: its command keeps line_ready.
    poll_receive();
    check_speed_edits();
    run_protocol_step();
}
