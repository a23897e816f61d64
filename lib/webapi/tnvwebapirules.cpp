// SPDX-License-Identifier: MIT
#include "TNVWebApiClient.h"

#include "YDMonitorRuleXmlContentHandler.h"
#include "baselib/http/formencoding_p.h"
#include "pagecacherulereader_p.h"
#include "tnvwebapiclient_p.h"
#include "webapifailure_p.h"

#include <QFile>

namespace {

// "key=value key=value", raw bytes: the log shows what the console will decode.
QByteArray describeFields(const YWebApi::formFields &fields)
{
    QByteArray text;
    // Pairs are joined by one space with none in front, e.g. {{"a","1"},{"b","2"}} gives "a=1
    // b=2".
    for (const auto &field : fields)
        text += (text.isEmpty() ? "" : " ") + field.first + '=' + field.second;
    return text;
}

} // namespace

QList<YWebApi::formFields> TNVWebApiClient::readPageCacheRules(const QString &fileName, int appId)
{
    TNVPrivate::PageCacheRuleReader reader(fileName, appId);
    // The result of read is ignored. A file that cannot be opened gives the same empty list as a
    // file with no rules.
    reader.read();
    return reader.getRules();
}

unsigned int TNVWebApiClient::applyPageCacheRule(const QString &fileName, int appId, bool notifyChange)
{
    YWebApi api(doGetWebAPIAdderss(), d->webApiKeyName, d->webApiKeyHash);
    const QList<YWebApi::formFields> rules = readPageCacheRules(fileName, appId);
    // An appId of -1 posts to the general rule endpoint; any other id posts to the application
    // rule endpoint.
    const YWebApi::type postType =
        appId == -1 ? YWebApi::PAGECACHE_SAVE_RULE : YWebApi::PAGECACHE_SAVE_APPLICATION_RULE;
    // The two fields every rule ends with, encoded once: a copy of each rule's
    // fields with them appended cost more than the encoding of the rest.
    const QByteArray notify = notifyChange ? QByteArrayLiteral("notifySelfOnly=1&notifyChange=1")
                                           : QByteArrayLiteral("notifySelfOnly=1&notifyChange=0");
    unsigned int posted = 0;
    for (const YWebApi::formFields &fields : rules) {
        YDEBUG(d->streamId, 3) << "Posting pagecacheSaveRule with args" << describeFields(fields)
                            << QByteArray(notify).replace('&', ' ') << yflush;
        const YWebApiResponse response =
            api.post(postType, fields.isEmpty() ? notify : TNVPrivate::encodeFormFields(fields) + '&' + notify);
        if (response.getStatus() == 200)
            YDEBUG(d->streamId, 3) << "Rule was successfully set" << yflush;
        else
            TNVPrivate::logRejectedPost(d->streamId, response, {[](YDebug &line) { line << "Error while posting rule:"; }}, 4);
        // Rejected rules are counted too, so the return value is the number of rules posted, not
        // the number accepted.
        ++posted;
    }
    return posted;
}

unsigned int TNVWebApiClient::applyMonitorRule(const QString &fileName, int appId, bool notifyChange)
{
    QFile file(fileName);
    // A missing file returns 0 without a log line. Only a file that exists but will not open is
    // logged, at level 0.
    if (!file.exists())
        return 0;
    if (!file.open(QIODevice::ReadOnly)) {
        YDEBUG(d->streamId, 0) << "Can't open rules file" << file.fileName() << "." << file.errorString() << yflush;
        return 0;
    }
    YWebApi api(doGetWebAPIAdderss(), d->webApiKeyName, d->webApiKeyHash);
    YDMonitorRuleXmlContentHandler handler(appId);
    // Rules completed before an XML error are posted all the same.
    handler.parse(file);
    const QList<QPair<QString, QByteArray>> rules = handler.getRules();
    unsigned int posted = 0;
    for (const auto &rule : rules) {
        // The quoted name is used only in log text, e.g. rule "home" shows as "home" in quotes.
        const QString quotedName = QLatin1Char('"') + rule.first + QLatin1Char('"');
        // The rule body is appended raw, with no re-encoding, followed by the same two notify
        // fields that page-cache rules get.
        const QByteArray body = rule.second + "&notifySelfOnly=1&notifyChange=" + (notifyChange ? "1" : "0");
        YDEBUG(d->streamId, 3) << "Posting" << body << yflush;
        const YWebApiResponse response = api.post(YWebApi::MONITOR_RULE_SAVE, body);
        if (response.getStatus() == 200) {
            YDEBUG(d->streamId, 4) << "Rule" << quotedName << "was successfully set" << yflush;
        } else {
            TNVPrivate::logRejectedPost(
                d->streamId, response,
                {[&quotedName](YDebug &line) { line << "Error while posting rule" << quotedName + QLatin1Char(':'); }},
                4);
        }
        // Rejected rules count as posted here as well.
        ++posted;
    }
    return posted;
}
