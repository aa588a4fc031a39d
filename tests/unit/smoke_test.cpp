/*
 * Checks that two poll ticks from ST_WAKE put "*3WIR" and then "*stop" on the fake wire.
 */
#include <gtest/gtest.h>

#include "core/poll_tick.h"
#include "core/state_machine.h"
#include "tests/unit/fake_platform.h"

TEST(WakeUp, SendsWakeThenFirstStopOnSecondTick)
{
    fake_platform &port = install_fake_platform();
    comm_state = ST_WAKE;
    run_poll_tick();
    run_poll_tick();
    EXPECT_EQ(port.wire(), "*3WIR*stop");
}
