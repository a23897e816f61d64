// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_CONSOLEPEER_H
#define TNV_TESTS_CONSOLEPEER_H

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QString>

/** How the peer answers one request. */
struct PeerAnswer
{
    int status = 200;
    QString body;
    QString reason;         // empty: the standard phrase of the status
    double delaySeconds = 0;
    qint64 bodySize = -1;   // >= 0: a body of that many bytes instead of body
    bool noLength = false;  // no Content-Length; the body ends with the connection

    /** A console error document carrying message in errorData/errorMessage. */
    static PeerAnswer apiError(int status, const QString &message);
};

/** One request as the peer received it. */
struct PeerRequest
{
    QString method;
    QString path;
    QMap<QString, QString> headers; // names in lower case
    QByteArray rawBody;
    bool fieldsDecoded = false;     // false: the body is not a valid form body
    QList<QPair<QByteArray, QByteArray>> fields;
    bool signatureOk = false;

    QString header(const QString &name) const { return headers.value(name.toLower()); }
};

/**
 * The console's Web API on loopback: tests/support/console_peer.py run as a
 * child process. It checks each request's signature against the key it was
 * given, records the request and answers as queued.
 */
class ConsolePeer
{
public:
    ConsolePeer(const QString &keyName, const QString &keyHash);
    ~ConsolePeer();
    ConsolePeer(const ConsolePeer &) = delete;
    ConsolePeer &operator=(const ConsolePeer &) = delete;

    /** Starts listening on 127.0.0.1 at port (0: any free port). */
    bool start(quint16 port = 0);
    /** Why start() failed. */
    QString errorText() const { return m_error; }
    quint16 port() const { return m_port; }
    /** "http://127.0.0.1:<port>" */
    QString url() const;

    void queue(const QList<PeerAnswer> &answers);
    QList<PeerRequest> requests();
    void clear();

private:
    QJsonObject command(const QJsonObject &command);

    QString m_keyName;
    QString m_keyHash;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

/** A loopback port on which nothing listens (bound once, then released). */
quint16 unusedLoopbackPort();

#endif
