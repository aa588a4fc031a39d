// The probe's commands, run by its one-shot command line and by its serve loop (probe_main.cpp). Each
// prints its answer to stdout (one JSON document or a plain status line) and returns the exit status.
#ifndef TORVA_PROBE_COMMANDS_H
#define TORVA_PROBE_COMMANDS_H

enum { PROBE_USAGE_STATUS = 64 };

int cmd_window();
int cmd_boxes();
int cmd_press(const char *caption, int button_id);
int cmd_command(int command_id);
int cmd_close();
int cmd_paint_time(int count);
int cmd_hold(const char *port, int seconds);
int cmd_send(const char *port, const char *text);

#endif
