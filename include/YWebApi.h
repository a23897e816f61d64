// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YWEBAPI_H
#define TNVLIB_YWEBAPI_H

#include "YWebApiResponse.h"
#include "tnvlib_export.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>

/**
 * The console's Web API transport: one blocking, authenticated HTTP(S) POST per
 * post(), on the caller's thread, without a Qt event loop. One YWebApi keeps one
 * connection handle across its posts, so it belongs to one thread at a time;
 * separate objects may post from separate threads.
 *
 * The post type selects the path below the address. An address without a
 * scheme is taken as http://. The request carries the key name and an
 * HMAC-SHA256 signature made with the key hash; the hash itself is never sent,
 * logged or put in an error text. post() always returns a response: failures
 * of the exchange give status 0 and the transport's error text.
 *
 * docs/WEBAPI.md describes the request, the signature and the bounds.
 */
class TNVLIB_EXPORT YWebApi
{
public:
    /** Post types: the Web API action of a request. */
    enum type {
        APPLICATION_SYNCHRONIZE = 1,         // /api/applicationSynchronize
        MONITOR_RULE_SAVE = 3,               // /api/monitorRuleSave
        NOTIFICATION_SEND = 5,               // /api/notificationSend
        PAGECACHE_SAVE_RULE = 6,             // /api/pagecacheSaveRule
        PAGECACHE_SAVE_APPLICATION_RULE = 7, // /api/pagecacheSaveApplicationRule
        EMAIL_SEND = 10                      // /api/emailSend
    };

    /** Form fields: (key, value) pairs, sent in list order. */
    typedef QList<QPair<QByteArray, QByteArray>> formFields;

    static constexpr int DefaultConnectTimeoutMs = 5000;
    static constexpr int DefaultRequestTimeoutMs = 30000;
    /** A larger response body ends the exchange as a failure (status 0). */
    static constexpr qint64 MaxResponseBytes = 16 * 1024 * 1024;

    YWebApi(const QString &address, const QString &keyName, const QString &keyHash);
    ~YWebApi();
    YWebApi(const YWebApi &) = delete;
    YWebApi &operator=(const YWebApi &) = delete;

    /** Posts the fields, encoded as application/x-www-form-urlencoded. */
    YWebApiResponse post(type postType, const formFields &fields);
    /** Posts a body that is already encoded, as it is. */
    YWebApiResponse post(type postType, const QByteArray &body);

    /** Time allowed to connect, in milliseconds (default 5 s). */
    void setConnectTimeout(int milliseconds);
    /** Time allowed for the whole exchange, in milliseconds (default 30 s). */
    void setRequestTimeout(int milliseconds);

    /** The path of a post type below the address; empty for an unknown type. */
    static QString pathFor(int postType);
    /**
     * The body that post() sends for fields: every byte of keys and values
     * except A-Z a-z 0-9 - . _ ~ percent-encoded, "=" within a pair, "&"
     * between pairs, so a standard decoder gives back exactly these pairs.
     */
    static QByteArray encodeFormFields(const formFields &fields);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif
