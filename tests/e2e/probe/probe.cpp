// Console probe run under Wine beside the program: reads the main window's
// controls and any message boxes from inside, presses buttons and holds ports.
// Each command prints one JSON document (or a plain status line) to stdout.
#include "probe_commands.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char main_class[] = "WINDOWS2";
const char dialog_class[] = "#32770";

// Writes text as a JSON string; control texts come from the program and may hold anything.
void print_json_string(const char *text)
{
    putchar('"');
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        if (*p == '"' || *p == '\\') {
            printf("\\%c", *p);
        } else if (*p == '\n') {
            fputs("\\n", stdout);
        } else if (*p == '\r') {
            fputs("\\r", stdout);
        } else if (*p == '\t') {
            fputs("\\t", stdout);
        } else if (*p < 0x20 || *p >= 0x7f) {
            printf("\\u%04x", *p);
        } else {
            putchar(*p);
        }
    }
    putchar('"');
}

void window_text(HWND window, char *buffer, int size)
{
    buffer[0] = 0;
    SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer));
    buffer[size - 1] = 0;
}

void print_rect_in(HWND parent, HWND child)
{
    RECT rect;
    GetWindowRect(child, &rect);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT *>(&rect), 2);
    printf("\"rect\": [%ld, %ld, %ld, %ld]", rect.left, rect.top, rect.right - rect.left,
           rect.bottom - rect.top);
}

int text_width_in(int stock_font, const char *text, int length)
{
    HDC dc = GetDC(NULL);
    HGDIOBJ previous = SelectObject(dc, GetStockObject(stock_font));
    SIZE size = {0, 0};
    GetTextExtentPoint32A(dc, text, length, &size);
    SelectObject(dc, previous);
    ReleaseDC(NULL, dc);
    return static_cast<int>(size.cx);
}

// WM_GETFONT answers 0 across processes under Wine, so an edit's font is told by where its characters
// stand: the span from the first character to the last, against the same text measured in the fonts
// it could have.
void print_text_spans(HWND edit, const char *text)
{
    int length = static_cast<int>(strlen(text));
    if (length < 2) {
        return;
    }
    LRESULT first = SendMessageA(edit, EM_POSFROMCHAR, 0, 0);
    LRESULT last = SendMessageA(edit, EM_POSFROMCHAR, static_cast<WPARAM>(length - 1), 0);
    int span = static_cast<short>(LOWORD(last)) - static_cast<short>(LOWORD(first));
    printf(", \"text_span\": %d, \"gui_font_span\": %d, \"system_font_span\": %d", span,
           text_width_in(DEFAULT_GUI_FONT, text, length - 1), text_width_in(SYSTEM_FONT, text, length - 1));
}

struct child_list {
    HWND parent;
    int count;
};

BOOL CALLBACK print_child(HWND child, LPARAM param)
{
    child_list *list = reinterpret_cast<child_list *>(param);
    if (GetParent(child) != list->parent) {
        return TRUE;
    }
    char class_name[64];
    char text[256];
    GetClassNameA(child, class_name, sizeof class_name);
    window_text(child, text, static_cast<int>(sizeof text));
    LONG style = GetWindowLongA(child, GWL_STYLE);
    LONG ex_style = GetWindowLongA(child, GWL_EXSTYLE);

    printf("%s\n    {\"id\": %d, \"class\": ", list->count == 0 ? "" : ",", GetDlgCtrlID(child));
    print_json_string(class_name);
    printf(", \"style\": %lu, \"exstyle\": %lu, ", static_cast<unsigned long>(style),
           static_cast<unsigned long>(ex_style));
    print_rect_in(list->parent, child);
    printf(", \"visible\": %s, \"text\": ", IsWindowVisible(child) ? "true" : "false");
    print_json_string(text);
    if (lstrcmpiA(class_name, "Button") == 0) {
        printf(", \"check\": %ld", static_cast<long>(SendMessageA(child, BM_GETCHECK, 0, 0)));
    }
    if (lstrcmpiA(class_name, "Edit") == 0) {
        print_text_spans(child, text);
    }
    printf("}");
    list->count++;
    return TRUE;
}

void print_children(HWND parent)
{
    child_list list = {parent, 0};
    printf("[");
    EnumChildWindows(parent, print_child, reinterpret_cast<LPARAM>(&list));
    printf("]");
}

void print_window(HWND window)
{
    char text[256];
    window_text(window, text, static_cast<int>(sizeof text));
    RECT outer;
    RECT client;
    POINT origin = {0, 0};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    ClientToScreen(window, &origin);
    printf("{\"found\": true, \"title\": ");
    print_json_string(text);
    printf(", \"outer\": [%ld, %ld, %ld, %ld], \"client\": [%ld, %ld], \"client_origin\": [%ld, %ld], "
           "\"visible\": %s, ",
           outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top, client.right,
           client.bottom, origin.x, origin.y, IsWindowVisible(window) ? "true" : "false");
    GUITHREADINFO thread_info;
    memset(&thread_info, 0, sizeof thread_info);
    thread_info.cbSize = sizeof thread_info;
    int focus_id = -1;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(window, NULL), &thread_info) && thread_info.hwndFocus != NULL) {
        focus_id = thread_info.hwndFocus == window ? 0 : GetDlgCtrlID(thread_info.hwndFocus);
    }
    printf("\"focus_id\": %d, ", focus_id);
    printf("\"children\": ");
    print_children(window);
    printf("}");
}

} // namespace

int cmd_window()
{
    HWND window = FindWindowA(main_class, NULL);
    if (window == NULL) {
        printf("{\"found\": false}\n");
        return 0;
    }
    print_window(window);
    printf("\n");
    return 0;
}

namespace {

struct box_list {
    int count;
};

BOOL CALLBACK print_box(HWND window, LPARAM param)
{
    char class_name[64];
    GetClassNameA(window, class_name, sizeof class_name);
    if (strcmp(class_name, dialog_class) != 0 || !IsWindowVisible(window)) {
        return TRUE;
    }
    box_list *list = reinterpret_cast<box_list *>(param);
    printf("%s\n", list->count == 0 ? "" : ",");
    print_window(window);
    list->count++;
    return TRUE;
}

} // namespace

// Every visible dialog of the desktop: message boxes and the About box.
int cmd_boxes()
{
    box_list list = {0};
    printf("[");
    EnumWindows(print_box, reinterpret_cast<LPARAM>(&list));
    printf("]\n");
    return 0;
}

namespace {

struct box_search {
    const char *caption;
    HWND found;
};

BOOL CALLBACK find_box(HWND window, LPARAM param)
{
    box_search *search = reinterpret_cast<box_search *>(param);
    char class_name[64];
    char text[256];
    GetClassNameA(window, class_name, sizeof class_name);
    window_text(window, text, static_cast<int>(sizeof text));
    if (strcmp(class_name, dialog_class) == 0 && IsWindowVisible(window) &&
        strcmp(text, search->caption) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

// Presses a dialog's button the way a click would (BM_CLICK), so the box closes through its own code.
int cmd_press(const char *caption, int button_id)
{
    box_search search = {caption, NULL};
    EnumWindows(find_box, reinterpret_cast<LPARAM>(&search));
    if (search.found == NULL) {
        printf("no box\n");
        return 2;
    }
    HWND button = GetDlgItem(search.found, button_id);
    if (button == NULL) {
        printf("no button\n");
        return 2;
    }
    PostMessageA(button, BM_CLICK, 0, 0);
    printf("pressed\n");
    return 0;
}

namespace {

int cmd_post(UINT message, WPARAM wparam)
{
    HWND window = FindWindowA(main_class, NULL);
    if (window == NULL) {
        printf("no window\n");
        return 2;
    }
    PostMessageA(window, message, wparam, 0);
    printf("posted\n");
    return 0;
}

double seconds_between(LARGE_INTEGER start, LARGE_INTEGER end, LARGE_INTEGER frequency)
{
    return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Sent messages are taken before posted ones, and posted ones before timers: a few posted WM_NULL
// keep the program's queue busy between two sent requests, so no tick (with its 100 ms port read)
// falls between them and each request costs only its own work plus the round trip.
void keep_queue_busy(HWND window)
{
    for (int i = 0; i < 20; ++i) {
        PostMessageA(window, WM_NULL, 0, 0);
    }
}

int compare_doubles(const void *a, const void *b)
{
    double left = *static_cast<const double *>(a);
    double right = *static_cast<const double *>(b);
    return (left > right) - (left < right);
}

enum { MAX_TIMED_REQUESTS = 1000 };

// Median seconds of one synchronous request: robust against the odd request that waits for the X
// server or for a tick under way. The first request, which waits for the tick under way, is left out.
double time_requests(HWND window, int count, bool paint)
{
    static double durations[MAX_TIMED_REQUESTS];
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (int i = 0; i <= count; ++i) {
        LARGE_INTEGER start;
        LARGE_INTEGER end;
        keep_queue_busy(window);
        QueryPerformanceCounter(&start);
        if (paint) {
            // The main window's own WM_PAINT only: the controls repaint on their own schedule.
            RedrawWindow(window, NULL, NULL, RDW_INVALIDATE | RDW_UPDATENOW | RDW_NOCHILDREN);
        } else {
            SendMessageA(window, WM_NULL, 0, 0);
        }
        QueryPerformanceCounter(&end);
        if (i > 0) {
            durations[i - 1] = seconds_between(start, end, frequency);
        }
    }
    qsort(durations, static_cast<size_t>(count), sizeof durations[0], compare_doubles);
    return durations[count / 2];
}

} // namespace

// Times COUNT full repaints of the main window done by the program's own thread, and as many empty
// round trips, so the paint's own cost is the difference of their medians.
int cmd_paint_time(int count)
{
    HWND window = FindWindowA(main_class, NULL);
    if (count < 1 || count > MAX_TIMED_REQUESTS) {
        printf("count out of range\n");
        return PROBE_USAGE_STATUS;
    }
    if (window == NULL) {
        printf("no window\n");
        return 2;
    }
    double round_trip = time_requests(window, count, false);
    double paint = time_requests(window, count, true);
    printf("{\"count\": %d, \"paint_ms\": %.3f, \"round_trip_ms\": %.3f}\n", count, paint * 1000.0,
           round_trip * 1000.0);
    return 0;
}

// Opens a port the way the program does (no sharing) and keeps it for a while, so the program finds it busy.
int cmd_hold(const char *port, int seconds)
{
    char path[100];
    snprintf(path, sizeof path, "\\\\.\\%s", port);
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        printf("open failed %lu\n", static_cast<unsigned long>(GetLastError()));
        return 2;
    }
    printf("held\n");
    fflush(stdout);
    Sleep(static_cast<DWORD>(seconds) * 1000u);
    CloseHandle(handle);
    return 0;
}

// Opens a port as the program does and writes one command, to check a COM mapping end to end.
int cmd_send(const char *port, const char *text)
{
    char path[100];
    snprintf(path, sizeof path, "\\\\.\\%s", port);
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        printf("open failed %lu\n", static_cast<unsigned long>(GetLastError()));
        return 2;
    }
    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    GetCommState(handle, &dcb);
    dcb.BaudRate = 300;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    SetCommState(handle, &dcb);
    DWORD written = 0;
    WriteFile(handle, text, static_cast<DWORD>(strlen(text)), &written, NULL);
    printf("sent %lu\n", static_cast<unsigned long>(written));
    CloseHandle(handle);
    return 0;
}

int cmd_command(int command_id)
{
    return cmd_post(WM_COMMAND, static_cast<WPARAM>(command_id));
}

int cmd_close()
{
    return cmd_post(WM_CLOSE, 0);
}
