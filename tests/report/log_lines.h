// Audit log lines as the station writes them, and logs of them in the
// test's folder, for the report's tests.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "audit/sha256.h"

namespace report_test {

inline const char *const SETTINGS =
    R"({"speed_nc": 1600, "speed_n": 1700, "speed_p": 1800, "direction": "ccw", "reversing": "timed-n"})";

struct line_options {
    std::string device = "/dev/ttyUSB0";
    std::string differs;
    std::string why = "null";
    std::string secs;
    // Members of the run's, as JSON text after a comma: "\"order\": \"WO-1\"".
    std::string run;
};

// One record as the station writes it; idnum "null" for a record of no unit,
// secs "" for an older record without it.
inline std::string record(const std::string &time, const std::string &idnum, const std::string &result,
                   const line_options &options = {})
{
    std::string line = R"({"time": ")" + time + R"(", "device": ")" + options.device + R"(", "idnum": )" +
                       (idnum == "null" ? idnum : "\"" + idnum + "\"") + R"(, "code": "R2.17", "before": )" +
                       SETTINGS + R"(, "after": )" + SETTINGS + R"(, "result": ")" + result +
                       R"(", "differs": [)" + options.differs + R"(], "why": )" + options.why;
    if (!options.secs.empty())
        line += R"(, "secs": )" + options.secs;
    if (!options.run.empty())
        line += ", " + options.run;
    return line + "}\n";
}

inline line_options ran(const std::string &run, const std::string &result_why = "null")
{
    line_options options;
    options.run = run;
    options.why = result_why;
    return options;
}

inline line_options on(const std::string &device, const std::string &secs = "")
{
    line_options options;
    options.device = device;
    options.secs = secs;
    return options;
}

// A record of a box given a name at its station: "null" for one without.
inline line_options named(const std::string &device, const std::string &box)
{
    line_options options = on(device);
    options.run = R"("box": )" + (box == "null" ? box : "\"" + box + "\"");
    return options;
}

inline line_options failing(const std::string &differs, const std::string &secs = "")
{
    line_options options;
    options.differs = differs;
    options.secs = secs;
    return options;
}

inline line_options erring(const std::string &why)
{
    line_options options;
    options.why = "\"" + why + "\"";
    return options;
}

inline line_options at(const std::string &station, const std::string &device)
{
    line_options options;
    options.device = device;
    options.run = R"("station": ")" + station + "\"";
    return options;
}

inline line_options timed(const std::string &secs)
{
    line_options options;
    options.secs = secs;
    return options;
}

// Logs in the test's folder; "{0}", "{1}" in arguments name them.
class LogFiles {
public:
    ~LogFiles()
    {
        for (const std::string &path : paths_)
            std::remove(path.c_str());
    }

    void add(const std::string &content)
    {
        static int made = 0;
        paths_.push_back(::testing::TempDir() + "torvactl_report_" + std::to_string(getpid()) + "_" + std::to_string(made++) + ".jsonl");
        std::ofstream(paths_.back(), std::ios::binary) << content;
    }

    std::vector<std::string> argv(const std::vector<std::string> &args) const
    {
        std::vector<std::string> out = {"torvactl", "report"};
        for (const std::string &arg : args)
            out.push_back(arg.size() == 3 && arg[0] == '{' ? paths_[static_cast<std::size_t>(arg[1] - '0')] : arg);
        return out;
    }

private:
    std::vector<std::string> paths_;
};

inline std::string sha256_of(const std::string &line)
{
    char hex[SHA256_HEX_SIZE];
    EXPECT_TRUE(sha256_hex(line.data(), line.size(), hex));
    return hex;
}

} // namespace report_test
