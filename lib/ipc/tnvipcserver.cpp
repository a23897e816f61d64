// SPDX-License-Identifier: MIT
#include "TNVIpcServer.h"

#include "TNVIpcServerThread.h"
#include "YException.h"

struct TNVIpcServer::Private
{
    YDebug::StreamId m_streamId;
    std::unique_ptr<TNVIpcServerThread> m_thread;
};

TNVIpcServer::TNVIpcServer(YDebug::StreamId streamId)
    : d(std::make_unique<Private>(Private{streamId, nullptr}))
{
}

TNVIpcServer::~TNVIpcServer()
{
    if (d->m_thread && !d->m_thread->stopRequested()) {
        YDEBUG(d->m_streamId, 0) << "TNVIpcServer destroyed while its thread serves: the derived class must call"
                                 " stopServer() in its destructor"
                              << yflush;
    }
    stopServer();
}

bool TNVIpcServer::doHandleCommand(YNamedPipe *connection, const YJSONRoot &message)
{
    return true;
}

void TNVIpcServer::startServer(const QByteArray &pipeName, const QByteArray &reservedName)
{
    if (d->m_thread)
        throw YException(QStringLiteral("TNVIpcServer::startServer: the server runs already"));
    auto thread = std::make_unique<TNVIpcServerThread>(d->m_streamId, this, pipeName, reservedName);
    thread->start();
    // A pipe that cannot be created is the host's to hear about, not only the log's.
    try {
        thread->waitUntilListening();
    } catch (...) {
        thread->join();
        throw;
    }
    d->m_thread = std::move(thread);
}

void TNVIpcServer::stopServer()
{
    if (!d->m_thread)
        return;
    // Asked from a handler on the server thread: that thread cannot wait for
    // its own end, so it only learns to stop; a later call, or the
    // destructor, joins it.
    if (d->m_thread->runsOnCallingThread()) {
        d->m_thread->requestStop();
        return;
    }
    d->m_thread->stop();
    d->m_thread.reset();
}
