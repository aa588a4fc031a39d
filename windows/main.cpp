// Process entry: registers the window class, shows the main window with its
// poll timer, opens the programming box's port, wakes the controller and runs
// the message loop.
#include <windows.h>

#include "windows/app.h"
#include "windows/platform.h"
#include "core/poll_tick.h"
#include "windows/res/resource_ids.h"
#include "core/startup.h"
#include "windows/port_config.h"
#include "windows/controls.h"

HINSTANCE app_instance;
HWND main_hwnd;
int erase_pending = 1;
torva_line window_line;
serial_port window_port;

enum {
    TITLE_SIZE = 100,
    WINDOW_WIDTH = 460,
    WINDOW_HEIGHT = 600,
};

static char window_title[TITLE_SIZE];
static char window_class[TITLE_SIZE];

static ATOM register_main_class(HINSTANCE instance)
{
    WNDCLASSEXA wcex;
    ZeroMemory(&wcex, sizeof wcex);
    wcex.cbSize = sizeof wcex;
    wcex.style = CS_HREDRAW | CS_VREDRAW;
    wcex.lpfnWndProc = main_window_proc;
    wcex.cbClsExtra = 0;
    wcex.cbWndExtra = 0;
    wcex.hInstance = instance;
    wcex.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_MAIN));
    wcex.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wcex.hbrBackground = CreateSolidBrush(WINDOW_COLOUR);
    wcex.lpszMenuName = MAKEINTRESOURCEA(IDR_MAIN);
    wcex.lpszClassName = window_class;
    wcex.hIconSm = LoadIconA(instance, MAKEINTRESOURCEA(IDI_MAIN_SMALL));
    return RegisterClassExA(&wcex);
}

static int create_main_window(HINSTANCE instance, int show_command)
{
    app_instance = instance;
    HWND window = CreateWindowExA(0, window_class, window_title, WS_OVERLAPPEDWINDOW, 0, 0, WINDOW_WIDTH,
                                  WINDOW_HEIGHT, NULL, NULL, instance, NULL);
    if (window == NULL)
        return 0;
    main_hwnd = window;
    SetTimer(main_hwnd, TIMER_POLL, POLL_PERIOD_MS, NULL);
    // Shown and painted before the port is looked for, so start-up error
    // boxes appear over the window.
    ShowWindow(main_hwnd, show_command);
    UpdateWindow(main_hwnd);
    return 1;
}

static int run_message_loop(HACCEL accelerators)
{
    MSG msg;
    ZeroMemory(&msg, sizeof msg);
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        // The message's own window: while a child control has the focus, the
        // About keys go to that control and do nothing.
        if (!TranslateAcceleratorA(msg.hwnd, accelerators, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return static_cast<int>(msg.wParam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous_instance, LPSTR command_line, int show_command)
{
    (void)previous_instance;
    (void)command_line;
    install_win32_platform(window_line);

    LoadStringA(instance, IDS_TITLE, window_title, TITLE_SIZE);
    LoadStringA(instance, IDR_MAIN, window_class, TITLE_SIZE);
    register_main_class(instance);
    // No window is a failure: end with a failure code, without a word.
    if (!create_main_window(instance, show_command))
        return 1;
    HACCEL accelerators = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(IDR_MAIN));

    open_comm_port();
    start_line(window_line);
    return run_message_loop(accelerators);
}
