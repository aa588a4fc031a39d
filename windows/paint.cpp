#include "windows/paint.h"

#include <cstdio>

#include "windows/app.h"
#include "windows/controls.h"
#include "windows/gdi_holders.h"

struct picture {
    const char *file;
    int x, y, width, height;
};

// Read from the working directory on every paint, so a file put in place
// while the program runs shows from the next paint on.
static const picture pictures[] = {
#include "pictures_table.inc"
};

struct label {
    const char *text;
    int x, y;
};

static const label labels_before_grid[] = {
    {"C-NC", 140, 200},
    {"C-N", 140, 260},
    {"C-P", 140, 320},
};

static const label labels_after_grid[] = {
    {"Rev modes", 280, 400}, {"Disabled", 290, 420}, {"Timed", 270, 125}, {"Rev", 275, 145},
    {"Cont", 335, 125},      {"Rev", 337, 145},      {"Speed", 200, 125}, {"(rpm)", 200, 145},
};

struct segment {
    int x1, y1, x2, y2;
};

static const segment grid[] = {
    {5, 180, 380, 180},   {5, 240, 380, 240},   {5, 300, 380, 300},   {5, 360, 380, 360},
    {260, 450, 380, 450}, {180, 100, 380, 100}, {260, 100, 260, 450}, {320, 100, 320, 360},
    {380, 100, 380, 450}, {180, 100, 180, 360},
};

enum {
    LINE_BOUND = 60,
    REVISION_BOUND = 100,
    REVISION_SIZE = 50,
};

static void draw_picture(HDC dc, HDC picture_dc, const picture &pic)
{
    held_bitmap bitmap(static_cast<HBITMAP>(
        LoadImageA(NULL, pic.file, IMAGE_BITMAP, pic.width, pic.height, LR_LOADFROMFILE)));
    // A missing or unreadable file draws nothing; the paint goes on.
    if (bitmap.get() == NULL)
        return;
    selected_object selected(picture_dc, bitmap.get());
    BitBlt(dc, pic.x, pic.y, pic.width, pic.height, picture_dc, 0, 0, SRCCOPY);
}

static void draw_pictures(HDC dc)
{
    memory_dc picture_dc(dc);
    if (picture_dc.get() == NULL)
        return;
    for (const picture &pic : pictures)
        draw_picture(dc, picture_dc.get(), pic);
}

// Draws what snprintf put into text: at most bound - 1 characters, none when
// the formatting failed.
static void draw_formatted(HDC dc, int x, int y, const char *text, int written, int bound)
{
    if (written < 0)
        return;
    int length = written < bound ? written : bound - 1;
    TextOutA(dc, x, y, text, length);
}

static void draw_revision(HDC dc)
{
    // The version-control keyword stays in its expanded form in the source;
    // the dollar signs are blanked for display.
    char revision_number[REVISION_SIZE];
    std::snprintf(revision_number, sizeof revision_number, "%s", "$Rev: 12245 $");
    for (char *c = revision_number; *c; ++c) {
        if (*c == '$')
            *c = ' ';
    }
    char line[REVISION_BOUND];
    draw_formatted(dc, 7, 110, line, std::snprintf(line, sizeof line, "%s", revision_number), REVISION_BOUND);
}

static void draw_label(HDC dc, const label &item)
{
    char line[LINE_BOUND];
    draw_formatted(dc, item.x, item.y, line, std::snprintf(line, sizeof line, "%s", item.text), LINE_BOUND);
}

// A value line: the label and a text the read-back filled from the controller.
static void draw_value_line(HDC dc, int x, int y, const char *label_text, const char *value)
{
    char line[LINE_BOUND];
    draw_formatted(dc, x, y, line, std::snprintf(line, sizeof line, "%s%s", label_text, value), LINE_BOUND);
}

void paint_window(HDC dc)
{
    draw_pictures(dc);
    // Most repaints don't erase, so every text is drawn with an opaque
    // background in the window colour over whatever was there.
    SetBkColor(dc, WINDOW_COLOUR);
    draw_revision(dc);
    draw_value_line(dc, 10, 130, "IDNum: ", window_line.idnum_text);
    draw_value_line(dc, 10, 150, "Code: ", window_line.code_text);
    for (const label &item : labels_before_grid)
        draw_label(dc, item);
    for (const segment &line : grid) {
        MoveToEx(dc, line.x1, line.y1, NULL);
        LineTo(dc, line.x2, line.y2);
    }
    for (const label &item : labels_after_grid)
        draw_label(dc, item);
}

void on_paint(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    paint_window(dc);
    EndPaint(window, &ps);
}
