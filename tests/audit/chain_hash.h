// The SHA-256 a chained record's successor carries as its prev.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "audit/sha256.h"

inline std::string hash_of(const std::string &bytes)
{
    char hex[SHA256_HEX_SIZE];
    EXPECT_TRUE(sha256_hex(bytes.data(), bytes.size(), hex));
    return hex;
}
