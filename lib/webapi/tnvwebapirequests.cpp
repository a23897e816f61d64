// SPDX-License-Identifier: MIT
#include "TNVWebApiClient.h"

#include "YException.h"
#include "baselib/http/webapiaddress_p.h"
#include "tnvwebapiclient_p.h"
#include "webapifailure_p.h"

void TNVWebApiClient::sendNotification(const QString &type)
{
    const QStringList parts = d->webApiAddress.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        throw YException(QStringLiteral("Invalid server address provided in TNVWebApiClient. Expected <IP:PORT>"));
    // Only the host part is used; the port that follows the colon is read but never sent anywhere.
    const QString &ip = parts.first();
    // The address names the server concerned; the console listens on its own port there.
    YWebApi api(ip + QStringLiteral(":%1").arg(ConsolePort), d->webApiKeyName, d->webApiKeyHash);
    // Both values are converted with toLocal8Bit, so non-ASCII text depends on the local encoding.
    const YWebApi::formFields fields = {{"type", type.toLocal8Bit()}, {"ip", ip.toLocal8Bit()}};
    const YWebApiResponse response = api.post(YWebApi::NOTIFICATION_SEND, fields);
    // A rejected post is only logged at level 4. The method returns normally, so the caller cannot
    // tell success from failure.
    if (response.getStatus() == 200) {
        YDEBUG(d->streamId, 3) << "Notification sent!" << yflush;
        YDEBUG(d->streamId, 4) << response.getDocument().toString(1) << yflush;
        return;
    }
    YDEBUG(d->streamId, 4) << "Error: Bad response from WebAPI:" << response.getErrorMessage() << yflush;
    YDEBUG(d->streamId, 4) << "Error: webAPI response body::" << response.getDocument().toString(1) << yflush;
}

void TNVWebApiClient::sendEmail(const QString &templateName, const QString &to, const QString &toName,
                                const QString &from, const QString &fromName, const QString &subject,
                                const QString &replyTo, const QString & /*unused*/,
                                const QList<QPair<QByteArray, QByteArray>> &templateParams)
{
    // Unlike sendNotification, this goes through doGetWebAPIAdderss, so an empty address means the
    // local console rather than an exception.
    YWebApi api(doGetWebAPIAdderss(), d->webApiKeyName, d->webApiKeyHash);
    YWebApi::formFields fields = {
        {"templateName", templateName.toLocal8Bit()},
        {"to", to.toLocal8Bit()},
        {"toName", toName.toLocal8Bit()},
        {"from", from.toLocal8Bit()},
        {"fromName", fromName.toLocal8Bit()},
        {"subject", subject.toLocal8Bit()},
        {"replyTo", replyTo.toLocal8Bit()},
    };
    for (const auto &param : templateParams) {
        // A key ends at its first NUL byte, as a C string would.
        const QByteArray key(param.first.constData(), qsizetype(qstrnlen(param.first.constData(), param.first.size())));
        // A key "name" becomes the field "templateParams[name]". Parameters are appended after the
        // seven fixed fields, in the caller's order.
        fields.append({"templateParams[" + key + "]", param.second});
    }
    const YWebApiResponse response = api.post(YWebApi::EMAIL_SEND, fields);
    if (response.getStatus() == 200) {
        YDEBUG(d->streamId, 3) << "E-mail with template" << templateName << "was sent" << yflush;
        return;
    }
    // The failure's own words go to level 0 and the response body to level 3.
    TNVPrivate::logRejectedPost(d->streamId, response, {[](YDebug &line) { line << "Error while sending e-mail:"; }}, 3);
}

int TNVWebApiClient::applicationSynchronize(int appId, int serverId)
{
    const QString address = doGetWebAPIAdderss();
    YWebApi api(address, d->webApiKeyName, d->webApiKeyHash);
    const YWebApiResponse response = api.post(
        YWebApi::APPLICATION_SYNCHRONIZE,
        YWebApi::formFields{{"appId", QByteArray::number(appId)}, {"servers[0]", QByteArray::number(serverId)}});
    // The status is logged before any judgement, with the address passed through
    // webApiAddressForLog.
    const int status = response.getStatus();
    YDEBUG(d->streamId, 4) << "TNVWebApiClient::applicationSynchronize: received status" << status << "from"
                        << TNVPrivate::webApiAddressForLog(address)
                        << yflush;
    // Any 20x counts, judged on the decimal text: 200 to 209, not 210.
    if (QString::number(status).startsWith(QLatin1String("20"))) {
        YDEBUG(d->streamId, 4) << "Application" << appId << "was sent to synchronize" << yflush;
    } else {
        TNVPrivate::logRejectedPost(
            d->streamId, response,
            {[appId](YDebug &line) { line << "Error while synchronizing app" << appId << "."; }}, 4);
    }
    // The raw status is returned whatever happened, so a caller can apply its own test.
    return status;
}
