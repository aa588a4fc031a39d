#include "windows/port_config.h"

#include <cstdio>

#include "core/port_names.h"

HANDLE comm_port = INVALID_HANDLE_VALUE;
int comm_port_ready = 0;

static char port_name[PORT_NAME_SIZE];
static char txt_buf_2[DEVICE_PATH_SIZE];

enum {
    PORT_BAUD_RATE = 300,
    PORT_QUEUE_SIZE = 20,
    TIMEOUT_WRITE_FAILURE_WAIT_MS = 10000,
};

static void fail_with_box(const char *text)
{
    MessageBoxA(NULL, text, "Error", MB_OK);
    ExitProcess(1);
}

// Queries one value of the serial-device map into port_name. Counts as found
// only when the query succeeds and the data is a usable port name.
static bool query_port_name(HKEY key, const char *value_name)
{
    DWORD type = 0;
    DWORD cbData = sizeof port_name;
    LONG result = RegQueryValueExA(key, value_name, NULL, &type,
                                   reinterpret_cast<BYTE *>(port_name), &cbData);
    if (result != ERROR_SUCCESS)
        return false;
    return accept_port_name(port_name, cbData, sizeof port_name);
}

static bool find_port_name(HKEY key)
{
    for (unsigned index = 0; index < PORT_VALUE_NAME_COUNT; ++index) {
        if (format_port_value_name(index, txt_buf_2, sizeof txt_buf_2) && query_port_name(key, txt_buf_2))
            return true;
    }
    return false;
}

static void configure_line(void)
{
    SetupComm(comm_port, PORT_QUEUE_SIZE, PORT_QUEUE_SIZE);

    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(comm_port, &dcb))
        fail_with_box("Error - Couldn't get comm state");
    dcb.BaudRate = PORT_BAUD_RATE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fAbortOnError = FALSE;
    // RTS stays low until start-up raises it half a second from now.
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!SetCommState(comm_port, &dcb))
        fail_with_box("Error - Couldn't set comm state");

    COMMTIMEOUTS mytimeouts;
    ZeroMemory(&mytimeouts, sizeof mytimeouts);
    if (!GetCommTimeouts(comm_port, &mytimeouts))
        fail_with_box("Error - Couldn't get Comm timeouts");
    // A one-byte read gives up after at most 102 ms: the tick's pace.
    mytimeouts.ReadIntervalTimeout = 100;
    mytimeouts.ReadTotalTimeoutMultiplier = 2;
    mytimeouts.ReadTotalTimeoutConstant = 100;
    mytimeouts.WriteTotalTimeoutMultiplier = 2;
    mytimeouts.WriteTotalTimeoutConstant = 100;
    if (!SetCommTimeouts(comm_port, &mytimeouts)) {
        std::printf("Error - Couldn't set Comm timeouts\n");
        std::fflush(stdout);
        Sleep(TIMEOUT_WRITE_FAILURE_WAIT_MS);
        ExitProcess(1);
    }
}

void open_comm_port(void)
{
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        fail_with_box("Error - could not detect any serial communication devices\n"
                      "Check interface is plugged in and power turned on");
    bool found = find_port_name(key);
    RegCloseKey(key);
    if (!found)
        fail_with_box("Could not detect programming box\nCheck box is connected and powered on");

    // The first name found decides, even if its port then fails to open.
    if (!format_device_path(port_name, txt_buf_2, sizeof txt_buf_2))
        fail_with_box("Error - Serial port already in use");
    comm_port = CreateFileA(txt_buf_2, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (comm_port == INVALID_HANDLE_VALUE)
        fail_with_box("Error - Serial port already in use");

    configure_line();
    comm_port_ready = 1;
}
