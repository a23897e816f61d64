#include "YWebApiResponse.h"

#include "baselib/xml/xmlbounds_p.h"

#include <mutex>

const char YWebApiResponse::ApiRootTag[] = "yorvServerAPIResponse";

// Parsing every answer cost a post more than signing it: two XML readers
// (the bounds pass and the DOM) for a body that a successful post never reads.
struct YWebApiResponse::Parsed
{
    std::once_flag once;
    QDomDocument document;
};

YWebApiResponse::YWebApiResponse()
    : m_status(0)
    , m_parsed(std::make_shared<Parsed>())
{
}

YWebApiResponse::YWebApiResponse(int status, const QString &reason, const QByteArray &body,
                                 const QString &transportError)
    : m_status(status)
    , m_reason(reason)
    , m_transportError(transportError)
    , m_body(body)
    , m_parsed(std::make_shared<Parsed>())
{
}

const QDomDocument &YWebApiResponse::document() const
{
    std::call_once(m_parsed->once, [this] {
        if (!m_body.isEmpty())
            TNVPrivate::parseBoundedXml(m_body, m_parsed->document);
    });
    return m_parsed->document;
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
        const QDomElement message = document().documentElement()
                                        .firstChildElement(QStringLiteral("errorData"))
                                        .firstChildElement(QStringLiteral("errorMessage"));
        if (!message.isNull())
            return message.text();
    }
    if (!m_transportError.isEmpty())
        return m_transportError;
    if (!m_reason.isEmpty())
        return m_reason;
    return QStringLiteral("HTTP %1").arg(m_status);
}

const QDomDocument &YWebApiResponse::getDocument() const
{
    return document();
}

QByteArray YWebApiResponse::getBody() const
{
    return m_body;
}

bool YWebApiResponse::isApiResponse() const
{
    return document().documentElement().tagName() == QLatin1String(ApiRootTag);
}
