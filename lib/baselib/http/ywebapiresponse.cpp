// SPDX-License-Identifier: MIT
#include "YWebApiResponse.h"

#include "baselib/xml/xmlbounds_p.h"

#include <mutex>

const char YWebApiResponse::ApiRootTag[] = "yorvServerAPIResponse";

// Everything is const after construction except the lazily parsed document. Copies of a response
// share one Private.
struct YWebApiResponse::Private
{
    Private(int status, const QString &reason, const QByteArray &body, const QString &transportError)
        : status(status)
        , reason(reason)
        , transportError(transportError)
        , body(body)
    {
    }

    const QDomDocument &document() const
    {
        // call_once lets copies on several threads ask for the document at the same time: only one
        // parses, and the others wait for it. An empty body is never parsed and leaves an empty
        // document.
        std::call_once(parsed, [this] {
            if (!body.isEmpty())
                TNVPrivate::parseBoundedXml(body, parsedDocument);
        });
        return parsedDocument;
    }

    const int status;
    const QString reason;
    const QString transportError;
    const QByteArray body;

    // Parsing every answer cost a post more than signing it: two XML readers
    // (the bounds pass and the DOM) for a body that a successful post never
    // reads. The copies that share this parse it once, whichever asks first.
    mutable std::once_flag parsed;
    mutable QDomDocument parsedDocument;
};

YWebApiResponse::YWebApiResponse()
    : YWebApiResponse(0, QString(), QByteArray(), QString())
{
}

// Points to const Private, so the defaulted copy and assignment share this instance rather than
// duplicating the body.
YWebApiResponse::YWebApiResponse(int status, const QString &reason, const QByteArray &body,
                                 const QString &transportError)
    : d(std::make_shared<const Private>(status, reason, body, transportError))
{
}

YWebApiResponse::YWebApiResponse(const YWebApiResponse &other) = default;
YWebApiResponse &YWebApiResponse::operator=(const YWebApiResponse &other) = default;
YWebApiResponse::~YWebApiResponse() = default;

int YWebApiResponse::getStatus() const
{
    return d->status;
}

QString YWebApiResponse::getErrorMessage() const
{
    // Order of preference: the server's errorMessage, then the transport error, then the reason
    // phrase, then the status. A default-constructed response has none of the first three and
    // gives "HTTP 0".
    if (isApiResponse()) {
        // A missing errorData yields a null element, and looking up its child yields another null
        // element, so the check below catches either absence.
        const QDomElement message = d->document()
                                        .documentElement()
                                        .firstChildElement(QStringLiteral("errorData"))
                                        .firstChildElement(QStringLiteral("errorMessage"));
        if (!message.isNull())
            return message.text();
    }
    if (!d->transportError.isEmpty())
        return d->transportError;
    if (!d->reason.isEmpty())
        return d->reason;
    return QStringLiteral("HTTP %1").arg(d->status);
}

const QDomDocument &YWebApiResponse::getDocument() const
{
    return d->document();
}

QByteArray YWebApiResponse::getBody() const
{
    return d->body;
}

bool YWebApiResponse::isApiResponse() const
{
    // This parses the body on first use. An empty body leaves a document with no root element,
    // whose empty tag name never matches.
    return d->document().documentElement().tagName() == QLatin1String(ApiRootTag);
}
