// The JSON reader under log_record: bounded by the record's sizes, never
// throwing, and all inline, as it runs for every byte of a shift's logs.
#pragma once

#include <cstddef>
#include <cstring>

#include "audit/log_record.h"

// Reads JSON from a line, each call leaving it on the next significant byte.
class json_cursor {
public:
    json_cursor(const char *text, std::size_t length) : at_(text), end_(text + length) {}

    bool at_end()
    {
        skip_space();
        return at_ == end_;
    }

    // Takes c if it comes next.
    bool take(char c)
    {
        skip_space();
        if (at_ == end_ || *at_ != c)
            return false;
        at_++;
        return true;
    }

    char peek()
    {
        skip_space();
        return at_ == end_ ? '\0' : *at_;
    }

    bool take_literal(const char *word)
    {
        skip_space();
        const std::size_t length = std::strlen(word);
        if (static_cast<std::size_t>(end_ - at_) < length || std::memcmp(at_, word, length) != 0)
            return false;
        at_ += length;
        return true;
    }

    // A string, decoded and cut to fit out (always terminated). Raw bytes are
    // kept as they come; an escape gives its code point in UTF-8, except
    // \u0080..\u00FF, which give the one byte of that value: the log's writer
    // (print_json_string) keeps a real U+0080..U+00FF as UTF-8 and escapes so
    // only a byte that is no valid UTF-8, which thus comes back as it was.
    bool take_string(char *out, std::size_t size)
    {
        if (!take('"'))
            return false;
        std::size_t used = 0;
        const auto put = [&](unsigned char byte) {
            if (used + 1 < size)
                out[used++] = static_cast<char>(byte);
        };
        while (at_ != end_ && *at_ != '"') {
            const unsigned char c = static_cast<unsigned char>(*at_++);
            if (c < 0x20)
                return false;
            if (c != '\\') {
                put(c);
                continue;
            }
            unsigned long code = 0;
            if (!take_escape(code))
                return false;
            if (code >= 0x80 && code <= 0xFF)
                put(static_cast<unsigned char>(code));
            else
                put_utf8(code, put);
        }
        if (at_ == end_)
            return false;
        at_++;
        out[used] = '\0';
        return true;
    }

    // A number in JSON's grammar; its text is copied, cut to fit out.
    bool take_number(char *out, std::size_t size)
    {
        skip_space();
        const char *start = at_;
        if (at_ != end_ && *at_ == '-')
            at_++;
        if (at_ != end_ && *at_ == '0')
            at_++;
        else if (!take_digits())
            return false;
        if (at_ != end_ && *at_ == '.') {
            at_++;
            if (!take_digits())
                return false;
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            at_++;
            if (at_ != end_ && (*at_ == '+' || *at_ == '-'))
                at_++;
            if (!take_digits())
                return false;
        }
        std::size_t length = static_cast<std::size_t>(at_ - start);
        if (length >= size)
            length = size - 1;
        std::memcpy(out, start, length);
        out[length] = '\0';
        return true;
    }

    // Any value, checked and thrown away; false past LOG_MAX_DEPTH.
    bool skip_value(int depth)
    {
        if (depth > LOG_MAX_DEPTH)
            return false;
        char scratch[LOG_VALUE_SIZE];
        switch (peek()) {
        case '"':
            return take_string(scratch, sizeof scratch);
        case '{':
            return skip_members(depth);
        case '[':
            return skip_elements(depth);
        case 't':
            return take_literal("true");
        case 'f':
            return take_literal("false");
        case 'n':
            return take_literal("null");
        default:
            return take_number(scratch, sizeof scratch);
        }
    }

private:
    void skip_space()
    {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\r' || *at_ == '\n'))
            at_++;
    }

    bool take_digits()
    {
        const char *start = at_;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9')
            at_++;
        return at_ != start;
    }

    bool take_hex4(unsigned long &code)
    {
        if (end_ - at_ < 4)
            return false;
        code = 0;
        for (int i = 0; i < 4; i++) {
            const char c = *at_++;
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return false;
            code = code * 16 + static_cast<unsigned long>(digit);
        }
        return true;
    }

    // After a backslash: the code point it stands for. A lone surrogate
    // becomes U+FFFD rather than a refusal; the rest of the line is fine.
    bool take_escape(unsigned long &code)
    {
        if (at_ == end_)
            return false;
        const char c = *at_++;
        const char *simple = std::strchr("\"\\/bfnrt", c);
        if (c != '\0' && simple) {
            static const char decoded[] = "\"\\/\b\f\n\r\t";
            code = static_cast<unsigned char>(decoded[simple - "\"\\/bfnrt"]);
            return true;
        }
        if (c != 'u' || !take_hex4(code))
            return false;
        if (code >= 0xD800 && code <= 0xDBFF && end_ - at_ >= 6 && at_[0] == '\\' && at_[1] == 'u') {
            const char *before_low = at_;
            at_ += 2;
            unsigned long low = 0;
            if (take_hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                return true;
            }
            at_ = before_low;
        }
        if (code >= 0xD800 && code <= 0xDFFF)
            code = 0xFFFD;
        return true;
    }

    template <typename Put> static void put_utf8(unsigned long code, Put &put)
    {
        if (code < 0x80) {
            put(static_cast<unsigned char>(code));
        } else if (code < 0x800) {
            put(static_cast<unsigned char>(0xC0 | (code >> 6)));
            put(static_cast<unsigned char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            put(static_cast<unsigned char>(0xE0 | (code >> 12)));
            put(static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F)));
            put(static_cast<unsigned char>(0x80 | (code & 0x3F)));
        } else {
            put(static_cast<unsigned char>(0xF0 | (code >> 18)));
            put(static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F)));
            put(static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F)));
            put(static_cast<unsigned char>(0x80 | (code & 0x3F)));
        }
    }

    bool skip_members(int depth)
    {
        take('{');
        if (take('}'))
            return true;
        char key[LOG_VALUE_SIZE];
        do {
            if (!take_string(key, sizeof key) || !take(':') || !skip_value(depth + 1))
                return false;
        } while (take(','));
        return take('}');
    }

    bool skip_elements(int depth)
    {
        take('[');
        if (take(']'))
            return true;
        do {
            if (!skip_value(depth + 1))
                return false;
        } while (take(','));
        return take(']');
    }

    const char *at_;
    const char *end_;
};
