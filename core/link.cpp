/*
 * Assembles the controller's reply lines byte by byte in the line's fields and counts idle ticks
 * toward silence; send_command starts a fresh line for each reply.
 */
#include "core/link.h"

#include <cstring>

#include "core/line.h"

void send_command(torva_line &line, const char *command)
{
    line.platform.write_bytes(command, std::strlen(command));
    line.rx_len = 0;
    line.platform.purge_input();
}

bool receive_byte(torva_line &line, unsigned char byte)
{
    line.idle_ticks = 0;
    // rx_len never exceeds RX_STORE_LIMIT, so the terminator at index 20 always fits.
    if (byte >= RX_LOWEST_STORED_BYTE && line.rx_len < RX_STORE_LIMIT) {
        line.rx_line[line.rx_len] = static_cast<char>(byte);
        ++line.rx_len;
        line.rx_line[line.rx_len] = '\0';
    }
    if (byte == '\n') {
        line.line_ready = 1;
        line.rx_len = 0;
    } else {
        line.line_ready = 0;
    }
    // True from the eleventh stored character; false right after a line feed, since rx_len is then
    // 0.
    return line.rx_len > RX_LONGEST_REPLY;
}

void count_tick(torva_line &line)
{
    ++line.idle_ticks;
}

bool silence_reached(torva_line &line)
{
    if (line.idle_ticks <= RX_SILENT_TICKS)
        return false;
    line.idle_ticks = 0;
    return true;
}

void reset_link(torva_line &line)
{
    std::memset(line.rx_line, 0, sizeof line.rx_line);
    line.rx_len = 0;
    line.line_ready = 0;
    line.idle_ticks = 0;
}
