// What the command line's tests share: a command line parsed as torvactl
// parses it, with what it printed, and settings files written for a test.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/request.h"
#include "tests/unit/captured_file.h"

namespace {

struct parse_outcome {
    int code;
    std::string out;
    std::string err;
    cli_request request;
};

parse_outcome parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "torvactl");
    std::vector<const char *> argv;
    for (const std::string &arg : args)
        argv.push_back(arg.c_str());
    captured_file out;
    captured_file err;
    parse_outcome outcome{};
    outcome.code = parse_command_line(static_cast<int>(argv.size()), argv.data(), outcome.request, out.get(), err.get());
    outcome.out = out.text();
    outcome.err = err.text();
    return outcome;
}

std::string repeated(char c, std::size_t count)
{
    return std::string(count, c);
}

// Settings files in the test's own folder, removed afterwards.
class SettingsFiles : public ::testing::Test {
protected:
    std::string write_file(const std::string &name, const std::string &content)
    {
        const std::string path = ::testing::TempDir() + "torvactl_" + std::to_string(getpid()) + "_" + name;
        std::ofstream(path, std::ios::binary) << content;
        written_.push_back(path);
        return path;
    }

    void TearDown() override
    {
        for (const std::string &path : written_)
            std::remove(path.c_str());
    }

private:
    std::vector<std::string> written_;
};

const char *const FULL_SETTINGS = R"({"idnum": "TV-4410", "code": "R2.17", "speed_nc": 1500, "speed_n": 1200,)"
                                  R"( "speed_p": 900, "direction": "cw", "reversing": "disabled"})";

} // namespace
