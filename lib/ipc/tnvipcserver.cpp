#include "TNVIpcServer.h"

#include "TNVIpcServerThread.h"
#include "YException.h"

TNVIpcServer::TNVIpcServer(YDebug::StreamId streamId)
    : m_streamId(streamId)
{
}

TNVIpcServer::~TNVIpcServer()
{
    if (m_thread && !m_thread->m_stop) {
        YDEBUG(m_streamId, 0) << "TNVIpcServer destroyed while its thread serves: the derived class must call"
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
    if (m_thread)
        throw YException(QStringLiteral("TNVIpcServer::startServer: the server runs already"));
    auto thread = std::make_unique<TNVIpcServerThread>(m_streamId, this, pipeName, reservedName);
    thread->start();
    // A pipe that cannot be created is the host's to hear about, not only the log's.
    try {
        thread->waitUntilListening();
    } catch (...) {
        thread->join();
        throw;
    }
    m_thread = std::move(thread);
}

void TNVIpcServer::stopServer()
{
    if (!m_thread)
        return;
    // Asked from a handler on the server thread: that thread cannot wait for
    // its own end, so it only learns to stop; a later call, or the
    // destructor, joins it.
    if (m_thread->runsOnCallingThread()) {
        m_thread->m_stop = true;
        return;
    }
    m_thread->stop();
    m_thread.reset();
}
