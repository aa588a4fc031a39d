// Resource and command identifiers shared by the resource script and the code.
#pragma once

#define IDS_TITLE 103
#define IDD_ABOUT 103
#define CMD_ABOUT 104
#define CMD_EXIT 105
#define IDI_MAIN 107
#define IDI_MAIN_SMALL 108
#define IDR_MAIN 109
// The About box's icon control names this icon; see about.cpp.
#define IDI_ABOUT_PICTURE 128

#define IDC_STATIC_TEXT -1
