// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_IPC_TEST_SUPPORT_H
#define TNV_TESTS_IPC_TEST_SUPPORT_H

#include "TNVIpcProtocol.h"
#include "TNVIpcServer.h"
#include "YDebug.h"
#include "YJSONRoot.h"
#include "YNamedPipe.h"
#include "YNamedPipeClient.h"
#include "YNamedPipeConnectionsServer.h"
#include "log_capture.h"

#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

/** The stream every object under test logs to, at level 5 so that every message is built. */
YDebug::StreamId testStream();

/** A socket path in a directory of its own, removed with the object. */
class ScratchPipe
{
public:
    ScratchPipe();
    QByteArray path() const;

private:
    QTemporaryDir m_dir;
};

/** The four header bytes of a frame, built byte by byte: little-endian whatever the host. */
QByteArray lengthHeader(quint32 length);
/** A whole frame around body. */
QByteArray frame(const QByteArray &body);

/** Writes bytes raw; false unless all were written. */
bool writeRaw(YNamedPipe &pipe, const QByteArray &bytes);
/** Reads one frame raw and returns its body; an empty optional when none arrived in time. */
std::optional<QByteArray> readRawFrame(YNamedPipe &pipe, int timeoutMs = 5000);
/** True when the peer closes the connection within timeoutMs (whatever it still sends is skipped). */
bool peerCloses(YNamedPipe &pipe, int timeoutMs = 5000);
/** True when nothing more arrives within timeoutMs, the connection staying open. */
bool staysQuiet(YNamedPipe &pipe, int timeoutMs = 300);

/** A listening pipe with one client connected to it and the accepted end at hand. */
struct PipePair
{
    PipePair();

    ScratchPipe scratch;
    YNamedPipeConnectionsServer server;
    YNamedPipeClient client;
    std::unique_ptr<YNamedPipe> peer;
};

/** TNVIpcProtocol with its framing workers in reach. */
class FramingProtocol : public TNVIpcProtocol
{
public:
    FramingProtocol()
        : TNVIpcProtocol(testStream())
    {
    }
    using TNVIpcProtocol::doReadData;
    using TNVIpcProtocol::doSendData;
};

/** A component whose status and command handler the test sets. */
class TestComponent : public TNVIpcServer
{
public:
    using Handler = std::function<void(YNamedPipe *connection, const YJSONRoot &message)>;

    explicit TestComponent(Handler handler = Handler());
    ~TestComponent() override;

    TNVDaemonStatus getDaemonStatus() override;
    void setStatus(const TNVDaemonStatus &status);
    /** The messages the handler was given, as JSON text. */
    QStringList handledMessages() const;

protected:
    bool doHandleCommand(YNamedPipe *connection, const YJSONRoot &message) override;

private:
    Handler m_handler;
    mutable std::mutex m_mutex;
    TNVDaemonStatus m_status;
    QStringList m_handled;
};

/** A component serving on a scratch pipe, with the log watched from before it starts. */
struct ServedComponent
{
    explicit ServedComponent(TestComponent::Handler handler = TestComponent::Handler());

    /** A raw connection to the component, as the daemon makes it. */
    std::unique_ptr<YNamedPipeClient> connectDaemon();

    LogCapture log;
    ScratchPipe scratch;
    TestComponent component;
};

#endif
