// SPDX-License-Identifier: MIT
// The cases that are not one fixed exchange: several connections, timing,
// and the permissions of the socket and its directory.

#include "checkcase.h"
#include "rawframes.h"
#include "replyshape.h"

#include "TNVIpcProtocol.h"
#include "YException.h"
#include "tnv.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int SecondClientPeekMs = 300;
constexpr int SlowReaderRequests = 2000;
constexpr int SlowReaderPauseMs = 500;
constexpr int SlowReaderChunk = 7;
constexpr int LatencyRequests = 1000;
/** A p99 above a tenth of the daemon's wait leaves too little room for a loaded machine. */
constexpr double LatencyWarnMs = DaemonWaitMs / 10.0;

/** Waits for the answer to a status request; the finding says how it went. */
Finding expectStatusReply(YNamedPipe &pipe, int timeoutMs, const QString &before)
{
    QByteArray body;
    switch (readFrame(pipe, body, timeoutMs)) {
    case FrameRead::Frame:
        if (looksLike(ReplyShape::StatusMembers, body))
            return {Verdict::Pass, before + QStringLiteral("answered ") + shown(body)};
        return {Verdict::Fail, before + QStringLiteral("answered with something else: ") + shown(body)};
    case FrameRead::TimedOut:
        return {Verdict::Fail, before + QStringLiteral("no reply within %1 ms").arg(timeoutMs)};
    case FrameRead::Closed:
        return {Verdict::Fail, before + QStringLiteral("the connection was closed without a reply")};
    case FrameRead::TooLong:
        break;
    }
    return {Verdict::Fail, before + QStringLiteral("a reply with a length header over 16 MiB")};
}

Finding secondClient(const CheckTarget &target)
{
    auto first = connectTo(target.path);
    writeAll(*first, statusRequestFrame());
    const Finding served = expectStatusReply(*first, DaemonWaitMs, QStringLiteral("first client: "));
    if (served.verdict == Verdict::Fail)
        return served;
    const auto second = connectTo(target.path);
    writeAll(*second, statusRequestFrame());
    QByteArray early;
    const bool answeredAtOnce = readFrame(*second, early, SecondClientPeekMs) == FrameRead::Frame;
    first.reset();
    if (answeredAtOnce)
        return {Verdict::Pass, QStringLiteral("the second client connected and was answered while the first was "
                                              "still connected: ") + shown(early)};
    return expectStatusReply(*second, DaemonWaitMs,
                             QStringLiteral("the second client connected; its request waited while the first was "
                                            "connected; once the first closed, "));
}

Finding slowReader(const CheckTarget &target)
{
    const auto client = connectTo(target.path);
    writeAll(*client, statusRequestFrame().repeated(SlowReaderRequests));
    QThread::msleep(SlowReaderPauseMs);
    QByteArray pending;
    int replies = 0;
    char chunk[SlowReaderChunk];
    while (replies < SlowReaderRequests) {
        const qint64 got = client->read(chunk, sizeof chunk, DaemonWaitMs);
        if (got <= 0)
            return {Verdict::Fail, QStringLiteral("%1 of %2 replies, then %3")
                                       .arg(replies).arg(SlowReaderRequests)
                                       .arg(got < 0 ? QStringLiteral("the connection was closed")
                                                    : QStringLiteral("nothing for %1 ms").arg(DaemonWaitMs))};
        pending.append(chunk, int(got));
        while (pending.size() >= 4) {
            const quint32 length = announcedLength(pending);
            if (length > TNVIpcProtocol::MaxBodyLength)
                return {Verdict::Fail, QStringLiteral("reply %1 has a length header over 16 MiB").arg(replies + 1)};
            if (pending.size() < 4 + qsizetype(length))
                break;
            const QByteArray body = pending.mid(4, length);
            if (!looksLike(ReplyShape::StatusMembers, body))
                return {Verdict::Fail, QStringLiteral("reply %1 is not a status reply: %2").arg(replies + 1).arg(shown(body))};
            pending.remove(0, 4 + length);
            ++replies;
        }
    }
    return {Verdict::Pass, QStringLiteral("%1 status requests in one write, replies left unread for %2 ms, then read "
                                          "%3 bytes at a time: %1 whole status replies")
                               .arg(SlowReaderRequests).arg(SlowReaderPauseMs).arg(SlowReaderChunk)};
}

double percentile(std::vector<double> sorted, double fraction)
{
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, size_t(fraction * double(sorted.size())))];
}

Finding latency(const CheckTarget &target)
{
    const auto client = connectTo(target.path);
    TNVIpcProtocol protocol(YDebug::STDERR);
    std::vector<double> milliseconds;
    milliseconds.reserve(LatencyRequests);
    QElapsedTimer timer;
    for (int i = 0; i < LatencyRequests; ++i) {
        timer.start();
        try {
            protocol.sendCommand(client.get(), tnv::COMMAND_STATUS);
            protocol.doReadData(client.get());
        } catch (const YException &e) {
            return {Verdict::Fail, QStringLiteral("request %1 of %2: %3").arg(i + 1).arg(LatencyRequests).arg(e.message())};
        }
        milliseconds.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const double p50 = percentile(milliseconds, 0.50);
    const double p99 = percentile(milliseconds, 0.99);
    const double worst = *std::max_element(milliseconds.begin(), milliseconds.end());
    const QString figures = QStringLiteral("%1 status requests: p50 %2 ms, p99 %3 ms, slowest %4 ms, against the "
                                           "daemon's wait of %5 ms")
                                .arg(LatencyRequests)
                                .arg(p50, 0, 'f', 3)
                                .arg(p99, 0, 'f', 3)
                                .arg(worst, 0, 'f', 3)
                                .arg(DaemonWaitMs);
    if (p99 > LatencyWarnMs)
        return {Verdict::Warn, figures + QStringLiteral(" (p99 above a tenth of it)")};
    return {Verdict::Pass, figures};
}

Finding vanishMidFrame(const CheckTarget &target)
{
    const QByteArray halfHeader = statusRequestFrame().left(2);
    const QByteArray halfBody = frameOf(QByteArray(100, ' ')).left(54);
    for (const QByteArray &broken : {halfHeader, halfBody}) {
        const auto vanishing = connectTo(target.path);
        writeAll(*vanishing, broken);
    }
    const auto next = connectTo(target.path);
    writeAll(*next, statusRequestFrame());
    return expectStatusReply(*next, DaemonWaitMs,
                             QStringLiteral("a client left after half a header, another after half a body; the next "
                                            "client: "));
}

/** The user the component runs as, from the kernel's record of a connection to it. */
uid_t componentUid(const QByteArray &path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path)
        throw YException(QStringLiteral("%1: the path is too long for a socket").arg(QString::fromLocal8Bit(path)));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ucred credentials = {};
    socklen_t size = sizeof credentials;
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw YException(QStringLiteral("cannot learn who serves %1: %2")
                             .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(error))));
    return credentials.uid;
}

struct stat statOrThrow(const QByteArray &path)
{
    struct stat info = {};
    if (::lstat(path.constData(), &info) != 0)
        throw YException(QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(path),
                                                      QString::fromLocal8Bit(std::strerror(errno))));
    return info;
}

QString modeText(const struct stat &info)
{
    return QStringLiteral("0%1").arg(info.st_mode & 07777, 3, 8, QLatin1Char('0'));
}

Finding socketPermissions(const CheckTarget &target)
{
    const struct stat info = statOrThrow(target.path);
    const uid_t owner = componentUid(target.path);
    const QString what = QStringLiteral("mode %1, owner uid %2, the component runs as uid %3")
                             .arg(modeText(info)).arg(info.st_uid).arg(owner);
    if (!S_ISSOCK(info.st_mode))
        return {Verdict::Fail, QStringLiteral("not a socket: ") + what};
    if (info.st_uid != owner)
        return {Verdict::Fail, what + QStringLiteral(": the socket belongs to another user")};
    if (info.st_mode & (S_IRWXG | S_IRWXO))
        return {Verdict::Fail, what + QStringLiteral(": other users may connect and pose as the daemon")};
    return {Verdict::Pass, what};
}

Finding directoryPermissions(const CheckTarget &target)
{
    const QByteArray directory = QFileInfo(QString::fromLocal8Bit(target.path)).absolutePath().toLocal8Bit();
    const struct stat info = statOrThrow(directory);
    const uid_t owner = componentUid(target.path);
    const QString what = QStringLiteral("%1: mode %2, owner uid %3")
                             .arg(QString::fromLocal8Bit(directory), modeText(info)).arg(info.st_uid);
    if (target.perUserDirectory) {
        if (info.st_uid != owner || (info.st_mode & (S_IRWXG | S_IRWXO)))
            return {Verdict::Fail, what + QStringLiteral(": the per-user directory must be the component's user's "
                                                         "(uid %1) with mode 0700").arg(owner)};
        return {Verdict::Pass, what + QStringLiteral(" (the per-user directory)")};
    }
    // A path given in full lies where its owner chose; only others who may
    // replace the socket there are worth a word.
    const bool othersMayReplace = (info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX);
    if (othersMayReplace)
        return {Verdict::Warn, what + QStringLiteral(": other users may replace the socket")};
    return {Verdict::Pass, what};
}

CheckCase behaviour(const char *id, const char *sent, const char *section, const char *says,
                    Finding (*run)(const CheckTarget &), bool safety = false)
{
    return CheckCase{QLatin1String(id), QString::fromUtf8(sent), QString::fromUtf8(section), QString::fromUtf8(says),
                     true, safety, run};
}

} // namespace

std::vector<CheckCase> behaviourCases()
{
    return {
        behaviour("behaviour.second-client",
                  "a status request from a second client while a first one is connected; then the first closes",
                  "Pipes and who may connect",
                  "A second client's connect succeeds at once, and what it sends waits unread until the first "
                  "connection is closed. Its requests stay in the socket and are answered, in order, once the "
                  "component takes the connection.",
                  secondClient),
        behaviour("behaviour.slow-reader",
                  "2000 status requests in one write, the replies left unread for 500 ms and then read 7 bytes at a "
                  "time",
                  "The frame", "Frames follow each other with nothing in between.", slowReader),
        behaviour("behaviour.latency", "1000 status requests, one after the other on one connection",
                  "Timing and the silence rule",
                  "A reply's header must arrive within 3 seconds of the request, and its body within 3 more seconds.",
                  latency),
        behaviour("behaviour.vanish-mid-frame",
                  "a client that leaves after half a header, one that leaves after half a body, then a status request "
                  "from a new client",
                  "Timing and the silence rule",
                  "The component closes the connection when the peer hangs up, a body breaks off or exceeds a bound "
                  "[...]; it then waits for the next connection on the same socket.",
                  vanishMidFrame),
        behaviour("safety.socket", "nothing: the socket file is looked at, and the kernel asked who listens on it",
                  "Pipes and who may connect", "The component creates the socket with mode `0600`.",
                  socketPermissions, true),
        behaviour("safety.directory", "nothing: the socket's directory is looked at", "Pipes and who may connect",
                  "The per-user directory is created with mode `0700` and refused when another user owns it or when "
                  "others may use it.",
                  directoryPermissions, true),
    };
}
