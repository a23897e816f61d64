// SPDX-License-Identifier: MIT
// Any JSON as a rule description: AppRule reads it (missing or mistyped
// members as empty or 0), its form body keeps its shape and starts with
// "ruleId=-1", and a copy renders the same body.
#include "form_body_check.h"

#include "AppRule.h"
#include "YJSONElement.h"
#include "YJSONRoot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const YJSONRoot root(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!root.isOk())
        return 0;
    const AppRule rule(root.toElement());
    const QByteArray body = rule.toPostData(42);
    checkFormBody(body, "ruleId=-1");
    const AppRule copy = rule;
    if (copy.toPostData(42) != body) {
        std::fprintf(stderr, "a copy renders another body\n");
        std::abort();
    }
    return 0;
}
