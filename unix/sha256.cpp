// SHA-256 through OpenSSL's EVP interface. The digest is fetched once and each
// thread keeps one context, so hashing a line costs no allocation: verify
// hashes every line of a log.
#include "audit/sha256.h"

#include <memory>

#include <openssl/evp.h>

namespace {

struct free_context {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

const EVP_MD *fetched_sha256()
{
    static EVP_MD *const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

} // namespace

bool platform_sha256(const void *data, std::size_t size, unsigned char (&digest)[SHA256_SIZE])
{
    thread_local const std::unique_ptr<EVP_MD_CTX, free_context> context(EVP_MD_CTX_new());
    const EVP_MD *md = fetched_sha256();
    unsigned int length = 0;
    return md && context && EVP_DigestInit_ex(context.get(), md, nullptr) == 1 &&
           EVP_DigestUpdate(context.get(), data, size) == 1 &&
           EVP_DigestFinal_ex(context.get(), digest, &length) == 1 && length == SHA256_SIZE;
}
