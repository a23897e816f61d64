// Any input either is refused, or parses to a tree whose compact text parses
// again to a tree with the very same text; the pipe's UTF-8 form of that text
// is its UTF-8 encoding. Run under AddressSanitizer and
// UndefinedBehaviorSanitizer, this also catches reads past the input's end.
#include "YJSONRoot.h"
#include "baselib/json/yjsonaccess_p.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Raw data, not a copy: the parser must stay within the bytes it is given.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const YJSONRoot root(bytes);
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
