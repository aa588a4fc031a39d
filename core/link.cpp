#include "core/link.h"

#include <cstring>

#include "core/platform_ops.h"
#include "core/commands.h"
#include "core/state_machine.h"

char rx_line[RX_LINE_SIZE];
int rx_len;
int line_ready;
int idle_ticks;

void send_command(const char *command)
{
    platform->write_bytes(command, std::strlen(command));
    rx_len = 0;
    platform->purge_input();
}

void send_and_expect(const char *command, int next_state)
{
    send_command(command);
    comm_state = next_state;
    line_ready = 0;
}

static void receive_byte(unsigned char byte)
{
    idle_ticks = 0;
    if (byte >= RX_LOWEST_STORED_BYTE && rx_len < RX_STORE_LIMIT) {
        rx_line[rx_len] = static_cast<char>(byte);
        ++rx_len;
        rx_line[rx_len] = '\0';
    }
    if (byte == '\n') {
        line_ready = 1;
        rx_len = 0;
    } else {
        line_ready = 0;
    }
    // No reply is this long: ask the controller to stop and start afresh.
    if (rx_len > RX_LONGEST_REPLY)
        send_command(CMD_STOP);
}

void poll_receive(void)
{
    ++idle_ticks;
    unsigned char byte = 0;
    for (int count = 0; count < RX_MAX_BYTES_PER_TICK && platform->read_byte(&byte); ++count)
        receive_byte(byte);
    if (idle_ticks > RX_SILENT_TICKS) {
        idle_ticks = 0;
        comm_state = ST_SYNC;
    }
}

void reset_link(void)
{
    std::memset(rx_line, 0, sizeof rx_line);
    rx_len = 0;
    line_ready = 0;
    idle_ticks = 0;
}
