// SPDX-License-Identifier: MIT
#include "webapiaddress_p.h"

#include <QUrl>

namespace TNVPrivate {

QString webApiUrlText(const QString &address)
{
    return address.contains(QLatin1String("://")) ? address : QStringLiteral("http://") + address;
}

QString webApiAddressForLog(const QString &address)
{
    // Without an '@' there can be no user info, so the text is returned without parsing.
    if (!address.contains(QLatin1Char('@')))
        return address;
    const QUrl url(webApiUrlText(address));
    if (url.isValid() && !url.host().isEmpty())
        return url.toString(QUrl::RemoveUserInfo);
    // When no host can be parsed, the whole address is withheld because it may carry a password.
    return QStringLiteral("(an address that may hold user info)");
}

} // namespace TNVPrivate
