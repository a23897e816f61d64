// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YWEBAPIRESPONSE_H
#define TNVLIB_YWEBAPIRESPONSE_H

#include "tnvlib_export.h"

#include <QByteArray>
#include <QDomDocument>
#include <QString>

#include <memory>

/**
 * The outcome of one YWebApi post: the HTTP status (0 when no complete HTTP
 * answer came), the response body parsed as XML, and an error text.
 *
 * The console answers with a document rooted at "yorvServerAPIResponse"; an
 * error answer carries its text in errorData/errorMessage. A body that is not
 * XML (or breaks the parser's bounds) leaves the document empty.
 *
 * The body is parsed when the document is first asked for (a post that
 * succeeded needs only its status); copies share the document, as QDomDocument
 * copies do, whichever of them asks first. A response never changes once
 * made, so a copy shares all of it: copying costs one reference count.
 */
class TNVLIB_EXPORT YWebApiResponse
{
public:
    /** Tag name of the root element of every console answer. */
    static const char ApiRootTag[];

    /** No answer: status 0, empty document and texts. */
    YWebApiResponse();
    /**
     * status and reason from the HTTP status line (status 0 when there was none),
     * body as received, transportError the transport's text when the exchange failed.
     */
    YWebApiResponse(int status, const QString &reason, const QByteArray &body, const QString &transportError);
    YWebApiResponse(const YWebApiResponse &other);
    YWebApiResponse &operator=(const YWebApiResponse &other);
    ~YWebApiResponse();

    /** The HTTP status; 0 when no HTTP answer came. */
    int getStatus() const;
    /**
     * The console's errorData/errorMessage text when the body is a console
     * answer that has one; otherwise the transport's error text; otherwise the
     * HTTP reason phrase ("HTTP <status>" when the server sent none).
     */
    QString getErrorMessage() const;
    /** The body parsed as XML; empty when it was not XML. */
    const QDomDocument &getDocument() const;
    /** The body as received. */
    QByteArray getBody() const;
    /** True when the document's root element is "yorvServerAPIResponse". */
    bool isApiResponse() const;

private:
    struct Private;
    std::shared_ptr<const Private> d;
};

#endif
