/*
 * Finds the programming box's serial port through the serial-device map and opens it into
 * window_port, turning any failure into a message and process exit with code 1. open_comm_port
 * asks search_serial_map for one candidate and tells a missing map from a map naming no box. It
 * then hands that device to serial_port_open, and fail_to_configure maps each non-OK status to its
 * text.
 */
#include "windows/port_config.h"

#include <windows.h>

#include <cstdio>

#include "core/serial_port.h"
#include "windows/app.h"
#include "windows/serial_map.h"

enum {
    TIMEOUT_WRITE_FAILURE_WAIT_MS = 10000,
};

static void fail_with_box(const char *text)
{
    MessageBoxA(NULL, text, "Error", MB_OK);
    ExitProcess(1);
}

static void fail_to_configure(port_status status)
{
    switch (status) {
    case PORT_GET_STATE_FAILED:
        fail_with_box("Error - Couldn't get comm state");
        break;
    case PORT_SET_STATE_FAILED:
        fail_with_box("Error - Couldn't set comm state");
        break;
    case PORT_GET_TIMEOUTS_FAILED:
        fail_with_box("Error - Couldn't get Comm timeouts");
        break;
    case PORT_SET_TIMEOUTS_FAILED:
        std::printf("Error - Couldn't set Comm timeouts\n");
        std::fflush(stdout);
        // A failed timeout write prints to the console instead of a box, then waits 10 seconds
        // before exiting.
        Sleep(TIMEOUT_WRITE_FAILURE_WAIT_MS);
        ExitProcess(1);
        break;
    default:
        // Every way the open itself can fail reads the same to the user.
        fail_with_box("Error - Serial port already in use");
        break;
    }
}

void open_comm_port(void)
{
    port_candidate first;
    // Capacity 1 keeps only the first match in try order.
    int found = search_serial_map(&first, 1);
    if (found == SERIAL_MAP_MISSING)
        fail_with_box("Error - could not detect any serial communication devices\n"
                      "Check interface is plugged in and power turned on");
    if (found == 0)
        fail_with_box("Could not detect programming box\nCheck box is connected and powered on");

    // The first name found decides, even if its port then fails to open.
    port_status status = serial_port_open(window_port, first.device);
    if (status != PORT_OK)
        fail_to_configure(status);
}
