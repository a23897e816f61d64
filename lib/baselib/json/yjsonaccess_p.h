// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_YJSONACCESS_P_H
#define TNVLIB_YJSONACCESS_P_H

#include "YJSONRoot.h"

#include <QByteArray>

namespace TNVPrivate {

/** What the library's own readers and writers of the pipe need beyond the public JSON classes. */
class YJSONAccess
{
public:
    /**
     * Whether the document was refused for holding more than
     * YJSONRoot::MaxValues values: a hostile frame, which ends a connection
     * where any other invalid text is only dropped.
     */
    static bool overBudget(const YJSONRoot &root);

    /** YJSONElement::format() as UTF-8, without the UTF-16 text in between. */
    static QByteArray formatUtf8(const YJSONElement &element);
};

} // namespace TNVPrivate

#endif
