// SPDX-License-Identifier: MIT
#ifndef TNVLIB_TNVIPCSERVERTHREAD_H
#define TNVLIB_TNVIPCSERVERTHREAD_H

#include "tnvlib_export.h"

#include "YDebug.h"
#include "YThread.h"

#include <QByteArray>

#include <memory>

#include <memory>

class TNVIpcServer;
class YNamedPipe;

/**
 * The thread of a TNVIpcServer: listens on the pipe, serves one connection at
 * a time, answers status requests itself and hands every other command to the
 * server. A connection that stays silent for more than 60 one-second waits is
 * closed. When its pipe cannot be created, the thread logs why at level 0 and
 * ends.
 */
class TNVLIB_EXPORT TNVIpcServerThread : public YThread
{
public:
    TNVIpcServerThread(YDebug::StreamId streamId, TNVIpcServer *server, const QByteArray &pipeName,
                       const QByteArray &reservedName);
    /** Does not stop the thread: call stop() first. */
    ~TNVIpcServerThread() override;

    /** Asks the thread to end and waits until it has. Call it from another thread. */
    void stop();

protected:
    void run() override;
    /** Answers one status request on connection; throws YException when the reply cannot be written. */
    void doHandleStatusCommand(YNamedPipe *connection);

private:
    friend class TNVIpcServer;
    /** Waits until run() listens; throws what kept it from listening. */
    void waitUntilListening();
    /** True when called from this object's running thread. */
    bool runsOnCallingThread() const;
    /** Asks run() to end after the current wait or handler, without waiting for it. */
    void requestStop();
    bool stopRequested() const;
    void serveConnection(YNamedPipe &connection);
    bool handleMessage(YNamedPipe &connection, const QByteArray &body);

    struct Private;
    std::unique_ptr<Private> d;
};

#endif
