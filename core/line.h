// One line to one controller: everything the core keeps between calls, held
// in one value. The window holds one; torvactl holds one per programming box.
// Every core function is handed the line it works on, so lines in one process
// (on one thread each, or taking turns) never share any state.
#pragma once

#include <cstdint>

#include "core/link.h"
#include "core/operator_actions.h"
#include "core/platform_ops.h"
#include "core/state_machine.h"

struct torva_line {
    // The seam this line calls, with the context that names its own port and
    // controls to the platform.
    platform_seam platform{};

    // Receive (link.cpp). The reply line: the characters stored since the
    // line began, NUL-terminated. After a line feed it keeps the finished line
    // until the next stored character overwrites it from the start.
    char rx_line[RX_LINE_SIZE]{};
    int rx_len = 0;
    // 1 exactly when the last byte read was a line feed.
    int line_ready = 0;
    // Ticks since a byte was last read.
    int idle_ticks = 0;

    // Protocol (state_machine.cpp). 0 until start-up wakes the controller.
    protocol_state comm_state;
    // Counts sync steps 0..4; "*stop" is sent on the steps that find it at 0.
    std::int32_t stop_retry = 0;
    // Texts the read-back fills: painted after "IDNum: " and "Code: ", and
    // the three speeds as the controller gave them.
    char idnum_text[DISPLAY_TEXT_SIZE]{};
    char code_text[DISPLAY_TEXT_SIZE]{};
    char speed_nc_text[DISPLAY_TEXT_SIZE]{};
    char speed_n_text[DISPLAY_TEXT_SIZE]{};
    char speed_p_text[DISPLAY_TEXT_SIZE]{};

    // Operator actions (operator_actions.cpp). Set when the field loses the
    // focus; the next tick checks and sends it.
    int ncon_pending = 0;
    int ntrl_pending = 0;
    int phse_pending = 0;
    // The last text read from each field for sending, or its clamped replacement.
    char ncon_entry[SPEED_ENTRY_SIZE]{};
    char ntrl_entry[SPEED_ENTRY_SIZE]{};
    char phse_entry[SPEED_ENTRY_SIZE]{};
};
