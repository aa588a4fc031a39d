// SHA-256 through Windows' BCrypt (Windows 7 and later; Wine has it too). The
// algorithm provider is opened once; each digest has its hash object of its
// own, so threads never share one.
#include "audit/sha256.h"

#include <windows.h>

#include <bcrypt.h>

namespace {

BCRYPT_ALG_HANDLE sha256_provider()
{
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            opened = nullptr;
        return opened;
    }();
    return provider;
}

bool hash_into(BCRYPT_HASH_HANDLE hash, const void *data, std::size_t size, unsigned char (&digest)[SHA256_SIZE])
{
    // BCryptHashData takes a ULONG length: a larger input goes in pieces.
    const ULONG PIECE_MAX = 1UL << 30;
    PUCHAR at = static_cast<PUCHAR>(const_cast<void *>(data));
    while (size > 0) {
        const ULONG piece = size > PIECE_MAX ? PIECE_MAX : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(BCryptHashData(hash, at, piece, 0)))
            return false;
        at += piece;
        size -= piece;
    }
    return BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, SHA256_SIZE, 0));
}

} // namespace

bool platform_sha256(const void *data, std::size_t size, unsigned char (&digest)[SHA256_SIZE])
{
    const BCRYPT_ALG_HANDLE provider = sha256_provider();
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!provider || !BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0)))
        return false;
    const bool hashed = hash_into(hash, data, size, digest);
    BCryptDestroyHash(hash);
    return hashed;
}
