// The platform's SHA-256 against the known answers NIST publishes for it
// (FIPS 180-2's examples): the chain and the recipe rest on these digests.
#include <gtest/gtest.h>

#include <string>

#include "audit/sha256.h"

TEST(Sha256, GivesNistsKnownAnswers)
{
    const struct {
        const char *what;
        std::string message;
        const char *digest;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : cases) {
        char hex[SHA256_HEX_SIZE];
        ASSERT_TRUE(sha256_hex(c.message.data(), c.message.size(), hex)) << c.what;
        EXPECT_STREQ(hex, c.digest) << c.what;
    }
}

TEST(Sha256, EachCallStandsAlone)
{
    // One context is reused per thread: nothing of a message may carry into the next.
    char first[SHA256_HEX_SIZE], again[SHA256_HEX_SIZE];
    ASSERT_TRUE(sha256_hex("abc", 3, first));
    ASSERT_TRUE(sha256_hex("x", 1, again));
    ASSERT_TRUE(sha256_hex("abc", 3, again));
    EXPECT_STREQ(first, again);
}
