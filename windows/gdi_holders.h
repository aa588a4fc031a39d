// Owners of GDI objects for the painting, so nothing leaks on an early return:
// the window repaints ten times a second for hours, and one lost bitmap or DC
// a paint would show within minutes.
#pragma once

#include <windows.h>

// A bitmap loaded for one paint, deleted with its holder.
class held_bitmap {
public:
    explicit held_bitmap(HBITMAP bitmap) : bitmap_(bitmap) {}
    ~held_bitmap()
    {
        if (bitmap_ != NULL)
            DeleteObject(bitmap_);
    }
    held_bitmap(const held_bitmap &) = delete;
    held_bitmap &operator=(const held_bitmap &) = delete;
    HBITMAP get() const { return bitmap_; }

private:
    HBITMAP bitmap_;
};

// A memory DC compatible with another, deleted with its holder.
class memory_dc {
public:
    explicit memory_dc(HDC compatible_with) : dc_(CreateCompatibleDC(compatible_with)) {}
    ~memory_dc()
    {
        if (dc_ != NULL)
            DeleteDC(dc_);
    }
    memory_dc(const memory_dc &) = delete;
    memory_dc &operator=(const memory_dc &) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

// Selects an object into a DC and puts the previous one back when it ends, so
// the object can be deleted afterwards.
class selected_object {
public:
    selected_object(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~selected_object()
    {
        if (previous_ != NULL && previous_ != HGDI_ERROR)
            SelectObject(dc_, previous_);
    }
    selected_object(const selected_object &) = delete;
    selected_object &operator=(const selected_object &) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};
