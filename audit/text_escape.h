// Text whose bytes torvactl does not choose (a controller's replies, a
// device's name, a log's fields) written where only some bytes may go: a
// JSON string, a terminal.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// The length of the valid UTF-8 sequence at text (1 for ASCII), 0 if none:
// over-long forms, surrogates and code points past U+10FFFF are not valid.
std::size_t utf8_sequence_length(const unsigned char *text, std::size_t left);

// Where JSON text goes: a stream, or a string a record is built in before
// it is written whole.
class json_sink {
public:
    json_sink(std::FILE *file) : file_(file) {}
    json_sink(std::string &text) : text_(&text) {}

    void put(char c)
    {
        if (text_)
            text_->push_back(c);
        else
            std::fputc(c, file_);
    }
    void put(const char *text)
    {
        if (text_)
            text_->append(text);
        else
            std::fputs(text, file_);
    }
    void put(const char *bytes, std::size_t size)
    {
        if (text_)
            text_->append(bytes, size);
        else
            std::fwrite(bytes, 1, size, file_);
    }

private:
    std::FILE *file_ = nullptr;
    std::string *text_ = nullptr;
};

// Text as a JSON string, the one rule of the audit log, `read --json` and
// the report's JSON. Valid UTF-8 is kept as it is; the quote and the
// backslash are escaped, control bytes and DEL are written as \u00XX. Any
// other byte that is not part of valid UTF-8 (a controller's text may hold
// any byte) is written as \u00XX of its own value, \u0080 to \u00FF.
// Since a real U+0080..U+00FF is always written as UTF-8, never as an
// escape, a reader turns \u0080..\u00FF back into that single byte and gets
// the same bytes (log_json.h does). A generic JSON reader sees such a byte
// as the Latin-1 character of its value.
void print_json_string(json_sink out, const char *text);
// The same for size bytes, which may hold a NUL (as \u0000).
void print_json_bytes(json_sink out, const char *bytes, std::size_t size);

// Text for a terminal: valid UTF-8 as it is, a backslash doubled, any other
// byte as \xNN: the control characters (C0, DEL and the C1 ones from U+0080
// to U+009F) and the bytes of no valid UTF-8. columns, when given, is how
// many characters it takes.
std::string terminal_text(const char *text, std::size_t *columns = nullptr);
