// SPDX-License-Identifier: MIT
#include "rawsocket.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace rawsocket {

int open(const QByteArray &path, bool listening)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and at most sizeof sun_path − 1 bytes are copied, so the path always
    // ends with a NUL; a longer path is cut short.
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    const auto *a = reinterpret_cast<const sockaddr *>(&address);
    const bool ok = listening ? ::bind(fd, a, sizeof address) == 0 && ::listen(fd, 128) == 0
                              : ::connect(fd, a, sizeof address) == 0;
    // On failure the descriptor is closed here, so the caller only has to check for -1.
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray framed(const QByteArray &body)
{
    const quint32 n = quint32(body.size());
    // The length is stored low byte first. For example, a 300-byte body gets the header bytes
    // 0x2C, 0x01, 0x00, 0x00.
    const char header[4] = {char(n & 0xff), char(n >> 8 & 0xff), char(n >> 16 & 0xff), char(n >> 24 & 0xff)};
    return QByteArray(header, 4) + body;
}

bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // This loop resends the rest after a partial send. MSG_NOSIGNAL makes a closed peer return
        // an error rather than raise SIGPIPE.
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

bool receiveFrame(int fd, QByteArray &buffer)
{
    unsigned char header[4];
    // MSG_WAITALL blocks until all four bytes arrive, so any other count means the peer closed or
    // the read failed.
    if (::recv(fd, header, 4, MSG_WAITALL) != 4)
        return false;
    const quint32 length =
        quint32(header[0]) | quint32(header[1]) << 8 | quint32(header[2]) << 16 | quint32(header[3]) << 24;
    buffer.resize(qsizetype(length));
    // An empty body skips the recv, because a zero-length read would return 0 and look like a
    // closed peer.
    return length == 0 || ::recv(fd, buffer.data(), length, MSG_WAITALL) == ssize_t(length);
}

void serveFixedReply(int listener, const QByteArray &reply)
{
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    QByteArray request;
    // The exchange repeats until the client closes or a send fails. Only the first connection is
    // ever served.
    while (receiveFrame(fd, request) && sendAll(fd, reply)) {
    }
    ::close(fd);
}

} // namespace rawsocket
