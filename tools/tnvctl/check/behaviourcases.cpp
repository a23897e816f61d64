// SPDX-License-Identifier: MIT
// The cases that are not one fixed exchange: several connections, timing,
// clients that misbehave.

#include "checkcase.h"
#include "rawframes.h"
#include "replyshape.h"

#include "TNVIpcProtocol.h"
#include "YException.h"
#include "tnv.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace {

// How long the second client waits for an answer before its request is taken to be queued behind
// the first connection.
constexpr int SecondClientPeekMs = 300;
// Enough requests in one write that the replies pile up while nothing reads them for
// SlowReaderPauseMs.
constexpr int SlowReaderRequests = 2000;
constexpr int SlowReaderPauseMs = 500;
// At 7 bytes, which is not a multiple of the 4-byte header, both headers and bodies are split
// across reads, so the reassembly below is exercised.
constexpr int SlowReaderChunk = 7;
constexpr int LatencyRequests = 1000;
/** A p99 above a tenth of the daemon's wait leaves too little room for a loaded machine. */
constexpr double LatencyWarnMs = DaemonWaitMs / 10.0;

/** Waits for the answer to a status request; the finding says how it went. */
Finding expectStatusReply(YNamedPipe &pipe, int timeoutMs, const QString &before)
{
    QByteArray body;
    // Each of the four read outcomes maps to a finding. Only a frame with the status members
    // passes.
    switch (readFrame(pipe, body, timeoutMs)) {
    case FrameRead::Frame:
        if (looksLike(ReplyShape::StatusMembers, body))
            return {Verdict::Pass, before + QStringLiteral("answered ") + shown(body)};
        return {Verdict::Fail, before + QStringLiteral("answered with something else: ") + shown(body)};
    case FrameRead::TimedOut:
        return {Verdict::Fail, before + QStringLiteral("no reply within %1 ms").arg(timeoutMs)};
    case FrameRead::Closed:
        return {Verdict::Fail, before + QStringLiteral("the connection was closed without a reply")};
    // TooLong falls through to the return after the switch, which also gives every path a return.
    case FrameRead::TooLong:
        break;
    }
    return {Verdict::Fail, before + QStringLiteral("a reply with a length header over 16 MiB")};
}

// The first client must be served before anything is learnt about the second. After that, either
// answer order passes: the second answered at once, or answered once the first closes. A second
// request that is never answered fails.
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
    // Closing the first connection here is what lets a component that serves one client at a time
    // turn to the second.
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
        // The read waits up to DaemonWaitMs. As the failure message shows, 0 means nothing arrived
        // and a negative count means the connection closed.
        const qint64 got = client->read(chunk, sizeof chunk, DaemonWaitMs);
        if (got <= 0)
            return {Verdict::Fail, QStringLiteral("%1 of %2 replies, then %3")
                                       .arg(replies).arg(SlowReaderRequests)
                                       .arg(got < 0 ? QStringLiteral("the connection was closed")
                                                    : QStringLiteral("nothing for %1 ms").arg(DaemonWaitMs))};
        pending.append(chunk, int(got));
        // Takes every complete frame out of the buffer before reading again. For example, once
        // pending holds 4 + L bytes for an announced length L, that frame is checked and removed.
        while (pending.size() >= 4) {
            const quint32 length = announcedLength(pending);
            // The length is checked before waiting for the body, so a bogus header fails at once
            // instead of waiting for up to 16 MiB.
            if (length > TNVIpcProtocol::MaxBodyLength)
                return {Verdict::Fail, QStringLiteral("reply %1 has a length header over 16 MiB").arg(replies + 1)};
            if (pending.size() < 4 + qsizetype(length))
                break;
            const QByteArray body = pending.mid(4, length);
            if (!looksLike(ReplyShape::StatusMembers, body))
                return {Verdict::Fail, QStringLiteral("reply %1 is not a status reply: %2").arg(replies + 1).arg(shown(body))};
            // Any bytes after the frame stay in the buffer as the start of the next one.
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
    // Uses the library's own protocol class, so each sample covers a complete send and the full
    // read of the reply.
    TNVIpcProtocol protocol(YDebug::STDERR);
    std::vector<double> milliseconds;
    milliseconds.reserve(LatencyRequests);
    QElapsedTimer timer;
    for (int i = 0; i < LatencyRequests; ++i) {
        // The timer restarts for every request, so each sample is one round trip on its own.
        timer.start();
        try {
            protocol.sendCommand(client.get(), tnv::COMMAND_STATUS);
            protocol.doReadData(client.get());
        } catch (const YException &e) {
            return {Verdict::Fail, QStringLiteral("request %1 of %2: %3").arg(i + 1).arg(LatencyRequests).arg(e.message())};
        }
        // nsecsElapsed is converted to milliseconds as a double to keep sub-millisecond
        // resolution.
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
    // A slow p99 only warns; the case fails only when a request raises an exception.
    if (p99 > LatencyWarnMs)
        return {Verdict::Warn, figures + QStringLiteral(" (p99 above a tenth of it)")};
    return {Verdict::Pass, figures};
}

Finding vanishMidFrame(const CheckTarget &target)
{
    // The frames are cut at 2 of the 4 header bytes, and at 54 of 104 bytes (the 4-byte header and
    // 50 of 100 body bytes).
    const QByteArray halfHeader = statusRequestFrame().left(2);
    const QByteArray halfBody = frameOf(QByteArray(100, ' ')).left(54);
    for (const QByteArray &broken : {halfHeader, halfBody}) {
        // Each connection is dropped when its loop iteration ends, so the component sees a hang-up
        // in the middle of a frame.
        const auto vanishing = connectTo(target.path);
        writeAll(*vanishing, broken);
    }
    // After both hang-ups, the component must still accept and answer a new client on the same
    // socket.
    const auto next = connectTo(target.path);
    writeAll(*next, statusRequestFrame());
    return expectStatusReply(*next, DaemonWaitMs,
                             QStringLiteral("a client left after half a header, another after half a body; the next "
                                            "client: "));
}

} // namespace

std::vector<CheckCase> behaviourCases()
{
    // makeCase marks every one of these cases as required and not about safety, so a miss fails
    // the run and --protocol-only keeps them all.
    return {
        makeCase("behaviour.second-client",
                 "a status request from a second client while a first one is connected; then the first closes",
                 "Pipes and who may connect",
                 "A second client's connect succeeds at once, and what it sends waits unread until the first "
                 "connection is closed. Its requests stay in the socket and are answered, in order, once the "
                 "component takes the connection.",
                 secondClient),
        makeCase("behaviour.slow-reader",
                 "2000 status requests in one write, the replies left unread for 500 ms and then read 7 bytes at a "
                 "time",
                 "The frame", "Frames follow each other with nothing in between.", slowReader),
        makeCase("behaviour.latency", "1000 status requests, one after the other on one connection",
                 "Timing and the silence rule",
                 "A reply's header must arrive within 3 seconds of the request, and its body within 3 more seconds.",
                 latency),
        makeCase("behaviour.vanish-mid-frame",
                 "a client that leaves after half a header, one that leaves after half a body, then a status request "
                 "from a new client",
                 "Timing and the silence rule",
                 "The component closes the connection when the peer hangs up, a body breaks off or exceeds a bound "
                 "[...]; it then waits for the next connection on the same socket.",
                 vanishMidFrame),
    };
}
