// SPDX-License-Identifier: MIT
#include "formencoding_p.h"

#include <array>

namespace TNVPrivate {

namespace {

constexpr std::array<bool, 256> makeUnreserved()
{
    std::array<bool, 256> unreserved{};
    for (int c = 0; c < 256; ++c)
        unreserved[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~';
    return unreserved;
}
constexpr std::array<bool, 256> Unreserved = makeUnreserved();

qsizetype encodedSize(const QByteArray &bytes)
{
    qsizetype size = bytes.size();
    for (const char c : bytes)
        size += Unreserved[uchar(c)] ? 0 : 2;
    return size;
}

// Writes the percent-encoded bytes at out and returns the end. Upper-case
// hex digits, as QByteArray::toPercentEncoding writes them.
char *percentEncode(const QByteArray &bytes, char *out)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        const uchar u = uchar(c);
        if (Unreserved[u]) {
            *out++ = c;
        } else {
            *out++ = '%';
            *out++ = hex[u >> 4];
            *out++ = hex[u & 0xF];
        }
    }
    return out;
}

} // namespace

// Measured first, then written into one buffer of the exact size: the bodies
// of a rule file of thousands of rules spent more time on the temporaries of
// each pair than on encoding.
QByteArray encodeFormFields(const QList<QPair<QByteArray, QByteArray>> &fields)
{
    qsizetype size = 0;
    for (const auto &field : fields)
        size += (size ? 1 : 0) + encodedSize(field.first) + 1 + encodedSize(field.second);
    QByteArray body(size, Qt::Uninitialized);
    char *const begin = body.data();
    char *out = begin;
    for (const auto &field : fields) {
        if (out != begin)
            *out++ = '&';
        out = percentEncode(field.first, out);
        *out++ = '=';
        out = percentEncode(field.second, out);
    }
    return body;
}

} // namespace TNVPrivate
