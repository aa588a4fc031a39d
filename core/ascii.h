// Character classes of the protocol's and the files' ASCII text, the same in
// every locale (isdigit and friends follow the C locale's setting).
#pragma once

// '0'..'9' alone.
inline bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}
