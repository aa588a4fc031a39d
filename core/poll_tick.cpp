#include "core/poll_tick.h"

#include "core/line.h"
#include "core/link.h"
#include "core/operator_actions.h"
#include "core/state_machine.h"

void run_poll_tick(torva_line &line)
{
    // The speed check runs after the receive so a reply completed in this
    // tick still reaches the protocol step: its command keeps line_ready.
    poll_receive(line);
    check_speed_edits(line);
    run_protocol_step(line);
}
