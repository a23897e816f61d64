/*
 * Holds one web API exchange's status, reason, body and transport error, parsing a non-empty body
 * into an XML document once at construction so the getters only read. getErrorMessage() picks the
 * most specific text it has: the API's own error message, then the transport error, then the
 * reason, then the bare status.
 */
#include "YWebApiResponse.h"

#include "xmlbounds_p.h"

const char YWebApiResponse::ApiRootTag[] = "yorvServerAPIResponse";

YWebApiResponse::YWebApiResponse()
    : m_status(0)
{
}

YWebApiResponse::YWebApiResponse(int status, const QString &reason, const QByteArray &body,
                                 const QString &transportError)
    : m_status(status)
    , m_reason(reason)
    , m_transportError(transportError)
    , m_body(body)
{
    if (!body.isEmpty())
        tnv::parseBoundedXml(body, m_document);
}

YWebApiResponse::YWebApiResponse(const YWebApiResponse &other) = default;
YWebApiResponse &YWebApiResponse::operator=(const YWebApiResponse &other) = default;
YWebApiResponse::~YWebApiResponse() = default;

int YWebApiResponse::getStatus() const
{
    return m_status;
}

QString YWebApiResponse::getErrorMessage() const
{
    if (isApiResponse()) {
        const QDomElement message = m_document.documentElement()
                                        .firstChildElement(QStringLiteral("errorData"))
                                        .firstChildElement(QStringLiteral("errorMessage"));
        if (!message.isNull())
            return message.text();
    }
    if (!m_transportError.isEmpty())
        return m_transportError;
    if (!m_reason.isEmpty())
        return m_reason;
    // A 404 with no API document and no reason line, as HTTP/2 sends, gives "HTTP 404".
    return QStringLiteral("HTTP %1").arg(m_status);
}

const QDomDocument &YWebApiResponse::getDocument() const
{
    return m_document;
}

QByteArray YWebApiResponse::getBody() const
{
    return m_body;
}

bool YWebApiResponse::isApiResponse() const
{
    // A document with no root element gives an empty tag name, which never matches.
    return m_document.documentElement().tagName() == QLatin1String(ApiRootTag);
}
