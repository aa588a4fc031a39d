// The programming box's port through the Win32 communications calls.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core/port_names.h"
#include "core/serial_port.h"
#include "windows/serial_map.h"

enum {
    PORT_BAUD_RATE = 300,
    PORT_QUEUE_SIZE = 20,
};

static HANDLE handle_of(const serial_port &port)
{
    return reinterpret_cast<HANDLE>(port.handle);
}

// Counts as found only when the query succeeds and the data is a usable port
// name; the buffer is the size the window has always queried with.
static bool query_port_name(HKEY key, const char *value_name, char *port_name, DWORD size)
{
    DWORD type = 0;
    DWORD cbData = size;
    LONG result = RegQueryValueExA(key, value_name, NULL, &type, reinterpret_cast<BYTE *>(port_name), &cbData);
    if (result != ERROR_SUCCESS)
        return false;
    return accept_port_name(port_name, cbData, size);
}

static int collect_port_names(HKEY key, port_candidate *list, int capacity)
{
    int count = 0;
    char value_name[DEVICE_PATH_SIZE];
    char port_name[PORT_NAME_SIZE];
    for (unsigned index = 0; index < PORT_VALUE_NAME_COUNT && count < capacity; ++index) {
        if (!format_port_value_name(index, value_name, sizeof value_name) ||
            !query_port_name(key, value_name, port_name, static_cast<DWORD>(sizeof port_name)))
            continue;
        std::snprintf(list[count].device, sizeof list[count].device, "%s", port_name);
        std::snprintf(list[count].note, sizeof list[count].note, "%s", value_name);
        ++count;
    }
    return count;
}

int search_serial_map(port_candidate *list, int capacity)
{
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return SERIAL_MAP_MISSING;
    int count = collect_port_names(key, list, capacity);
    RegCloseKey(key);
    return count;
}

int serial_port_candidates(port_candidate *list, int capacity)
{
    int count = search_serial_map(list, capacity);
    return count < 0 ? 0 : count;
}

const char *serial_port_search_rule(void)
{
    return "the serial-device map (HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM), as the window searches it:\n"
           "\\Device\\silabser0, \\Device\\slabser0, then \\Device\\VCP0 to \\Device\\VCP29.";
}

static void note_error(serial_port &port, DWORD code)
{
    char *error_detail = port.error_detail;
    const std::size_t detail_size = sizeof port.error_detail;
    error_detail[0] = '\0';
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0,
                                  error_detail, static_cast<DWORD>(detail_size), NULL);
    if (length == 0)
        std::snprintf(error_detail, detail_size, "system error %lu", static_cast<unsigned long>(code));
    // The system's texts end in a line break the caller adds itself.
    std::size_t end = std::strlen(error_detail);
    while (end > 0 && std::strchr("\r\n .", error_detail[end - 1]) != NULL)
        error_detail[--end] = '\0';
}

static port_status fail(serial_port &port, port_status status)
{
    note_error(port, GetLastError());
    CloseHandle(handle_of(port));
    port.handle = -1;
    return status;
}

static port_status status_of_create_error(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return PORT_NOT_FOUND;
    // A COM port another program has open refuses a second open this way.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return PORT_BUSY;
    default:
        return PORT_OPEN_FAILED;
    }
}

static port_status set_line(HANDLE comm_port)
{
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(comm_port, &dcb))
        return PORT_GET_STATE_FAILED;
    dcb.BaudRate = PORT_BAUD_RATE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fAbortOnError = FALSE;
    // RTS stays low until start-up raises it half a second from now.
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    // Else the bytes 0x11 and 0x13 would be taken as flow control.
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    if (!SetCommState(comm_port, &dcb))
        return PORT_SET_STATE_FAILED;
    return PORT_OK;
}

static port_status set_timeouts(HANDLE comm_port)
{
    COMMTIMEOUTS timeouts;
    ZeroMemory(&timeouts, sizeof timeouts);
    if (!GetCommTimeouts(comm_port, &timeouts))
        return PORT_GET_TIMEOUTS_FAILED;
    // A one-byte read gives up after at most 102 ms: the tick's pace.
    timeouts.ReadIntervalTimeout = 100;
    timeouts.ReadTotalTimeoutMultiplier = 2;
    timeouts.ReadTotalTimeoutConstant = 100;
    timeouts.WriteTotalTimeoutMultiplier = 2;
    timeouts.WriteTotalTimeoutConstant = 100;
    if (!SetCommTimeouts(comm_port, &timeouts))
        return PORT_SET_TIMEOUTS_FAILED;
    return PORT_OK;
}

port_status serial_port_open(serial_port &port, const char *device)
{
    port.error_detail[0] = '\0';
    serial_port_close(port);
    char path[DEVICE_PATH_SIZE];
    if (!format_device_path(device, path, sizeof path)) {
        std::snprintf(port.error_detail, sizeof port.error_detail, "%s", "port name too long");
        return PORT_NOT_FOUND;
    }
    // No sharing: a port another program holds is refused here, before its
    // modem lines are touched.
    HANDLE comm_port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (comm_port == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        note_error(port, code);
        return status_of_create_error(code);
    }
    port.handle = reinterpret_cast<std::intptr_t>(comm_port);
    port.gone = false;
    SetupComm(comm_port, PORT_QUEUE_SIZE, PORT_QUEUE_SIZE);
    port_status status = set_line(comm_port);
    if (status == PORT_OK)
        status = set_timeouts(comm_port);
    if (status != PORT_OK)
        return fail(port, status);
    return PORT_OK;
}

bool serial_port_is_open(const serial_port &port)
{
    return port.handle != -1;
}

// The errors a USB serial driver gives once its device is unplugged; a time-out
// is none of them.
static bool means_device_gone(DWORD code)
{
    switch (code) {
    case ERROR_BAD_COMMAND:
    case ERROR_ACCESS_DENIED:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
        return true;
    default:
        return false;
    }
}

static void note_failure(serial_port &port, DWORD code)
{
    if (port.gone || !means_device_gone(code))
        return;
    port.gone = true;
    note_error(port, code);
}

bool serial_port_gone(const serial_port &port)
{
    return port.gone;
}

void serial_port_write(serial_port &port, const char *bytes, std::size_t count)
{
    if (port.handle == -1 || port.gone)
        return;
    DWORD actual_write = 0;
    if (!WriteFile(handle_of(port), bytes, static_cast<DWORD>(count), &actual_write, NULL))
        note_failure(port, GetLastError());
}

int serial_port_read_byte(serial_port &port, unsigned char *byte)
{
    if (port.handle == -1 || port.gone)
        return 0;
    // Only the count decides: a failed read ends the tick's reading like an
    // empty one.
    char receivestring[1];
    DWORD actual_read = 0;
    if (!ReadFile(handle_of(port), receivestring, 1, &actual_read, NULL))
        note_failure(port, GetLastError());
    if (actual_read == 0)
        return 0;
    *byte = static_cast<unsigned char>(receivestring[0]);
    return 1;
}

void serial_port_purge_input(serial_port &port)
{
    if (port.handle != -1)
        PurgeComm(handle_of(port), PURGE_RXABORT | PURGE_RXCLEAR);
}

void serial_port_set_rts(serial_port &port, int raised)
{
    if (port.handle != -1)
        EscapeCommFunction(handle_of(port), raised ? SETRTS : CLRRTS);
}

void serial_port_close(serial_port &port)
{
    if (port.handle == -1)
        return;
    CloseHandle(handle_of(port));
    port.handle = -1;
    port.gone = false;
}

const char *serial_port_error_detail(const serial_port &port)
{
    return port.error_detail;
}

// The drivers' latency settings are in the Device Manager, not where a
// program can read them.
int serial_port_latency_ms(const serial_port &)
{
    return -1;
}

const char *serial_port_latency_file(const serial_port &)
{
    return "";
}

bool serial_port_details(const char *, port_details &)
{
    return false;
}
