// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_REQUESTSIGNER_P_H
#define TNVLIB_REQUESTSIGNER_P_H

#include <QByteArray>

#include <memory>

namespace TNVPrivate {

/**
 * SHA-256 and HMAC-SHA-256 under one key for signing Web API requests, from
 * libcrypto with the algorithms fetched and the key prepared once per signer,
 * so that signing a post costs little beside sending it (docs/PERFORMANCE.md).
 * One thread at a time.
 */
class RequestSigner
{
public:
    explicit RequestSigner(const QByteArray &key);
    ~RequestSigner();
    RequestSigner(const RequestSigner &) = delete;
    RequestSigner &operator=(const RequestSigner &) = delete;

    /** Lower-case hex SHA-256 of data; empty if libcrypto failed. */
    QByteArray sha256Hex(const QByteArray &data);
    /** Lower-case hex HMAC-SHA-256 of data under the signer's key; empty if libcrypto failed. */
    QByteArray hmacSha256Hex(const QByteArray &data);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace TNVPrivate

#endif
