// SPDX-License-Identifier: MIT
#ifndef TNVLIB_TNVIPCSERVER_H
#define TNVLIB_TNVIPCSERVER_H

#include "tnvlib_export.h"

#include "TNVDaemonStatus.h"
#include "YDebug.h"

#include <QByteArray>

#include <memory>

class TNVIpcServerThread;
class YJSONRoot;
class YNamedPipe;

/**
 * Answers the daemon on a named pipe. A component derives from it, supplies
 * its status in getDaemonStatus() and, optionally, handles further commands
 * in doHandleCommand(); startServer() starts the server thread.
 *
 * The thread calls both on its own thread, without a lock: make them safe
 * against the component's other threads.
 *
 * Call stopServer() in the derived class's destructor: by the time this base
 * destructor runs, the derived part that the thread calls into is gone.
 */
class TNVLIB_EXPORT TNVIpcServer
{
public:
    explicit TNVIpcServer(YDebug::StreamId streamId);
    /** Stops the thread if stopServer() has not, logging at level 0 that the derived class should have. */
    virtual ~TNVIpcServer();
    TNVIpcServer(const TNVIpcServer &) = delete;
    TNVIpcServer &operator=(const TNVIpcServer &) = delete;

    /** The component's current status; called on the server thread for every status request. */
    virtual TNVDaemonStatus getDaemonStatus() = 0;

    /**
     * Starts the server thread on pipeName and returns once it listens there.
     * Throws YException when the pipe cannot be created, or when the server
     * runs already. reservedName is kept for the Windows back end.
     */
    void startServer(const QByteArray &pipeName, const QByteArray &reservedName = QByteArray());
    /**
     * Stops the server thread and waits for its end (about a second at most
     * while it waits; longer while a handler runs). Calling it again does
     * nothing. Called from the server thread (a handler of a "shutdown"
     * command), it only asks the thread to end once the handler returns; a
     * later call from another thread, or the destructor, waits for that end.
     */
    void stopServer();

protected:
    /**
     * Handles a command other than a status request, on the server thread.
     * connection is the live connection to the daemon, valid only during this
     * call: write the answer, if any, there before returning (see
     * TNVIpcProtocol::sendDirectivesValue, sendResponse and
     * getRequestedDirectives); never keep it or hand it to another thread.
     *
     * Nothing else is read while it runs: the daemon's status requests wait,
     * and after 3 seconds the daemon's read gives up. Answer at once and hand
     * slow work (database, task waits, Web API) to a thread of your own
     * (docs/WRITING-A-COMPONENT.md, examples/worker-component).
     *
     * The result is not used by the library. Any exception ends the
     * connection and is logged at level 0: a YException as "JSON parse
     * error: <text>", another std::exception as "Command handler failed:
     * <what>". The default does nothing and returns true.
     */
    virtual bool doHandleCommand(YNamedPipe *connection, const YJSONRoot &message);

private:
    friend class TNVIpcServerThread;

    struct Private;
    std::unique_ptr<Private> d;
};

#endif
