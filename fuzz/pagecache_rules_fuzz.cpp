// SPDX-License-Identifier: MIT
// Any bytes as a page-cache rule file: the reader ends (it reads a document
// only within the nesting and entity bounds), and every rule it yields
// has the console's fields in their order, the fixed words where the console
// expects one of a few, and its conditions numbered 0, 1, 2 in groups of four.
#include "webapi/pagecacherulereader_p.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void malformed(const YWebApi::formFields &fields, const char *what)
{
    std::fprintf(stderr, "rule with %lld fields: %s\n", static_cast<long long>(fields.size()), what);
    for (const auto &field : fields)
        std::fprintf(stderr, "  %s = %s\n", field.first.constData(), field.second.constData());
    std::abort();
}

void checkRule(const YWebApi::formFields &fields)
{
    static const char *const keys[] = {"urlScheme", "urlHost",  "urlPath",  "applicationId", "name",
                                       "matchType", "lifetime", "compress", "conditionsType"};
    const qsizetype fixed = qsizetype(sizeof keys / sizeof *keys);
    if (fields.size() < fixed || (fields.size() - fixed) % 4 != 0)
        malformed(fields, "wrong number of fields");
    for (qsizetype i = 0; i < fixed; ++i) {
        if (fields[i].first != keys[i])
            malformed(fields, "fields out of order");
    }
    const QByteArray matchType = fields[5].second;
    if (fields[3].second != "42" || (matchType != "exactMatch" && matchType != "regexMatch" && matchType != "regexIMatch")
        || (fields[7].second != "TRUE" && fields[7].second != "FALSE")
        || (fields[8].second != "and" && fields[8].second != "or"))
        malformed(fields, "a value outside its words");
    static const char *const parts[] = {"global", "element", "type", "value"};
    for (qsizetype i = fixed; i < fields.size(); ++i) {
        const qsizetype condition = (i - fixed) / 4;
        const QByteArray key = "conditions[" + QByteArray::number(condition) + "][" + parts[(i - fixed) % 4] + "]";
        if (fields[i].first != key)
            malformed(fields, "conditions out of order");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // In memory where there is such a place: writing the file is most of the work.
    static QTemporaryDir scratch(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/tnv-fuzz-XXXXXX")
                                                                             : QString());
    static const QString path = scratch.filePath(QStringLiteral("pagecache_rules.xml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        std::abort();
    file.close();

    TNVPrivate::PageCacheRuleReader reader(path, 42);
    if (!reader.read())
        std::abort();
    for (const YWebApi::formFields &rule : reader.getRules())
        checkRule(rule);
    return 0;
}
