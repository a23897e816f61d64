// SPDX-License-Identifier: MIT
// Any bytes as a monitor rule file: the reader ends (bounded depth and entity
// expansion keep it quick), says why when it stops early, and every rule it
// yields is a well-formed form body that starts with "ruleId=-1".
#include "form_body_check.h"

#include "YDMonitorRuleXmlContentHandler.h"

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    YDMonitorRuleXmlContentHandler handler(42);
    if (!handler.parse(file) && handler.errorString().isEmpty()) {
        std::fprintf(stderr, "the parse stopped without a reason\n");
        std::abort();
    }
    for (const auto &rule : handler.getRules())
        checkFormBody(rule.second, "ruleId=-1");
    return 0;
}
