#include "core/link.h"

#include <cstring>

#include "core/platform_ops.h"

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

bool receive_byte(unsigned char byte)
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
    return rx_len > RX_LONGEST_REPLY;
}

void count_tick(void)
{
    ++idle_ticks;
}

bool silence_reached(void)
{
    if (idle_ticks <= RX_SILENT_TICKS)
        return false;
    idle_ticks = 0;
    return true;
}

void reset_link(void)
{
    std::memset(rx_line, 0, sizeof rx_line);
    rx_len = 0;
    line_ready = 0;
    idle_ticks = 0;
}
