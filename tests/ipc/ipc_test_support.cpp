// SPDX-License-Identifier: MIT
#include "ipc_test_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <chrono>
#include <thread>

// Built on the first call only, so every object that logs to the test stream shares one stream,
// and a log capture that filters by stream sees all of them.
YDebug::StreamId testStream()
{
    static const YDebug::StreamId stream = YDebug::create(QStringLiteral("ipc-test"), YDebug::MaxLevel);
    return stream;
}

ScratchPipe::ScratchPipe()
{
    // A directory that could not be made only fails the test; the object is still built.
    EXPECT_TRUE(m_dir.isValid());
}

QByteArray ScratchPipe::path() const
{
    return QFile::encodeName(m_dir.filePath(QStringLiteral("component.sock")));
}

QByteArray lengthHeader(quint32 length)
{
    QByteArray header;
    // Shifts 0, 8, 16 and 24 take the lowest byte first, so 100 gives 64 00 00 00 and 0xffffffff
    // gives ff ff ff ff.
    for (int shift = 0; shift < 32; shift += 8)
        header.append(char((length >> shift) & 0xff));
    return header;
}

QByteArray frame(const QByteArray &body)
{
    return lengthHeader(quint32(body.size())) + body;
}

bool writeRaw(YNamedPipe &pipe, const QByteArray &bytes)
{
    qint64 written = 0;
    // A write that reports success but wrote fewer than all bytes within the 5 s also counts as
    // failure.
    return pipe.write(bytes, written, 5000) && written == bytes.size();
}

std::optional<QByteArray> readRawFrame(YNamedPipe &pipe, int timeoutMs)
{
    QByteArray header;
    if (!pipe.readMsg(header, 4, timeoutMs))
        return std::nullopt;
    quint32 length = 0;
    // The reverse of lengthHeader: byte 3 is shifted in first, so 64 00 00 00 gives 100 again.
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | quint8(header[i]);
    QByteArray body;
    if (!pipe.readMsg(body, length, timeoutMs))
        return std::nullopt;
    return body;
}

bool peerCloses(YNamedPipe &pipe, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    char buffer[4096];
    // Each read waits at most 100 ms and whatever arrives is dropped; only a negative result ends
    // the loop, so a peer that keeps sending until the timeout counts as not closing.
    while (timer.elapsed() < timeoutMs) {
        if (pipe.read(buffer, sizeof buffer, 100) < 0)
            return true;
    }
    return false;
}

bool staysQuiet(YNamedPipe &pipe, int timeoutMs)
{
    char byte;
    // A read of zero bytes is not enough on its own: the connection must also not be marked lost.
    return pipe.read(&byte, 1, timeoutMs) == 0 && !pipe.isLostConnection();
}

PipePair::PipePair()
    : server(scratch.path())
    , client(scratch.path())
{
    // The client connects first, so its connection sits queued until waitForNewConnection takes
    // it.
    EXPECT_TRUE(client.connect(5)) << client.getLastErrorString().toStdString();
    peer = server.waitForNewConnection(5000);
    EXPECT_TRUE(peer) << server.getLastErrorString().toStdString();
}

TestComponent::TestComponent(Handler handler)
    : TNVIpcServer(testStream())
    , m_handler(std::move(handler))
{
}

TestComponent::~TestComponent()
{
    // Stopping here, before this class's members are destroyed, keeps server threads from reaching
    // m_status or m_handler after they are gone.
    stopServer();
}

TNVDaemonStatus TestComponent::getDaemonStatus()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

void TestComponent::setStatus(const TNVDaemonStatus &status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = status;
}

QStringList TestComponent::handledMessages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handled;
}

bool TestComponent::doHandleCommand(YNamedPipe *connection, const YJSONRoot &message)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded under the lock before the handler runs, so handledMessages shows the message
        // even while the handler is still busy.
        m_handled << message.toElement().format();
    }
    if (m_handler)
        m_handler(connection, message);
    return true;
}

ServedComponent::ServedComponent(TestComponent::Handler handler)
    : component(std::move(handler))
{
    // Members are built in declaration order, so the log capture is in place before the server
    // starts.
    component.startServer(scratch.path());
}

std::unique_ptr<YNamedPipeClient> ServedComponent::connectDaemon()
{
    auto client = std::make_unique<YNamedPipeClient>(scratch.path());
    // A failed connect only fails the test; the unconnected client is still returned.
    EXPECT_TRUE(client->connect(5)) << client->getLastErrorString().toStdString();
    return client;
}
