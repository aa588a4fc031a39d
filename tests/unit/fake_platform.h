// A fake of the platform seam: a port that delivers scripted bytes tick by
// tick and records every write, controls held in memory, and pauses recorded
// instead of slept. Tests read like a wire transcript: bytes in, bytes out.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/line.h"
#include "core/platform_ops.h"

struct fake_platform {
    // Bytes that have arrived at the port and not been read yet.
    std::deque<unsigned char> input;
    // Every write, one entry per write call, exactly as written.
    std::vector<std::string> writes;
    // Every pause asked for, in milliseconds, in order.
    std::vector<unsigned> sleeps;
    // Everything that happened, in order, as text: "write *stop", "sleep 500",
    // "purge", "rts 1", "settext 502 1500", "check 507 1", "paint".
    std::vector<std::string> events;

    std::map<int, std::string> edit_text;
    std::map<int, int> radio_check;
    int purges = 0;

    // The line under test, in its state at start, its seam on this fake.
    torva_line line;

    fake_platform();
    // The line's seam points at this very fake.
    fake_platform(const fake_platform &) = delete;
    fake_platform &operator=(const fake_platform &) = delete;

    // All writes joined: what the controller received.
    std::string wire() const;
    void deliver(const std::string &bytes);
    void clear_records();
};

// A fresh fake with a fresh line, in place of the one the last call gave.
fake_platform &install_fake_platform();
