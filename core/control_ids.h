// Identifiers of the main window's controls and of the commands that share
// their range: the names by which the core reaches the controls through the
// seam, in the window and in torvactl's controls alike.
#pragma once

#define ID_EDIT_SPEED_NC 502
#define ID_EDIT_SPEED_P 503
#define ID_EDIT_SPEED_N 504
#define ID_GROUP_DIRECTION 505
#define ID_RADIO_CW 506
#define ID_RADIO_CCW 507
#define ID_RADIO_NOREV 509
#define ID_RADIO_TIMED_N 510
#define ID_RADIO_CONT_N 511
#define ID_BUTTON_SEND 513
#define CMD_RTS_ON 514
#define CMD_RTS_OFF 515
#define ID_BUTTON_READ 516
#define ID_RADIO_TIMED_NC 517

#define ID_OPERATOR_FIRST 502
#define ID_OPERATOR_LAST 517
