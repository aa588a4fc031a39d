// A temporary FILE for code that prints to one, read back as a string.
#pragma once

#include <cstdio>
#include <string>

class captured_file {
public:
    captured_file() : file_(std::tmpfile()) {}
    ~captured_file() { std::fclose(file_); }
    captured_file(const captured_file &) = delete;
    captured_file &operator=(const captured_file &) = delete;

    std::FILE *get() const { return file_; }

    std::string text() const
    {
        std::fflush(file_);
        std::rewind(file_);
        std::string all;
        char chunk[4096];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0)
            all.append(chunk, got);
        return all;
    }

private:
    std::FILE *file_;
};
