// SPDX-License-Identifier: MIT
#ifndef TNVLIB_TNVIPCPROTOCOL_H
#define TNVLIB_TNVIPCPROTOCOL_H

#include "tnvlib_export.h"

#include "TNVDaemonStatus.h"
#include "YDebug.h"
#include "tnv.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <list>
#include <map>
#include <memory>

class YJSONElement;
class YJSONRoot;
class YNamedPipe;
class YNamedPipeClient;

/**
 * Talks on an IPC pipe: as a client (connect, send a command, read the status
 * reply, ask for directives) or, inside a host's command handler, as the
 * answering side (status and directives replies on the connection handed in).
 *
 * Every message is one frame: the body length as four bytes, little-endian,
 * then the JSON text. Failures throw YException; the connection stays open and
 * the caller decides whether to disconnect(). After a failed read, disconnect:
 * the reply may still come, and it would be read as the answer to the next
 * request on the same connection.
 *
 * One thread at a time uses an object. It owns its client connection, so it
 * cannot be copied.
 */
class TNVLIB_EXPORT TNVIpcProtocol
{
public:
    /**
     * The longest body a reader accepts. A longer length header is refused
     * before anything is allocated for the body.
     */
    static constexpr quint32 MaxBodyLength = 16 * 1024 * 1024;

    explicit TNVIpcProtocol(YDebug::StreamId streamId);
    /** Disconnects. */
    ~TNVIpcProtocol();
    TNVIpcProtocol(const TNVIpcProtocol &) = delete;
    TNVIpcProtocol &operator=(const TNVIpcProtocol &) = delete;

    /**
     * Replaces the own connection by a new one to pipeName (named as for
     * YNamedPipe). Fails at once when nothing listens there: no socket file,
     * or a file left behind with nobody behind it. Only while the component's
     * queue of pending connections is full does it try again, for up to 5
     * seconds. Returns whether it connected; on false there is no connection
     * and getConnectErrorString() says why. Nothing is thrown or logged.
     *
     * A component serves one connection at a time, but the system queues
     * others: connect succeeds while another client is being served, and
     * this one's requests are read only once that connection has ended. Until
     * then its reads fail after 3 seconds (see docs/PROTOCOL.md).
     */
    bool connect(const QString &pipeName);
    /**
     * Why the last connect() failed, e.g. "connect to /run/tnv/web.sock: No
     * such file or directory"; empty before any and after one that succeeded.
     */
    QString getConnectErrorString() const;
    /**
     * Why the last getDirectivesValue() or getDirectiveValue() returned no
     * directives although a reply came: it was not valid JSON, e.g.
     * "Directives reply from /run/tnv/web.sock is not valid JSON: invalid
     * UTF-8 at byte 27" (also logged at level 3). Empty after a reply that
     * was JSON, whatever it held.
     */
    QString getReplyErrorString() const;
    /** Ends the own connection, if any. */
    void disconnect();

    // Operations on an explicit pipe. A null pipe throws
    // "<operation>: client not connected. NULL connection".

    /** Writes the command {"type":<type>}. Returns true (failures throw). */
    bool sendCommand(YNamedPipeClient *client, tnv::CommandType type);
    /** Reads the next frame as a status reply; missing members read as 0 or empty. */
    TNVDaemonStatus readResponse(YNamedPipe *pipe);
    /** Writes a status reply. Returns true (failures throw). */
    bool sendResponse(YNamedPipe *pipe, const TNVDaemonStatus &status);
    /**
     * Asks for the named directives and returns the reply's name-to-value map
     * (a name listed twice in the reply keeps its later value); an empty map
     * for a reply that is not valid JSON (see getReplyErrorString()).
     */
    std::map<QString, QString> getDirectivesValue(YNamedPipeClient *client, const std::list<QString> &names);
    /** Writes a directives reply, in ascending name order. */
    void sendDirectivesValue(YNamedPipe *pipe, const std::map<QString, QString> &directives);
    /** One directive's value; empty when the reply does not hold it. */
    QString getDirectiveValue(YNamedPipeClient *client, const QString &name);

    /**
     * For a host's command handler: the names a directives request asks for,
     * in the request's order (duplicates kept). Empty for any other message,
     * and for a request whose "directives" member is missing or not an array.
     */
    static QStringList getRequestedDirectives(const YJSONRoot &request);
    /**
     * Reads one frame and returns its body as it came, for a caller that
     * checks a reply more strictly than readResponse(); waits up to 3 seconds
     * for the header and 3 more for the body. Failures, a refused length included, throw.
     */
    QByteArray doReadData(YNamedPipe *pipe);

    // The same on the own connection (see connect()).
    bool sendCommand(tnv::CommandType type);
    TNVDaemonStatus readResponse();
    bool sendResponse(const TNVDaemonStatus &status);
    void sendDirectivesValue(const std::map<QString, QString> &directives);
    QString getDirectiveValue(const QString &name);

protected:
    /** Writes one frame carrying message. Returns true; failures throw. */
    bool doSendData(YNamedPipe *pipe, const YJSONElement &message);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif
