// SHA-256 as the platform gives it: OpenSSL's libcrypto on Linux
// (unix/sha256.cpp), Windows' own BCrypt for torvactl.exe
// (windows/sha256.cpp). The audit log's chain and the recipe's hash rest on
// it, so it is taken from a library that is checked and kept up to date
// rather than written here.
#pragma once

#include <cstddef>

enum {
    SHA256_SIZE = 32,
    // Lowercase hexadecimal digits and the terminating zero.
    SHA256_HEX_SIZE = 2 * SHA256_SIZE + 1,
};

// The digest of size bytes at data; false when the platform could not
// compute it (its library failed), and nothing may rest on digest then.
bool platform_sha256(const void *data, std::size_t size, unsigned char (&digest)[SHA256_SIZE]);

// The digest in lowercase hexadecimal; false as platform_sha256.
bool sha256_hex(const void *data, std::size_t size, char (&hex)[SHA256_HEX_SIZE]);
