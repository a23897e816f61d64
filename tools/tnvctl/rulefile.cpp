// SPDX-License-Identifier: MIT
#include "rulefile.h"

#include "rulecheck.h"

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
        // A pair without "=" gets an empty value; both halves are percent-decoded.
        const qsizetype equals = pair.indexOf('=');
        fields.append({QByteArray::fromPercentEncoding(pair.left(equals)),
                       equals < 0 ? QByteArray() : QByteArray::fromPercentEncoding(pair.mid(equals + 1))});
    }
    return fields;
}

/** Adds what the check found; the problems become warnings when the operator asked for leniency. */
void addFindings(RuleFile &result, const RuleCheck &check, bool lenient)
{
    // Warnings are always kept, and the check's errors go to warnings only under lenient.
    result.warnings << check.warnings;
    (lenient ? result.warnings : result.problems) << check.errors;
}

} // namespace

bool RuleSource::open(const QString &argument, QString &error)
{
    m_argument = argument;
    // A path argument is used as it is; only "-" reads standard input.
    if (argument != QLatin1String("-"))
        return true;
    QFile in;
    m_copy = std::make_unique<QTemporaryFile>();
    // Standard input can be read only once, but the rules are read more than once and partly by
    // path, so all of it is kept in a temporary file.
    if (!in.open(stdin, QIODevice::ReadOnly) || !m_copy->open() || m_copy->write(in.readAll()) < 0 || !m_copy->flush()) {
        error = QStringLiteral("cannot keep the rules read from standard input: %1").arg(m_copy->errorString());
        return false;
    }
    return true;
}

QString RuleSource::path() const
{
    // The path to open, which is the temporary copy for "-".
    return m_copy ? m_copy->fileName() : m_argument;
}

QString RuleSource::name() const
{
    // The name shown in messages and findings.
    return m_copy ? QStringLiteral("<stdin>") : m_argument;
}

RuleFile readRules(RuleKind kind, const RuleSource &source, int appId, bool lenient)
{
    RuleFile result;
    QFile file(source.path());
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("cannot read %1: %2").arg(source.name(), file.errorString());
        return result;
    }
    const auto failed = [&](const QString &why) { return QStringLiteral("%1: %2").arg(source.name(), why); };
    switch (kind) {
    case RuleKind::Monitor: {
        // The check rewinds the file after reading it, so handler.parse starts from the beginning.
        const RuleCheck check = checkMonitorRules(file, source.name());
        addFindings(result, check, lenient);
        YDMonitorRuleXmlContentHandler handler(appId);
        // The reader's own message has no place; the check's has, when it saw the fault too.
        if (!handler.parse(file))
            result.error = check.xmlError.isEmpty() ? failed(handler.errorString()) : check.xmlError;
        for (const auto &rule : handler.getRules())
            result.rules.append({rule.first, decodeForm(rule.second), rule.second});
        break;
    }
    case RuleKind::PageCache: {
        const RuleCheck check = checkPageCacheRules(file, source.name());
        // Malformed XML stops here, before the library reads the file by its path.
        if (!check.xmlError.isEmpty()) {
            result.error = check.xmlError;
            return result;
        }
        addFindings(result, check, lenient);
        for (const YWebApi::formFields &fields : TNVWebApiClient::readPageCacheRules(source.path(), appId)) {
            QString name;
            for (const auto &field : fields) {
                // The rule's name is the value of its "name" field, decoded as local 8-bit text;
                // it stays empty if there is none.
                if (field.first == "name")
                    name = QString::fromLocal8Bit(field.second);
            }
            result.rules.append({name, fields, YWebApi::encodeFormFields(fields)});
        }
        break;
    }
    case RuleKind::Json: {
        // A JSON file holds one rule and gets no format check, so lenient has no effect here.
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
    // A read that succeeds but finds no rule still fails, for example a monitor file holding only
    // an empty <rules/>.
    if (result.error.isEmpty() && result.rules.isEmpty())
        result.error = failed(QStringLiteral("no rule in the file"));
    return result;
}
