// SPDX-License-Identifier: MIT
// Any input either is refused, or parses to a tree whose compact text parses
// again to a tree with the very same text; the pipe's UTF-8 form of that text
// is its UTF-8 encoding. A directives reply read without a tree is the map
// that its tree gives, and only a document is read so. Run under AddressSanitizer and
// UndefinedBehaviorSanitizer, this also catches reads past the input's end.
#include "YJSONRoot.h"
#include "baselib/json/yjsonaccess_p.h"
#include "ipc/directivesmessage_p.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

// The directives of a reply as its tree gives them.
std::map<QString, QString> directivesOf(const YJSONElement &reply)
{
    std::map<QString, QString> values;
    for (int i = 0; i < reply.arraySize() && reply.getType() == YJSONElement::TYPE_ARRAY; ++i) {
        const YJSONElement item = reply.arrayItem(i);
        values[item.namedObject(QStringLiteral("name")).toString()] = item.namedObject(QStringLiteral("value")).toString();
    }
    return values;
}

void checkDirectivesReply(const QByteArray &bytes, const YJSONRoot &root)
{
    std::map<QString, QString> read;
    if (!TNVPrivate::readDirectivesReply(bytes, read))
        return;
    if (!root.isOk()) {
        std::fprintf(stderr, "read as a directives reply, but refused as a document: %s\n", qPrintable(root.errorString()));
        std::abort();
    }
    if (read != directivesOf(root.toElement())) {
        std::fprintf(stderr, "directives read without a tree differ from those of the tree\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Raw data, not a copy: the parser must stay within the bytes it is given.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const YJSONRoot root(bytes);
    checkDirectivesReply(bytes, root);
    if (!root.isOk())
        return 0;
    const QString first = root.toElement().format();
    if (TNVPrivate::YJSONAccess::formatUtf8(root.toElement()) != first.toUtf8()) {
        std::fprintf(stderr, "UTF-8 text differs from the encoded text:\n%s\n", qPrintable(first));
        std::abort();
    }
    const YJSONRoot again(first.toUtf8());
    if (!again.isOk()) {
        std::fprintf(stderr, "formatted text refused: %s\n%s\n", qPrintable(again.errorString()), qPrintable(first));
        std::abort();
    }
    if (again.toElement().format() != first) {
        std::fprintf(stderr, "formatted text changed on a second round:\n%s\n%s\n", qPrintable(first),
                     qPrintable(again.toElement().format()));
        std::abort();
    }
    return 0;
}
