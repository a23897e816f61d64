// SPDX-License-Identifier: MIT
// What one frame may cost the process that reads it, a component serving the
// daemon or a client reading a reply: whatever the shape of a body within the
// length bound, the process grows by at most eight times the bound; a body of
// more JSON values than a document may hold is refused like a broken frame.

#include "ipc_test_support.h"
#include "peak_memory.h"
#include "peer_support.h"

#include "YException.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <malloc.h>

namespace {

constexpr qint64 BodyLength = TNVIpcProtocol::MaxBodyLength;
constexpr quint64 GrowthBound = 8 * quint64(TNVIpcProtocol::MaxBodyLength);

const QString RefusalLine = QStringLiteral("Failed to read message body from TNV. Message refused: more than %1 values")
                                .arg(YJSONRoot::MaxValues);

// Logs connection events (level 3) but never builds a body into a level-5 line.
YDebug::StreamId quietStream()
{
    static const YDebug::StreamId stream = YDebug::create(QStringLiteral("frame-memory-test"), 3);
    return stream;
}

// Measures from the process's smallest size: what earlier allocations freed is
// given back first, or a reuse of it would hide part of the growth.
quint64 residentAfterTrim()
{
    ::malloc_trim(0);
    tnvtest::resetPeakMemory();
    return tnvtest::currentMemoryBytes();
}

// Peak resident growth means nothing under a sanitizer, whose allocator keeps
// freed memory aside and whose shadow grows with every allocation.
bool peakMemoryIsMeaningful()
{
    return heapBytesInUse() >= 0 && tnvtest::resetPeakMemory() && tnvtest::peakMemoryBytes() > 0;
}

// A body of exactly BodyLength bytes: open, then item(i) for i = 0, 1, ... separated by
// commas, at most count of them, then blanks up to the length and close.
template <typename Item>
QByteArray bodyOf(const char *open, Item item, const char *close, qint64 count = BodyLength)
{
    QByteArray body(open);
    body.reserve(BodyLength);
    const qint64 room = BodyLength - qint64(qstrlen(close));
    for (qint64 i = 0; i < count; ++i) {
        const QByteArray next = (i ? QByteArray(",") : QByteArray()) + item(i);
        if (body.size() + next.size() > room)
            break;
        body += next;
    }
    body += QByteArray(room - body.size(), ' ');
    body += close;
    return body;
}

QByteArray constant(const char *text)
{
    return QByteArray(text);
}

/** Counts the messages handed to it and looks at nothing else. */
class CountingComponent : public TNVIpcServer
{
public:
    CountingComponent()
        : TNVIpcServer(quietStream())
    {
    }
    ~CountingComponent() override { stopServer(); }
    TNVDaemonStatus getDaemonStatus() override { return TNVDaemonStatus(); }
    int handled() const { return m_handled; }

protected:
    bool doHandleCommand(YNamedPipe *, const YJSONRoot &) override
    {
        ++m_handled;
        return true;
    }

private:
    std::atomic<int> m_handled{0};
};

enum class Outcome { Served, Dropped, Refused };

struct Shape
{
    const char *name;
    std::function<QByteArray()> body;
    Outcome outcome;
};

} // namespace

TEST(FrameMemoryTest, AComponentServesOrRefusesAnyBodyWithinEightTimesTheBound)
{
    const Shape shapes[] = {
        {"Zeros", [] { return bodyOf("[", [](qint64) { return constant("0"); }, "]"); }, Outcome::Refused},
        {"EmptyStrings", [] { return bodyOf("[", [](qint64) { return constant("\"\""); }, "]"); }, Outcome::Refused},
        {"EmptyArrays", [] { return bodyOf("[", [](qint64) { return constant("[]"); }, "]"); }, Outcome::Refused},
        {"DistinctMembers", [] { return bodyOf("{", [](qint64 i) { return '"' + QByteArray::number(i, 36) + "\":\"v\""; }, "}"); },
         Outcome::Refused},
        // Commands for the host: just within the budget, each value a text of
        // its own; one text as long as the bound allows.
        {"TextsUpToTheBudget",
         [] {
             return bodyOf("{\"type\":1,\"data\":[", [](qint64 i) { return '"' + QByteArray::number(i, 36) + '"'; }, "]}",
                           YJSONRoot::MaxValues - 3);
         },
         Outcome::Served},
        {"OneLongText", [] { return bodyOf("{\"type\":1,\"data\":\"", [](qint64) { return QByteArray(BodyLength - 32, 'x'); }, "\"}"); },
         Outcome::Served},
        {"DeepNesting", [] { return QByteArray(BodyLength, '['); }, Outcome::Dropped},
    };

    const bool measure = peakMemoryIsMeaningful();
    LogCapture log;
    ScratchPipe scratch;
    CountingComponent component;
    component.startServer(scratch.path());
    for (const Shape &shape : shapes) {
        SCOPED_TRACE(shape.name);
        const QByteArray bytes = frame(shape.body());
        ASSERT_EQ(bytes.size(), 4 + BodyLength);
        YNamedPipeClient daemon(scratch.path());
        ASSERT_TRUE(daemon.connect(5));
        const int handledBefore = component.handled();
        const QStringList refusalsBefore = log.lines(quietStream(), 3).filter(RefusalLine);

        const quint64 before = residentAfterTrim();
        ASSERT_TRUE(writeRaw(daemon, bytes));
        if (shape.outcome == Outcome::Refused) {
            EXPECT_TRUE(peerCloses(daemon, 30000));
            EXPECT_EQ(log.lines(quietStream(), 3).filter(RefusalLine).size(), refusalsBefore.size() + 1);
        } else {
            // Still served: the heartbeat after it is answered.
            ASSERT_TRUE(writeRaw(daemon, frame("{\"type\":0}")));
            EXPECT_TRUE(readRawFrame(daemon, 30000).has_value());
        }
        const quint64 growth = tnvtest::peakMemoryBytes() - before;
        EXPECT_EQ(component.handled() - handledBefore, shape.outcome == Outcome::Served ? 1 : 0);
        if (measure)
            EXPECT_LE(growth, GrowthBound) << "peak growth " << (growth >> 20) << " MiB";
    }
}

TEST(FrameMemoryTest, AClientRefusesAReplyOfTooManyValuesWithinEightTimesTheBound)
{
    // Any values, and a directives reply of exact form, which is read
    // straight into its map: three values over the bound.
    const QByteArray directive(",{\"name\":\"\",\"value\":\"\"}");
    const QByteArray replies[] = {
        frame(bodyOf("[", [](qint64) { return constant("0"); }, "]")),
        frame("[" + directive.repeated((YJSONRoot::MaxValues - 1) / 3 + 1).mid(1) + "]"),
    };
    const bool measure = peakMemoryIsMeaningful();
    for (const QByteArray &reply : replies) {
        SCOPED_TRACE(reply.left(40).constData());
        PipePair pair;
        TNVIpcProtocol protocol(quietStream());
        // The peer answers every request with the same hostile reply.
        std::thread peer([&] {
            while (readRawFrame(*pair.peer).has_value() && writeRaw(*pair.peer, reply)) {
            }
        });

        const auto refusal = [&](const std::function<void()> &call) {
            const quint64 before = residentAfterTrim();
            QString text = QStringLiteral("nothing thrown");
            try {
                call();
            } catch (const YException &e) {
                text = QString::fromUtf8(e.what());
            }
            const quint64 growth = tnvtest::peakMemoryBytes() - before;
            if (measure)
                EXPECT_LE(growth, GrowthBound) << "peak growth " << (growth >> 20) << " MiB";
            return text;
        };
        const QString expected = QStringLiteral("Failed to read message from %1. Message refused: more than %2 values")
                                     .arg(QString::fromLocal8Bit(pair.scratch.path()))
                                     .arg(YJSONRoot::MaxValues);
        EXPECT_TRUE(refusal([&] { protocol.getDirectivesValue(&pair.client, {QStringLiteral("a")}); }).startsWith(expected));
        EXPECT_TRUE(refusal([&] {
                        protocol.sendCommand(&pair.client, tnv::COMMAND_STATUS);
                        protocol.readResponse(&pair.client);
                    }).startsWith(expected));
        pair.client.disconnect();
        peer.join();
    }
}
