// SPDX-License-Identifier: MIT
#include "fuzz_pipe.h"

#include "TNVIpcProtocol.h"
#include "YDebug.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Reports a failure of the harness's own system calls, so errno must still hold the failing call's
// code when this runs.
[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz harness: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

// Reports faults in what the library wrote, where errno means nothing.
[[noreturn]] void brokenFrame(const char *what)
{
    std::fprintf(stderr, "the library sent a broken frame: %s\n", what);
    std::abort();
}

sockaddr_un addressOf(const QByteArray &path)
{
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The address starts zeroed and memcpy copies no terminator, so the path must be shorter than
    // sun_path to stay NUL-terminated; a path that fills it exactly is refused.
    if (size_t(path.size()) >= sizeof addr.sun_path)
        fail("socket path too long");
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    return addr;
}

} // namespace

QByteArray fuzzSocketPath(const char *name)
{
    // Lives until the process ends; its destructor removes the directory.
    static QTemporaryDir directory(QStringLiteral("/tmp/tnv-fuzz-XXXXXX"));
    // The directory is made once, on the first call; every name given later shares it.
    if (!directory.isValid())
        fail("cannot create a scratch directory");
    return QFile::encodeName(directory.path()) + '/' + name;
}

RawSocket::~RawSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

RawSocket RawSocket::listenAt(const QByteArray &path)
{
    ::unlink(path.constData());
    RawSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un addr = addressOf(path);
    if (!socket.isValid() || ::bind(socket.fd(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(socket.fd(), 16) != 0)
        fail("cannot listen");
    return socket;
}

RawSocket RawSocket::connectTo(const QByteArray &path)
{
    RawSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un addr = addressOf(path);
    if (!socket.isValid() || ::connect(socket.fd(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
        fail("cannot connect");
    return socket;
}

RawSocket RawSocket::acceptPeer() const
{
    // Only the new descriptor is checked; accept4 blocks until a peer connects.
    RawSocket peer(::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer.isValid())
        fail("cannot accept");
    return peer;
}

void RawSocket::sendAll(const uint8_t *data, size_t size) const
{
    size_t done = 0;
    // send may take only part of the data, so the loop advances by what each call accepted until
    // all of size is sent.
    while (done < size) {
        const ssize_t n = ::send(m_fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // The library may close its end before it has read everything (a
        // refused length, say); what it did not read does not matter then.
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET))
            return;
        if (n < 0)
            fail("cannot send");
        done += size_t(n);
    }
    ::shutdown(m_fd, SHUT_WR);
}

QByteArray RawSocket::receiveAll() const
{
    QByteArray received;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A reset after the peer closed with input still unread ends the stream; what arrived
        // before it is kept.
        if (n < 0 && errno == ECONNRESET)
            return received;
        if (n < 0)
            fail("cannot receive");
        if (n == 0)
            return received;
        received.append(buffer, n);
    }
}

QList<QByteArray> splitFrames(const QByteArray &bytes)
{
    QList<QByteArray> bodies;
    qsizetype at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4)
            brokenFrame("the bytes end inside a header");
        // Header bytes 05 00 00 00 give a length of 5, and the body is the next 5 bytes.
        const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + at);
        at += 4;
        // Compared in 64 bits, so a length near 4 GiB cannot wrap and pass the check.
        if (quint64(bytes.size() - at) < length)
            brokenFrame("the bytes end inside a body");
        bodies.append(bytes.mid(at, qsizetype(length)));
        at += qsizetype(length);
    }
    return bodies;
}

QList<QByteArray> expectedBodies(const uint8_t *data, size_t size)
{
    QList<QByteArray> bodies;
    size_t at = 0;
    // Each step moves at only past a body that fits, so at never exceeds size and the subtractions
    // cannot wrap.
    while (size - at >= 4) {
        const quint32 length = qFromLittleEndian<quint32>(data + at);
        // With 9 bytes and a length of 5 the frame is taken and at becomes 9; with a length of 6,
        // 9 - 0 - 4 = 5 < 6 stops the loop.
        if (length > TNVIpcProtocol::MaxBodyLength || size - at - 4 < length)
            break;
        bodies.append(QByteArray(reinterpret_cast<const char *>(data + at + 4), qsizetype(length)));
        at += 4 + length;
    }
    return bodies;
}

int messageLevelFor(size_t size)
{
    // 255 bytes log at every level; 256 bytes log at level 3.
    return size < 256 ? YDebug::MaxLevel : 3;
}
