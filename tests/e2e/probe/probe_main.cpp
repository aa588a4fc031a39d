// torva_probe's entry: one command from the command line, or `serve`: one request per line of stdin
// (its fields separated by tabs, as a caption may hold spaces), each answered with the command's output
// and then an end line "#end STATUS". Serving saves the tests a Wine process start for every look.
#include "probe_commands.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char end_marker[] = "#end";

enum { MAX_REQUEST = 1024, MAX_FIELDS = 4 };

// A number argument: the whole field, within int.
bool parse_int(const char *text, int *value)
{
    char *end = NULL;
    long parsed = strtol(text, &end, 10);
    if (end == text || *end != 0 || parsed < INT_MIN || parsed > INT_MAX) {
        printf("not a number: %.40s\n", text);
        return false;
    }
    *value = static_cast<int>(parsed);
    return true;
}

int run_window(const char *const *) { return cmd_window(); }
int run_boxes(const char *const *) { return cmd_boxes(); }
int run_close(const char *const *) { return cmd_close(); }
int run_send(const char *const *arguments) { return cmd_send(arguments[0], arguments[1]); }

int run_press(const char *const *arguments)
{
    int button_id = 0;
    return parse_int(arguments[1], &button_id) ? cmd_press(arguments[0], button_id) : PROBE_USAGE_STATUS;
}

int run_command(const char *const *arguments)
{
    int command_id = 0;
    return parse_int(arguments[0], &command_id) ? cmd_command(command_id) : PROBE_USAGE_STATUS;
}

int run_paint_time(const char *const *arguments)
{
    int count = 0;
    return parse_int(arguments[0], &count) ? cmd_paint_time(count) : PROBE_USAGE_STATUS;
}

int run_hold(const char *const *arguments)
{
    int seconds = 0;
    return parse_int(arguments[1], &seconds) ? cmd_hold(arguments[0], seconds) : PROBE_USAGE_STATUS;
}

struct probe_command {
    const char *name;
    const char *arguments; // for the usage text
    int argument_count;
    // hold sleeps and send is rare: served, they would stall every request behind them.
    bool one_shot_only;
    int (*run)(const char *const *arguments);
};

const probe_command commands[] = {
    {"window", "", 0, false, run_window},
    {"boxes", "", 0, false, run_boxes},
    {"press", " CAPTION BUTTON_ID", 2, false, run_press},
    {"command", " ID", 1, false, run_command},
    {"close", "", 0, false, run_close},
    {"paint-time", " COUNT", 1, false, run_paint_time},
    {"hold", " PORT SECONDS", 2, true, run_hold},
    {"send", " PORT TEXT", 2, true, run_send},
};

int usage(FILE *stream)
{
    fputs("usage: torva_probe COMMAND [ARGUMENT...], or torva_probe serve (a request a line on stdin,\n"
          "its fields separated by tabs; commands marked * are not served). Commands:\n",
          stream);
    for (const probe_command &command : commands) {
        fprintf(stream, "  %s%s%s\n", command.name, command.arguments, command.one_shot_only ? " *" : "");
    }
    return PROBE_USAGE_STATUS;
}

// Runs one request: fields[0] names the command, the rest are its arguments. What is wrong with the
// request itself goes to `complaints`.
int dispatch(int field_count, const char *const *fields, bool serving, FILE *complaints)
{
    const probe_command *named = NULL;
    for (const probe_command &command : commands) {
        if (field_count >= 1 && strcmp(fields[0], command.name) == 0) {
            named = &command;
        }
    }
    if (named == NULL || field_count - 1 != named->argument_count) {
        return usage(complaints);
    }
    if (serving && named->one_shot_only) {
        fprintf(complaints, "%s is not served: run torva_probe %s on its own\n", named->name, named->name);
        return PROBE_USAGE_STATUS;
    }
    return named->run(fields + 1);
}

// Splits a line at its tabs, in place; a line of more fields than any command takes keeps the count.
int split_fields(char *line, const char **fields)
{
    int count = 0;
    char *field = line;
    while (true) {
        char *tab = strchr(field, '\t');
        if (count < MAX_FIELDS) {
            fields[count] = field;
        }
        ++count;
        if (tab == NULL) {
            return count;
        }
        *tab = 0;
        field = tab + 1;
    }
}

// Reads one request line without its line end; false at the end of input. A line longer than the
// buffer is read to its end and left empty, so it answers as malformed.
bool read_request(char *line, size_t size, bool *too_long)
{
    if (fgets(line, static_cast<int>(size), stdin) == NULL) {
        return false;
    }
    size_t length = strlen(line);
    *too_long = length == size - 1 && line[length - 1] != '\n';
    if (*too_long) {
        int c;
        do {
            c = getchar();
        } while (c != '\n' && c != EOF);
        line[0] = 0;
        return true;
    }
    line[strcspn(line, "\r\n")] = 0;
    return true;
}

int serve()
{
    static char line[MAX_REQUEST];
    bool too_long = false;
    while (read_request(line, sizeof line, &too_long)) {
        int status = PROBE_USAGE_STATUS;
        if (too_long) {
            printf("request longer than %d bytes\n", MAX_REQUEST - 2);
        } else {
            const char *fields[MAX_FIELDS];
            int count = split_fields(line, fields);
            status = count > MAX_FIELDS ? usage(stdout) : dispatch(count, fields, true, stdout);
        }
        // The answer ends on a line of its own, and the client waits for it: a pipe's stdout is
        // fully buffered.
        printf("%s %d\n", end_marker, status);
        fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "serve") == 0) {
        return serve();
    }
    return dispatch(argc - 1, argv + 1, false, stderr);
}
