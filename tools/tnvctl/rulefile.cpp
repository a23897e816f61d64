#include "rulefile.h"

#include "AppRule.h"
#include "TNVWebApiClient.h"
#include "YDMonitorRuleXmlContentHandler.h"
#include "YJSONRoot.h"

#include <QFile>
#include <QXmlStreamReader>

namespace {

/** The pairs of a form body, decoded. */
YWebApi::formFields decodeForm(const QByteArray &body)
{
    YWebApi::formFields fields;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        fields.append({QByteArray::fromPercentEncoding(pair.left(equals)),
                       equals < 0 ? QByteArray() : QByteArray::fromPercentEncoding(pair.mid(equals + 1))});
    }
    return fields;
}

/** Why a file is not well-formed XML; empty when it is. The library's reader does not say. */
QString xmlError(QFile &file)
{
    QXmlStreamReader xml(&file);
    while (!xml.atEnd())
        xml.readNext();
    file.seek(0);
    return xml.hasError() ? QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString()) : QString();
}

} // namespace

RuleFile readRules(RuleKind kind, const QString &path, int appId)
{
    RuleFile result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return result;
    }
    const auto failed = [&](const QString &why) { return QStringLiteral("%1: %2").arg(path, why); };
    switch (kind) {
    case RuleKind::Monitor: {
        YDMonitorRuleXmlContentHandler handler(appId);
        if (!handler.parse(file))
            result.error = failed(handler.errorString());
        for (const auto &rule : handler.getRules())
            result.rules.append({rule.first, decodeForm(rule.second), rule.second});
        break;
    }
    case RuleKind::PageCache: {
        const QString error = xmlError(file);
        if (!error.isEmpty()) {
            result.error = failed(error);
            return result;
        }
        for (const YWebApi::formFields &fields : TNVWebApiClient::readPageCacheRules(path, appId)) {
            QString name;
            for (const auto &field : fields) {
                if (field.first == "name")
                    name = QString::fromLocal8Bit(field.second);
            }
            result.rules.append({name, fields, YWebApi::encodeFormFields(fields)});
        }
        break;
    }
    case RuleKind::Json: {
        const YJSONRoot root(file.readAll());
        if (!root.isOk()) {
            result.error = failed(root.errorString());
            return result;
        }
        const AppRule rule(root.toElement());
        const QByteArray body = rule.toPostData(appId);
        result.rules.append({rule.getName(), decodeForm(body), body});
        break;
    }
    }
    if (result.error.isEmpty() && result.rules.isEmpty())
        result.error = failed(QStringLiteral("no rule in the file"));
    return result;
}
