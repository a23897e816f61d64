// SPDX-License-Identifier: MIT
#include "requestsigner_p.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

namespace TNVPrivate {

namespace {

// Lets std::unique_ptr release each libcrypto object with that object's own free function, on
// every path out.
template<typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
template<typename T, void (*Free)(T *)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

// A SHA-256 digest is 32 bytes. Both digest buffers use this size, and EVP_MAC_final is given
// sizeof digest as the most it may write.
constexpr int Sha256Size = 32;

// QByteArray::toHex writes two lower-case characters per byte, so a 32-byte digest becomes 64
// characters.
QByteArray hex(const unsigned char *digest, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(digest), qsizetype(size)).toHex();
}

} // namespace

// Members are built in declaration order, so mac exists before macContext is made from it. They
// are destroyed in reverse order, so each context is freed before the algorithm it uses.
struct RequestSigner::Private
{
    Owned<EVP_MD, EVP_MD_free> md{EVP_MD_fetch(nullptr, "SHA256", nullptr)};
    Owned<EVP_MD_CTX, EVP_MD_CTX_free> mdContext{EVP_MD_CTX_new()};
    Owned<EVP_MAC, EVP_MAC_free> mac{EVP_MAC_fetch(nullptr, "HMAC", nullptr)};
    Owned<EVP_MAC_CTX, EVP_MAC_CTX_free> macContext{mac ? EVP_MAC_CTX_new(mac.get()) : nullptr};
    bool keyed = false;
};

RequestSigner::RequestSigner(const QByteArray &key)
    : d(std::make_unique<Private>())
{
    // OSSL_PARAM_construct_utf8_string takes a non-const buffer, so a local array is used here
    // instead of a literal. A size of 0 lets libcrypto take the length from the terminating zero.
    char digestName[] = "SHA256";
    const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                     OSSL_PARAM_construct_end()};
    // A key of no bytes is still a key: libcrypto wants a pointer for it all the same.
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.isEmpty() ? "" : key.constData());
    // If the MAC context was not created or not keyed, keyed stays false and every hmacSha256Hex
    // call returns empty.
    d->keyed = d->macContext && EVP_MAC_init(d->macContext.get(), keyBytes, size_t(key.size()), parameters) == 1;
}

RequestSigner::~RequestSigner() = default;

QByteArray RequestSigner::sha256Hex(const QByteArray &data)
{
    unsigned char digest[Sha256Size];
    unsigned int size = 0;
    EVP_MD_CTX *context = d->mdContext.get();
    // EVP_DigestInit_ex resets the shared context on each call. An earlier failed call therefore
    // leaves nothing behind, but calls must not overlap.
    if (!d->md || !context || EVP_DigestInit_ex(context, d->md.get(), nullptr) != 1
        || EVP_DigestUpdate(context, data.constData(), size_t(data.size())) != 1
        || EVP_DigestFinal_ex(context, digest, &size) != 1)
        return QByteArray();
    return hex(digest, size);
}

QByteArray RequestSigner::hmacSha256Hex(const QByteArray &data)
{
    unsigned char digest[Sha256Size];
    // EVP_MAC_final sets size to the length it wrote, and that length is what gets hex-encoded.
    size_t size = 0;
    EVP_MAC_CTX *context = d->macContext.get();
    // Without a key, init starts a new message under the key given at construction.
    if (!d->keyed || EVP_MAC_init(context, nullptr, 0, nullptr) != 1
        || EVP_MAC_update(context, reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size())) != 1
        || EVP_MAC_final(context, digest, &size, sizeof digest) != 1)
        return QByteArray();
    return hex(digest, size);
}

} // namespace TNVPrivate
